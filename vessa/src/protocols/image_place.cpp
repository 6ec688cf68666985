/*
 * Turns a display command into a stored placement. placeImage finds the image by id or number,
 * then picks where the placement lives: virtual, on a parent placement checked by validateParent,
 * or at a pin tracked at the cursor. It copies and clamps the display fields and inserts or
 * replaces the placement under an external or internal key. Garbage placements are removed before
 * the parent lookup and before keying, and each refusal after a pin is tracked untracks it again.
 * Only placements anchored at a pin move the cursor, through moveCursorPast, and only when the
 * command does not suppress it.
 */
#include "protocols/image_place.h"

#include <algorithm>
#include <expected>
#include <new>

#include "os/log.h"

namespace vessa {
namespace {

// The scope the tests filter log lines by.
constexpr LogScope kImagePlaceLog{"kitty_gfx"};
// The parent and the ancestors above it that a chain may have.
constexpr int kMaxChainLength = 8;

// Echoes the command's number and placement id with the given image id, so the client can match
// the error to its request.
GraphicsResponse refuse(std::string_view message, std::uint32_t imageId, const GraphicsDisplay& display) {
    return GraphicsResponse{message, imageId, display.imageNumber, display.placementId, 0};
}

// The placement a new one attaches to, after checking that the chain above it is short and
// does not come back to the new key.
std::expected<ParentLocation, std::string_view> validateParent(ImageStorage& storage, PageList& pages,
                                                               const GraphicsDisplay& display,
                                                               std::uint32_t imageId) {
    // After the cleanup, placements on pruned rows can neither be chosen as parents nor count as
    // chain members.
    storage.deleteGarbagePlacements(pages);
    const std::uint32_t parentImage = display.parentImageId;
    // The parent image must exist even when a parent placement id is given.
    if (!storage.images.contains(parentImage)) return std::unexpected("ENOPARENT: parent image not found");
    std::optional<PlacementId> parentId;
    if (display.parentPlacementId != 0) {
        // A parent placement id given in the command is always looked up as an external id.
        const PlacementId wanted{display.parentPlacementId, true};
        if (storage.placements.contains(PlacementKey{parentImage, wanted})) parentId = wanted;
    } else {
        // External ids win over internal ones, then the smallest id.
        for (const auto& [key, placement] : storage.placements) {
            if (key.imageId != parentImage) continue;
            const PlacementId candidate = key.placementId;
            // Example: internal 0 and 1 and external 9 and 4 choose external 4; internal 0 and 1
            // alone choose internal 0.
            if (!parentId || (candidate.external && !parentId->external) ||
                (candidate.external == parentId->external && candidate.id < parentId->id))
                parentId = candidate;
        }
    }
    if (!parentId) return std::unexpected("ENOPARENT: parent placement not found");
    // Built as external; when placementId is 0 the real key will be internal, so each comparison
    // with newKey is guarded by placementId != 0.
    const PlacementKey newKey{imageId, PlacementId{display.placementId, true}};
    if (display.placementId != 0 && PlacementKey{parentImage, *parentId} == newKey)
        return std::unexpected("EINVAL: placement cannot be its own parent");

    PlacementKey current{parentImage, *parentId};
    // depth counts placements walked, the parent being 1. A parent with 7 ancestors passes, since
    // the eighth placement reached has no parent. With 8 ancestors, the eighth placement still has
    // one and ETOODEEP follows.
    for (int depth = 1;; ++depth) {
        auto found = storage.placements.find(current);
        // An ancestor named by a parent location may have been deleted, leaving the chain broken.
        if (found == storage.placements.end())
            return std::unexpected("ENOENT: parent chain ancestor not found");
        const auto* above = std::get_if<ParentLocation>(&found->second.location);
        if (above == nullptr) break;
        if (depth == kMaxChainLength) return std::unexpected("ETOODEEP: parent chain too deep");
        const PlacementKey next{above->imageId, above->placementId};
        // With no placement id the new one gets an internal id nothing can name yet.
        if (display.placementId != 0 && next == newKey)
            return std::unexpected("ECYCLE: parent chain creates a cycle");
        current = next;
    }
    // The parent offsets are stored as given, without clamping.
    return ParentLocation{parentImage, *parentId, display.parentOffsetH, display.parentOffsetV};
}

// Line feeds past the image's rows, then the column after it (or the next row's start).
void moveCursorPast(TerminalState& terminal, const GraphicsPlacement& placement, const GraphicsImage& image) {
    Screen& screen = terminal.screen();
    // Size in cells; for the tests' image 1 (35 × 30 px on 10 × 20 px cells) 4 columns by 2 rows.
    const GridSize size = placement.gridSize(image, terminal.imageGrid());
    // 64-bit so the pin column plus the width cannot wrap.
    const std::uint64_t xEnd = std::uint64_t{placement.pin()->x} + size.cols;
    // rows - 1 line feeds end on the image's last row, and one more when it reaches the right
    // edge. Image 1 at column 2: xEnd 6, one line feed.
    std::uint64_t lineFeeds = (size.rows == 0 ? 0 : size.rows - 1) + (xEnd >= terminal.cols ? 1 : 0);
    const ScrollRegion& region = terminal.scrollRegion;
    const ScreenCursor& cursor = screen.cursor;
    const bool insideRegion = cursor.y >= region.top && cursor.y <= region.bottom &&
                              cursor.x >= region.left && cursor.x <= region.right;
    // Caps the loop for very tall images at the screen's rows, plus the rows left to the region's
    // bottom when the cursor is inside the region.
    const std::uint64_t cap = std::uint64_t{terminal.rows} + (insideRegion ? region.bottom - cursor.y : 0);
    lineFeeds = std::min(lineFeeds, cap);
    for (std::uint64_t i = 0; i < lineFeeds; ++i) {
        // index may scroll and need memory; the first failure is logged and the remaining line
        // feeds are skipped, while the stored placement stays.
        if (auto indexed = terminal.index(); !indexed) {
            kImagePlaceLog.warning("failed to move cursor: {}", indexed.error());
            break;
        }
    }
    Screen& now = terminal.screen();
    // Cleared so the next print does not first wrap; the column becomes 0 when the image reached
    // the right edge.
    now.cursor.pendingWrap = false;
    now.cursorHorizontalAbsolute(xEnd >= terminal.cols ? 0 : static_cast<std::uint16_t>(xEnd));
}

}  // namespace

GraphicsResponse placeImage(TerminalState& terminal, const GraphicsCommand& command) {
    // A command with no display part is treated as an all-zero display and refused as naming no
    // image.
    static constexpr GraphicsDisplay kNone{};
    const GraphicsDisplay& display = command.display() ? *command.display() : kNone;
    if (display.imageId == 0 && display.imageNumber == 0)
        return GraphicsResponse{"EINVAL: image ID or number required", 0, 0, 0, 0};
    // Refused before the image lookup, so this error wins over a missing image.
    if (display.virtualPlacement && display.parentImageId != 0)
        return refuse("EINVAL: virtual placement cannot refer to a parent", display.imageId, display);

    Screen& screen = terminal.screen();
    PageList& pages = screen.pages();
    ImageStorage& storage = screen.images;
    // An id that is given is never answered by the number; a number alone picks the newest image
    // with it.
    GraphicsImage* image = storage.imageByIdOrNumber(display.imageId, display.imageNumber);
    if (image == nullptr) return refuse("ENOENT: image not found", display.imageId, display);
    // The resolved id goes into every later response, so a request by number gets the real id
    // back.
    const std::uint32_t imageId = image->id;

    GraphicsPlacement placement;
    Pin* pin = nullptr;
    if (display.virtualPlacement) {
        placement.location = VirtualLocation{};
    } else if (display.parentImageId != 0) {
        auto parent = validateParent(storage, pages, display, imageId);
        if (!parent) return refuse(parent.error(), imageId, display);
        placement.location = *parent;
    } else {
        // Tracked from here on; every later refusal must untrack it.
        pin = pages.trackPin(*screen.cursor.pagePin);
        if (pin == nullptr) {
            kImagePlaceLog.warning("failed to create pin for Kitty graphics err={}", Error::OutOfMemory);
            return refuse("EINVAL: failed to prepare terminal state", imageId, display);
        }
        placement.location = PinLocation{pin};
    }

    const ImageGrid grid = terminal.imageGrid();
    placement.cellOffsetX = display.cellOffsetX;
    placement.cellOffsetY = display.cellOffsetY;
    // Clamped only when there is at least one pixel per column: 100 px over 10 columns gives 10 px
    // cells, so an offset of 50 becomes 9.
    if (grid.widthPx >= grid.cols && grid.cellWidth() != 0)
        placement.cellOffsetX = std::min(placement.cellOffsetX, grid.cellWidth() - 1);
    if (grid.heightPx >= grid.rows && grid.cellHeight() != 0)
        placement.cellOffsetY = std::min(placement.cellOffsetY, grid.cellHeight() - 1);
    placement.sourceX = display.sourceX;
    placement.sourceY = display.sourceY;
    placement.sourceWidth = display.sourceWidth;
    placement.sourceHeight = display.sourceHeight;
    placement.columns = display.columns;
    placement.rows = display.rows;
    placement.z = display.z;

    // Run again so a pruned placement cannot keep the key below.
    storage.deleteGarbagePlacements(pages);
    // The garbage cleanup never removes images, so the image found above is still there.
    const bool internal = display.placementId == 0;
    // The internal counter is read here but advanced only once the placement is stored.
    const PlacementKey key{imageId, internal ? PlacementId{storage.nextInternalPlacementId, false}
                                             : PlacementId{display.placementId, true}};
    // Replacing keeps the key and the image's placement count; the old anchor's pin is untracked
    // before the record is overwritten.
    if (auto existing = storage.placements.find(key); existing != storage.placements.end()) {
        pages.untrackPin(existing->second.pin());
        existing->second = placement;
    } else {
        // The limit applies only to new keys.
        if (image->placementCount >= GraphicsImage::kMaxPlacementCount) {
            pages.untrackPin(pin);
            return refuse("ENOMEM: out of memory", imageId, display);
        }
        // A failed insertion untracks the new pin, so the store and the page list are left as they
        // were.
        try {
            storage.placements.emplace(key, placement);
        } catch (const std::bad_alloc&) {
            pages.untrackPin(pin);
            return refuse("ENOMEM: out of memory", imageId, display);
        }
        ++image->placementCount;
    }
    if (internal) ++storage.nextInternalPlacementId;
    // Marks the store changed after each stored placement, a replacement included.
    storage.markChanged();

    // Virtual and parent-located placements have no pin and leave the cursor alone.
    if (pin != nullptr && !display.suppressCursorMove) moveCursorPast(terminal, placement, *image);
    return GraphicsResponse{"OK", imageId, display.imageNumber, display.placementId, 0};
}

}  // namespace vessa
