// The sizes of a placement: in pixels as drawn, in cells as covered, and the cells themselves.
#include <algorithm>
#include <limits>

#include "screen/image_storage.h"
#include "screen/page_list.h"

namespace vessa {
namespace {

constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

// Products of cell sizes and counts are formed in 64 bits and clamped to the 32-bit maximum
// instead of wrapping.
std::uint32_t saturate32(std::uint64_t value) {
    return static_cast<std::uint32_t>(std::min(value, kMax32));
}

std::uint32_t saturatingSub(std::uint32_t a, std::uint32_t b) {
    // Clamps at zero, so a source origin past the image edge gives an empty span rather than a
    // wrapped one.
    return a > b ? a - b : 0;
}

// The cell offset as drawn: inside the cell when the cells are at least one pixel wide.
std::uint32_t drawnOffset(std::uint32_t offset, std::uint32_t pixels, std::uint16_t cells,
                          std::uint32_t cell) {
    // Cells narrower than one pixel, or of zero size, give no offset; otherwise the offset stays
    // inside the cell, so 15 in a 10-pixel cell becomes 9.
    if (pixels < cells || cell == 0) return 0;
    return std::min(offset, cell - 1);
}

}  // namespace

SourceRect GraphicsPlacement::clampedSource(std::uint32_t width, std::uint32_t height) const {
    SourceRect source;
    source.x = std::min(sourceX, width);
    source.y = std::min(sourceY, height);
    // A width of 0 means up to the right edge, and any width is cut at that edge: for an image 100
    // wide with x 30, width 0 and width 200 both give 70.
    source.width = std::min(sourceWidth == 0 ? width : sourceWidth, width - source.x);
    source.height = std::min(sourceHeight == 0 ? height : sourceHeight, height - source.y);
    return source;
}

PixelSize GraphicsPlacement::pixelSize(std::uint32_t width, std::uint32_t height,
                                       const ImageGrid& grid) const {
    const std::uint32_t availableWidth = saturatingSub(width, sourceX);
    const std::uint32_t availableHeight = saturatingSub(height, sourceY);
    const std::uint32_t sw = sourceWidth == 0 ? availableWidth : std::min(sourceWidth, availableWidth);
    const std::uint32_t sh = sourceHeight == 0 ? availableHeight : std::min(sourceHeight, availableHeight);
    // Without columns or rows, the placement is drawn at the clipped source size.
    if (columns == 0 && rows == 0) return {sw, sh};

    const std::uint32_t xo = drawnOffset(cellOffsetX, grid.widthPx, grid.cols, grid.cellWidth());
    const std::uint32_t yo = drawnOffset(cellOffsetY, grid.heightPx, grid.rows, grid.cellHeight());
    const auto spanWidth = [&] {
        return saturatingSub(saturate32(std::uint64_t{grid.cellWidth()} * columns), xo);
    };
    const auto spanHeight = [&] {
        return saturatingSub(saturate32(std::uint64_t{grid.cellHeight()} * rows), yo);
    };
    if (columns != 0 && rows != 0) return {spanWidth(), spanHeight()};
    if (columns != 0) {
        const std::uint32_t w = spanWidth();
        // With only columns set, the height follows the source aspect ratio, rounded to nearest: 3
        // columns of 10 pixels with a 20 x 10 source give w 30 and h (300 + 10) / 20 = 15.
        const std::uint32_t h = sw == 0 ? 0 : saturate32((std::uint64_t{w} * sh + sw / 2) / sw);
        return {w, h};
    }
    const std::uint32_t h = spanHeight();
    const std::uint32_t w = sh == 0 ? 0 : saturate32((std::uint64_t{h} * sw + sh / 2) / sh);
    return {w, h};
}

GridSize GraphicsPlacement::gridSize(const GraphicsImage& image, const ImageGrid& grid) const {
    // Given columns and rows are taken as the cover as they stand, without any pixel check.
    if (columns != 0 && rows != 0) return {columns, rows};
    const PixelSize size = pixelSize(image.width, image.height, grid);
    const auto cover = [](std::uint32_t pixels, std::uint32_t offset, std::uint32_t gridPixels,
                          std::uint16_t cells, std::uint32_t cell) -> std::uint32_t {
        const std::uint32_t clampedOffset = cell == 0 ? offset : std::min(offset, cell - 1);
        const std::uint32_t total = saturate32(std::uint64_t{pixels} + clampedOffset);
        if (gridPixels < cells || total == 0 || cell == 0) return 0;
        // This is the ceiling of the covered pixels over the cell size: 25 pixels plus offset 3 in
        // 10-pixel cells spans 28 pixels, which is 3 cells.
        return (total - 1) / cell + 1;
    };
    return {cover(size.width, cellOffsetX, grid.widthPx, grid.cols, grid.cellWidth()),
            cover(size.height, cellOffsetY, grid.heightPx, grid.rows, grid.cellHeight())};
}

std::optional<PlacementRect> GraphicsPlacement::rect(const GraphicsImage& image,
                                                     const ImageGrid& grid) const {
    const Pin* anchor = pin();
    if (anchor == nullptr || anchor->garbage) return std::nullopt;
    const GridSize size = gridSize(image, grid);
    // A placement covering no cells has no rectangle, so no delete selector that tests rectangles
    // can match it.
    if (size.cols == 0 || size.rows == 0) return std::nullopt;
    // Past the end of the list the rectangle stops at the last row.
    Pin bottomRight = anchor->down(size.rows - 1).pin;
    // The right edge is clamped to the last grid column, so a wide image never names a column past
    // the screen.
    const std::uint64_t lastCol = std::min<std::uint64_t>(std::uint64_t{anchor->x} + size.cols - 1,
                                                          grid.cols == 0 ? 0 : grid.cols - 1u);
    bottomRight.x = static_cast<std::uint16_t>(lastCol);
    return PlacementRect{*anchor, bottomRight};
}

bool GraphicsPlacement::cropBottom(std::uint32_t width, std::uint32_t height, const ImageGrid& grid,
                                   std::uint32_t n, std::uint32_t r) {
    const SourceRect source = clampedSource(width, height);
    if (source.height == 0) return false;
    if (rows != 0) {
        // With rows set, the cut is proportional: source height 60 with r 3 and n 1 cuts 20,
        // leaving 40 pixels and one row fewer. When n reaches r, everything would be cut, so it
        // returns false and leaves the placement untouched.
        const std::uint64_t cut = r == 0 ? source.height : std::uint64_t{source.height} * n / r;
        if (cut >= source.height) return false;
        sourceWidth = source.width;
        sourceHeight = source.height - static_cast<std::uint32_t>(cut);
        rows = saturatingSub(rows, n);
        sourceX = source.x;
        sourceY = source.y;
        return true;
    }
    const std::uint32_t cell = grid.cellHeight();
    // Without rows, the remaining r - n rows of cells, less the drawn offset, bound the source
    // height: cell height 20 with r 3, n 1 and offset 5 leaves at most 35 pixels.
    const std::uint32_t visible = saturate32(std::uint64_t{cell} * saturatingSub(r, n));
    const std::uint32_t yo = grid.heightPx >= grid.rows && cell != 0 ? std::min(cellOffsetY, cell - 1) : 0;
    if (visible <= yo) return false;
    sourceWidth = source.width;
    sourceHeight = std::min(source.height, visible - yo);
    sourceX = source.x;
    sourceY = source.y;
    return true;
}

}  // namespace vessa
