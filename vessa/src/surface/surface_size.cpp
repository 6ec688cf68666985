/*
 * Computes the pixel geometry of a surface: padding, grid dimensions, content scale, DPI and an
 * initial window size. It also moves a point between surface, terminal and grid coordinates.
 * Padding values go in the order top, bottom, right, left. Float-to-integer steps go through
 * saturating helpers. balancePadding first reads the grid that fits inside the explicit padding,
 * then replaces that padding with a centred split of the leftover pixels.
 */
#include "surface/surface_size.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "io/io_thread.h"

namespace vessa {

namespace {

// Float to u32 without the undefined conversions: negative and NaN give 0, too large the largest value.
std::uint32_t saturatingU32(float value) {
    if (!(value > 0.0f)) return 0;
    // 2^32 is exact in a float, so every smaller positive float fits in 32 bits.
    if (value >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

// Whole cells between two paddings, 0 when none fit (or the cell has no size).
std::uint32_t cellsBetween(std::uint32_t screen, std::uint32_t paddingA, std::uint32_t paddingB, std::uint32_t cell) {
    if (cell == 0) return 0;
    // This is computed in float, so paddings wider than the screen clamp to no room instead of
    // wrapping. For example, 800 wide with paddings of 5 and 5 and 10-pixel cells gives 79.
    const float room = std::max(static_cast<float>(screen) - (static_cast<float>(paddingA) + static_cast<float>(paddingB)), 0.0f);
    return saturatingU32(room / static_cast<float>(cell));
}

// The cell index of a pixel offset, inside [0, cells - 1] (0 when there are no cells); NaN gives 0.
std::uint16_t cellIndex(double offset, std::uint32_t cell, std::uint32_t cells) {
    const double last = cells == 0 ? 0.0 : static_cast<double>(std::min<std::uint32_t>(cells - 1, 0xFFFF));
    if (cell == 0 || !(offset > 0.0)) return 0;
    const double index = std::floor(offset / static_cast<double>(cell));
    // For example, an offset of 45 with 10-pixel cells is cell 4, and an offset past the end
    // clamps to the last cell, capped at 65535 to fit the return type.
    return static_cast<std::uint16_t>(std::min(index, last));
}

std::uint32_t scaledPadding(std::uint32_t points, float dpi) {
    // The padding is counted at 72 points to the inch: 10 points at 144 dpi give 20 pixels,
    // rounded down.
    return saturatingU32(std::floor(static_cast<float>(points) * dpi / 72.0f));
}

}  // namespace

Padding padding(const SurfaceSize& size) {
    return {size.paddingTop, size.paddingBottom, size.paddingRight, size.paddingLeft};
}

void setPadding(SurfaceSize& size, Padding padding) {
    size.paddingTop = padding.top;
    size.paddingBottom = padding.bottom;
    size.paddingRight = padding.right;
    size.paddingLeft = padding.left;
}

GridSize gridSize(const SurfaceSize& size) {
    const SurfaceGrid grid = surfaceGrid(size);
    return {grid.columns, grid.rows};
}

float contentScale(double requested) {
    // Non-finite requests and requests below 1 fall back to 1, and finite values beyond float's
    // range cap at its largest.
    if (!std::isfinite(requested) || requested < 1.0) return 1.0f;
    if (requested > std::numeric_limits<float>::max()) return std::numeric_limits<float>::max();
    return static_cast<float>(requested);
}

std::uint16_t dpiForScale(float scale) {
    // Each unit of scale is 72 dpi: scale 2 gives 144.
    const float dpi = scale * 72.0f;
    if (!(dpi > 0.0f)) return 0;
    if (dpi >= 65535.0f) return 65535;
    return static_cast<std::uint16_t>(dpi);
}

Padding explicitPadding(WindowPadding horizontal, WindowPadding vertical, float dpiX, float dpiY) {
    // Vertical first and second become top and bottom; horizontal first and second become left and
    // right.
    return {scaledPadding(vertical.first, dpiY), scaledPadding(vertical.second, dpiY),
            scaledPadding(horizontal.second, dpiX), scaledPadding(horizontal.first, dpiX)};
}

void balancePadding(SurfaceSize& size, Padding explicitPadding, config::WindowPaddingBalance mode) {
    // With balancing off, the size, padding included, is left untouched.
    if (mode == config::WindowPaddingBalance::false_) return;
    // The explicit padding is applied first, so the grid counted is the one that fits inside it.
    setPadding(size, explicitPadding);
    const GridSize grid = gridSize(size);
    const auto leftover = [](std::uint32_t screen, std::uint64_t used) {
        // Half the unused pixels go to each side, rounded down, so an odd leftover loses one: 805
        // pixels with 800 used gives 2 per side.
        return used >= screen ? std::uint32_t{0} : static_cast<std::uint32_t>((screen - used) / 2);
    };
    const std::uint32_t vertical = leftover(size.screenHeight, std::uint64_t{grid.rows} * size.cellHeight);
    const std::uint32_t horizontal = leftover(size.screenWidth, std::uint64_t{grid.cols} * size.cellWidth);
    Padding balanced{vertical, vertical, horizontal, horizontal};
    // Any other mode keeps the equal split. true_ caps the top at half the sum of left padding,
    // right padding and one cell width, and moves the excess to the bottom.
    if (mode == config::WindowPaddingBalance::true_) {
        // Keep the first row near where the configured padding puts it; the rest of the leftover goes below.
        const std::uint64_t limit =
            (std::uint64_t{explicitPadding.left} + explicitPadding.right + size.cellWidth) / 2;
        // For example, left and right padding of 4 with 10-pixel cells give a limit of 9, so a
        // vertical leftover of 25 becomes top 9 and bottom 41.
        const std::uint32_t shift = vertical > limit ? static_cast<std::uint32_t>(vertical - limit) : 0;
        balanced.top = vertical - shift;
        balanced.bottom = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::uint64_t{vertical} + shift, std::numeric_limits<std::uint32_t>::max()));
    }
    setPadding(size, balanced);
}

WindowSize initialWindowSize(const SurfaceSize& size, std::uint32_t columns, std::uint32_t rows, float scaleX,
                             float scaleY) {
    columns = std::max<std::uint32_t>(columns, 10);
    rows = std::max<std::uint32_t>(rows, 4);
    // The cell products are 32-bit, as the host's window sizes are.
    const std::uint32_t cellsWidth = size.cellWidth * columns;
    const std::uint32_t cellsHeight = size.cellHeight * rows;
    // Cell pixels are divided by the scale and rounded up, and the padding is then added as it is.
    // For example, 80 columns of 20 pixels at scale 2 give 800 plus the left and right padding.
    const std::uint32_t width = saturatingU32(std::ceil(static_cast<float>(cellsWidth) / scaleX));
    const std::uint32_t height = saturatingU32(std::ceil(static_cast<float>(cellsHeight) / scaleY));
    return {width + size.paddingLeft + size.paddingRight, height + size.paddingTop + size.paddingBottom};
}

SurfacePoint convertPoint(const SurfaceSize& size, SurfacePoint point, SurfacePoint::Space target) {
    using Space = SurfacePoint::Space;
    if (point.space == target) return point;
    double x = point.x;
    double y = point.y;
    // Every source is first brought to surface pixels, grid cells by their top-left corner, and
    // then made terminal-relative by removing the padding.
    if (point.space == Space::grid) {
        x = static_cast<double>(point.column) * size.cellWidth + size.paddingLeft;
        y = static_cast<double>(point.row) * size.cellHeight + size.paddingTop;
    } else if (point.space == Space::terminal) {
        x += size.paddingLeft;
        y += size.paddingTop;
    }
    x -= size.paddingLeft;
    y -= size.paddingTop;
    if (target == Space::terminal) return {.space = Space::terminal, .x = x, .y = y};
    if (target == Space::surface) return {.space = Space::surface, .x = x + size.paddingLeft, .y = y + size.paddingTop};
    // Grid targets count the whole cells between the paddings and clamp to them. With a left
    // padding of 5 and 10-pixel cells, surface x 47 is terminal x 42 and column 4, and any point
    // in the left padding is column 0.
    const std::uint32_t columns = cellsBetween(size.screenWidth, size.paddingLeft, size.paddingRight, size.cellWidth);
    const std::uint32_t rows = cellsBetween(size.screenHeight, size.paddingTop, size.paddingBottom, size.cellHeight);
    return {.space = Space::grid,
            .column = cellIndex(x, size.cellWidth, columns),
            .row = cellIndex(y, size.cellHeight, rows)};
}

}  // namespace vessa
