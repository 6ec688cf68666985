// Placements inside a scroll region that is not the whole screen: the rows' contents move under
// pins that stay on their rows, so the placements are moved, cropped or dropped explicitly.
#include <algorithm>
#include <limits>
#include <new>

#include "os/log.h"
#include "screen/image_storage.h"
#include "screen/screen.h"

namespace vessa {
namespace {

constexpr LogScope kImageScrollLog{"kitty_gfx"};

// Cuts k of the r rows a placement covers off its top; false when nothing would remain.
bool cropTop(GraphicsPlacement& placement, const GraphicsImage& image, const ImageGrid& grid, std::uint32_t k,
             std::uint32_t r) {
    const SourceRect source = placement.clampedSource(image.width, image.height);
    // Converts k rows into source pixels. With explicit rows, the cut is proportional: a source of
    // 100 pixels on r = 4 rows loses 25 pixels for k = 1. With derived rows, each row is one cell
    // height, clamped to 32 bits.
    const std::uint64_t cut = placement.rows != 0
                                  ? std::uint64_t{k} * source.height / r
                                  : std::min<std::uint64_t>(std::uint64_t{k} * grid.cellHeight(),
                                                            std::numeric_limits<std::uint32_t>::max());
    // A cut that reaches the source's full height would leave an empty placement.
    if (cut >= source.height) return false;
    // The clamped source is written back, so a width or height of 0, which means "to the edge",
    // becomes explicit and stays fixed after the offset moves.
    placement.sourceX = source.x;
    placement.sourceY = source.y + static_cast<std::uint32_t>(cut);
    placement.sourceWidth = source.width;
    placement.sourceHeight = source.height - static_cast<std::uint32_t>(cut);
    // Explicit rows shrink with the source so the rest keeps its scale; derived rows (0) stay
    // derived.
    if (placement.rows != 0) placement.rows -= std::min(placement.rows, k);
    return true;
}

}  // namespace

std::optional<std::vector<PinTarget>> ImageStorage::adjustPlacementsForScroll(Screen& screen,
                                                                              const ImageGrid& grid,
                                                                              const ImageScrollRegion& region,
                                                                              std::int64_t delta,
                                                                              bool restrict) {
    // For a full-screen region the rows and pins move together, so nothing is listed and
    // restorePinsAtPoints has nothing to do.
    if (region.top == 0 && region.bottom == grid.rows - 1 && region.left == 0 &&
        region.right == grid.cols - 1)
        return std::nullopt;
    PageList& pages = screen.pages();
    std::vector<PinTarget> targets;
    bool changed = false;
    // Records the pin's column together with the new row. If the allocation fails, the failure is
    // only logged, and that pin is left out of the restore.
    const auto list = [&](Pin* pin, std::int64_t row) {
        try {
            targets.push_back(PinTarget{pin, static_cast<std::uint32_t>(row), pin->x});
        } catch (const std::bad_alloc&) {
            kImageScrollLog.warning("OOM adjusting image placement for scroll");
        }
    };
    const std::int64_t top = region.top;
    const std::int64_t bottom = region.bottom;
    for (auto it = placements.begin(); it != placements.end();) {
        Pin* pin = it->second.pin();
        // Virtual and parent-located placements have no pin; pins on pruned rows are skipped here.
        if (pin == nullptr || pin->garbage) {
            ++it;
            continue;
        }
        const auto point = pages.pointFromPin(PointTag::Active, *pin);
        // In the scrollback, or outside the region when only the region counts.
        if (!point || (restrict && (point->y < top || point->y > bottom))) {
            ++it;
            continue;
        }
        const std::int64_t row = point->y;
        GraphicsPlacement& placement = it->second;
        const GraphicsImage& image = imageOf(it->first);
        const GridSize size = placement.gridSize(image, grid);
        const std::int64_t r = size.rows;
        const std::int64_t rightEdge =
            std::min<std::int64_t>(std::int64_t{pin->x} + size.cols, grid.cols) - 1;
        // A placement that does not lie wholly inside the region, or that has no size, is not
        // moved. It is listed at its current row, so after the contents move its pin is put back
        // on the same point.
        if (size.cols == 0 || size.rows == 0 || row < top || row + r - 1 > bottom || pin->x < region.left ||
            rightEdge > region.right) {
            list(pin, row);
            ++it;
            continue;
        }
        // Example with region rows 2..10 and a placement at row 3 that is 4 rows tall. Delta -3
        // gives row 0: 2 rows are cropped off the top, and the placement is kept at row 2. Delta
        // -5 gives row -2: 4 >= 4, so it is removed. Delta +6 gives row 9: the overflow is 9 + 3 -
        // 10 = 2, so 2 rows are cropped off the bottom.
        const std::int64_t newRow = row + delta;
        bool keep = true;
        std::int64_t target = newRow;
        if (newRow > bottom || (newRow < top && top - newRow >= r)) {
            keep = false;
        } else if (newRow < top) {
            keep = cropTop(placement, image, grid, static_cast<std::uint32_t>(top - newRow), size.rows);
            target = top;
            changed = true;
        } else if (const std::int64_t overflow = newRow + r - 1 - bottom; overflow > 0) {
            keep = placement.cropBottom(image.width, image.height, grid, static_cast<std::uint32_t>(overflow),
                                        size.rows);
            changed = true;
        }
        if (!keep) {
            // removePlacement untracks the pin and returns the next entry, so the loop does not
            // advance again.
            it = removePlacement(pages, it);
            changed = true;
            continue;
        }
        list(pin, target);
        ++it;
    }
    if (changed) {
        // A removed placement may have been the parent of others; they are removed too, and their
        // images are kept.
        deleteOrphanedPlacements(false);
        markChanged();
    }
    return targets;
}

}  // namespace vessa
