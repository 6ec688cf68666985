// The delete command's selectors and the erase-display support of the image store.
#include "screen/image_delete.h"

#include <limits>
#include <utility>

#include "os/log.h"
#include "screen/image_storage.h"
#include "screen/screen.h"

namespace vessa {
namespace {

// Every warning below goes out under this scope; the tests match the scope name together with the
// text.
constexpr LogScope kImageDeleteLog{"kitty_gfx"};
// Coordinates arrive as one-based 32-bit values. Any whose zero-based form exceeds 65535 cannot
// name a cell and is dropped without a warning; for example, x 70000 gives 69999.
constexpr std::uint32_t kMaxCellCoordinate = std::numeric_limits<std::uint16_t>::max();

// Whether a pin's row lies between two rows, inclusive, in page-list order.
bool rowBetween(const Pin& row, const Pin& top, const Pin& bottom) {
    // The row and both corners are rebuilt at column 0, so only node and row take part in the
    // comparison. Otherwise a corner's column could make a row inside the rectangle compare as
    // outside it.
    return Pin{row.node, row.y, 0, false}.isBetween(Pin{top.node, top.y, 0, false},
                                                    Pin{bottom.node, bottom.y, 0, false});
}

}  // namespace

namespace {

// Removes every placement the predicate picks; with deleteImages each removal is followed by
// the deletion of its image, which only goes when nothing else shows it.
template <typename Predicate>
void removeWhere(ImageStorage& storage, PageList& pages, bool deleteImages, Predicate&& picks) {
    // The loop advances by ++ on a kept entry and by the iterator removePlacement returns on a
    // removed one, so the map can shrink during the walk.
    for (auto it = storage.placements.begin(); it != storage.placements.end();) {
        if (!picks(it->first, it->second)) {
            ++it;
            continue;
        }
        // The image id is read before removal, because afterwards `it` points at the following
        // entry.
        const std::uint32_t imageId = it->first.imageId;
        it = storage.removePlacement(pages, it);
        if (deleteImages) storage.deleteImage(imageId);
    }
}

}  // namespace

// Each selector is dispatched at compile time inside one visit. Even after an early return from
// the lambda, the orphan pass and the change check at the end still run.
void ImageStorage::deleteSelected(Screen& screen, const ImageGrid& grid, const GraphicsDelete& command) {
    PageList& pages = screen.pages();
    // Comparing sizes before and after decides markChanged, so a command that matches nothing
    // leaves the store unmarked.
    const std::size_t placementsBefore = placements.size();
    const std::size_t imagesBefore = images.size();
    const bool deleteData = command.deleteData;
    std::visit(
        [&]<typename S>(const S& selector) {
            using D = GraphicsDelete;
            if constexpr (std::is_same_v<S, D::All>) {
                deleteVisiblePlacements(screen, grid, deleteData);
            } else if constexpr (std::is_same_v<S, D::ById>) {
                deleteById(pages, selector.imageId, selector.placementId, deleteData);
            } else if constexpr (std::is_same_v<S, D::ByNumber>) {
                if (images.empty()) return;
                // Id 0 makes the number alone count; when two images share a number, the tests
                // show the newer one chosen (image 6 over 3 for number 7).
                if (GraphicsImage* image = imageByIdOrNumber(0, selector.imageNumber))
                    deleteById(pages, image->id, selector.placementId, deleteData);
            } else if constexpr (std::is_same_v<S, D::AtCursor>) {
                // The cursor position is already zero-based, so neither of the AtCell checks
                // applies, and there is no z filter.
                deleteAtCell(screen, grid, screen.cursor.x, screen.cursor.y, std::nullopt, deleteData);
            } else if constexpr (std::is_same_v<S, D::AtCell> || std::is_same_v<S, D::AtCellZ>) {
                // Cell coordinates are one-based; zero in either is logged and removes nothing.
                if (selector.x == 0 || selector.y == 0) {
                    kImageDeleteLog.warning("delete intersect cell coords must be at least 1");
                    return;
                }
                if (selector.x - 1 > kMaxCellCoordinate || selector.y - 1 > kMaxCellCoordinate) return;
                std::optional<std::int32_t> z;
                // Only the q form filters by z; for p the optional stays empty.
                if constexpr (std::is_same_v<S, D::AtCellZ>) z = selector.z;
                deleteAtCell(screen, grid, static_cast<std::uint16_t>(selector.x - 1), selector.y - 1, z,
                             deleteData);
            } else if constexpr (std::is_same_v<S, D::IdRange>) {
                // A reversed range, such as first 3 and last 2, or a last of 0 removes nothing.
                if (selector.last == 0 || selector.first > selector.last) return;
                const auto inRange = [&](std::uint32_t id) {
                    return id >= selector.first && id <= selector.last;
                };
                // Placements go here without per-placement image deletion; images are handled in
                // the pass below, which also reaches images that never had a placement.
                removeWhere(*this, pages, false, [&](const PlacementKey& key, const GraphicsPlacement&) {
                    return inRange(key.imageId);
                });
                if (!deleteData) return;
                // With R, every image in range that has no placement left is freed, unplaced ones
                // included: range 5 to 10 frees 5, 6 and 9 in the tests. `next` is taken first
                // because deleteImageNow erases the current entry.
                for (auto it = images.begin(); it != images.end();) {
                    auto next = std::next(it);
                    if (inRange(it->first) && it->second.placementCount == 0) deleteImageNow(it);
                    it = next;
                }
            } else if constexpr (std::is_same_v<S, D::Column>) {
                if (selector.x == 0) {
                    kImageDeleteLog.warning("delete column must be greater than zero");
                    return;
                }
                // Only the corners' columns are compared, so placements in the scrollback match
                // too.
                const std::uint32_t column = selector.x - 1;
                removeWhere(*this, pages, deleteData,
                            [&](const PlacementKey& key, const GraphicsPlacement& placement) {
                                const auto rect = placement.rect(imageOf(key), grid);
                                return rect && rect->topLeft.x <= column && column <= rect->bottomRight.x;
                            });
            } else if constexpr (std::is_same_v<S, D::Row>) {
                if (selector.y == 0) {
                    kImageDeleteLog.warning("delete row must be greater than zero");
                    return;
                }
                if (selector.y - 1 > kMaxCellCoordinate) return;
                // The row becomes a pin so it can be compared in page-list order with rectangles
                // that start in the scrollback; a row past the screen yields no pin, and nothing
                // goes.
                const auto row = pages.pin(Point{PointTag::Active, 0, selector.y - 1});
                if (!row) return;
                removeWhere(*this, pages, deleteData,
                            [&](const PlacementKey& key, const GraphicsPlacement& placement) {
                                const auto rect = placement.rect(imageOf(key), grid);
                                return rect && rowBetween(*row, rect->topLeft, rect->bottomRight);
                            });
            } else if constexpr (std::is_same_v<S, D::ZIndex>) {
                removeWhere(*this, pages, deleteData,
                            [&](const PlacementKey&, const GraphicsPlacement& placement) {
                                // Virtual placements are skipped even when their z matches, so V
                                // with z 5 survives.
                                return !std::holds_alternative<VirtualLocation>(placement.location) &&
                                       placement.z == selector.z;
                            });
            } else if constexpr (std::is_same_v<S, D::AnimationFrames>) {
                deleteAnimationFrames(pages, selector, deleteData);
            }
        },
        command.selector);
    // This runs after every selector: placements whose parent went in this command are removed
    // here, as P2 shows in the tests, and deleteData is passed on.
    deleteOrphanedPlacements(deleteData);
    if (placements.size() != placementsBefore || images.size() != imagesBefore) markChanged();
}

void ImageStorage::deleteById(PageList& pages, std::uint32_t imageId, std::uint32_t placementId,
                              bool deleteImages) {
    // Placement id 0 means every placement of the image.
    if (placementId == 0) {
        deletePlacementsOfImage(pages, imageId);
    } else {
        auto found = placements.find(PlacementKey{imageId, PlacementId{placementId, true}});
        // A missing placement keeps its image, even when the data was to be freed.
        if (found == placements.end()) return;
        removePlacement(pages, found);
    }
    // deleteImage keeps an image that is still shown, so ById{3, 2} in upper case frees nothing
    // while A shows image 3.
    if (deleteImages) deleteImage(imageId);
}

void ImageStorage::deleteAtCell(Screen& screen, const ImageGrid& grid, std::uint16_t x, std::uint32_t y,
                                std::optional<std::int32_t> z, bool deleteImages) {
    PageList& pages = screen.pages();
    // x and y are zero-based active coordinates; a cell outside the active area yields no pin, and
    // nothing is removed.
    const auto cell = pages.pin(Point{PointTag::Active, x, y});
    if (!cell) return;
    removeWhere(*this, pages, deleteImages, [&](const PlacementKey& key, const GraphicsPlacement& placement) {
        // The z filter comes first, so rectangles are computed only for placements that could
        // match.
        if (z && placement.z != *z) return false;
        const auto rect = placement.rect(imageOf(key), grid);
        return rect && rect->topLeft.x <= x && x <= rect->bottomRight.x &&
               rowBetween(*cell, rect->topLeft, rect->bottomRight);
    });
}

void ImageStorage::deleteVisiblePlacements(Screen& screen, const ImageGrid& grid, bool deleteImages) {
    PageList& pages = screen.pages();
    removeWhere(*this, pages, deleteImages, [&](const PlacementKey& key, const GraphicsPlacement& placement) {
        // Placements without a pin of their own, or with a garbage pin, are left to the caller's
        // orphan pass.
        const Pin* pin = placement.pin();
        if (pin == nullptr || pin->garbage) return false;
        if (pages.pinInActiveArea(*pin)) return true;
        // An image that starts in the scrollback and reaches into the active area.
        const auto rect = placement.rect(imageOf(key), grid);
        // For example, S starts in the scrollback's last row and is 3 rows tall, so its
        // bottom-right lies in active row 1 and it goes, while H, wholly in the scrollback, stays.
        return rect && pages.pinInActiveArea(rect->bottomRight);
    });
}

void ImageStorage::deleteAll(Screen& screen, const ImageGrid& grid) {
    const std::size_t placementsBefore = placements.size();
    const std::size_t imagesBefore = images.size();
    deleteVisiblePlacements(screen, grid, true);
    // Orphans go with deleteImages false, because the loop below frees their images anyway once
    // nothing shows them.
    deleteOrphanedPlacements(false);
    // Every image without placements is freed here, even one never displayed, which the All
    // selector keeps.
    for (auto it = images.begin(); it != images.end();) {
        auto next = std::next(it);
        if (it->second.placementCount == 0) deleteImageNow(it);
        it = next;
    }
    if (placements.size() != placementsBefore || images.size() != imagesBefore) markChanged();
}

void ImageStorage::deleteAnimationFrames(PageList& pages, const GraphicsDelete::AnimationFrames& selector,
                                         bool deleteData) {
    // Id and number both zero name no image; this is logged and removes nothing.
    if (selector.imageId == 0 && selector.imageNumber == 0) {
        kImageDeleteLog.warning("delete animation frames requires image id or number");
        return;
    }
    GraphicsImage* image = imageByIdOrNumber(selector.imageId, selector.imageNumber);
    if (image == nullptr) {
        kImageDeleteLog.warning("delete animation frames for unknown image id={} number={}", selector.imageId,
                     selector.imageNumber);
        return;
    }
    AnimationState* animation = image->animation.get();
    // For an image without extra frames, lower case does nothing. Upper case removes every
    // placement of it, virtual ones too, and the image itself; the change is then marked by the
    // caller's size check.
    if (animation == nullptr || animation->frames.empty()) {
        if (!deleteData) return;
        // The id is copied out before the placements go, since image is a pointer into images.
        const std::uint32_t id = image->id;
        deletePlacementsOfImage(pages, id);
        deleteImageNow(images.find(id));
        return;
    }
    auto& frames = animation->frames;
    // Frame m, counted from 1, is frames[m - 2] for m of 2 or more, with frame 1 being the image's
    // own data. currentFrame counts the same sequence from 0, so j becomes the zero-based index of
    // the removed frame.
    const std::uint32_t n = static_cast<std::uint32_t>(frames.size());
    std::uint32_t k = selector.frame;
    std::uint32_t j = 0;
    // Frame 0 is treated as frame 1. For example, with own data of 10 bytes and extras of 20, 30
    // and 40 bytes with gaps 2, 3 and 4, the image takes the 20-byte frame and gap 2. Extras 30
    // and 40 remain, and totalBytes drops by 10.
    if (k <= 1) {
        // The first extra frame becomes the image's own data.
        totalBytes -= image->data.size();
        image->data = std::move(frames.front().data);
        animation->rootGap = frames.front().gap;
        frames.erase(frames.begin());
    } else {
        // A frame past the last is clamped to the last: with n 3, frame 9 gives k 4, removes
        // frames[2] and sets j to 3.
        k = std::min(k, n + 1);
        totalBytes -= frames[k - 2].data.size();
        frames.erase(frames.begin() + (k - 2));
        j = k - 1;
    }
    // After the removal there are n frames in all, so n - 1 is the highest valid currentFrame.
    const std::uint32_t remaining = n - 1;
    // For example, currentFrame 2 with frame 3 removed gives j 2, so the following frame now shows
    // at index 2 and restarts. currentFrame 3 with frame 9 is clamped to 2.
    if (animation->currentFrame > remaining || animation->currentFrame == j) {
        // The shown frame went: what now shows starts its gap anew.
        animation->currentFrame = std::min(animation->currentFrame, remaining);
        animation->frameStartedAt.reset();
        markChanged();
        // The image is stamped with the store's generation after markChanged; the tests expect the
        // image's generation to change exactly when the shown frame restarts.
        image->generation = generation;
        return;
    }
    // A removal before the shown frame shifts it down one, keeping the same frame on show:
    // currentFrame 2 with frame 1 removed becomes 1, and its timer is kept.
    if (animation->currentFrame > j) --animation->currentFrame;
    markChanged();
}

}  // namespace vessa
