/*
 * Checks a screen's image store for consistency and returns one readable message per broken rule,
 * or an empty list when all hold. A first pass over the placements counts placements per image,
 * checks that each placement's image and parent exist, and gathers the pins of pin-located
 * placements, checking each against the page list's tracked pins. A second pass over the images
 * compares each stored id, placement count and byte size with what the first pass found and with
 * totalBytes. A final count ties the tracked pins to the placement pins plus the list's own pins.
 */
#include "screen/image_invariants.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

namespace vessa {

std::vector<std::string> imageInvariantViolations(Screen& screen) {
    std::vector<std::string> problems;
    const ImageStorage& storage = screen.images;
    const PageList& pages = screen.pages();
    const auto& tracked = pages.trackedPins();
    // Filled by the placement pass and read by the image pass, so an image that no placement shows
    // expects 0.
    std::unordered_map<std::uint32_t, std::uint32_t> counts;
    std::unordered_set<const Pin*> placementPins;
    for (const auto& [key, placement] : storage.placements) {
        const auto describe = [&] {
            return fmt::format("placement {}/{}{}", key.imageId, key.placementId.external ? "" : "internal ",
                               key.placementId.id);
        };
        if (!storage.images.contains(key.imageId)) problems.push_back(describe() + " shows a missing image");
        ++counts[key.imageId];
        // Each placement checks only its direct parent, but since every placement is checked, a
        // break anywhere in a chain is reported.
        if (const auto* parent = std::get_if<ParentLocation>(&placement.location)) {
            if (!storage.placements.contains(PlacementKey{parent->imageId, parent->placementId}))
                problems.push_back(describe() + " is an orphan");
        }
        if (std::holds_alternative<PinLocation>(placement.location)) {
            const Pin* pin = placement.pin();
            if (pin == nullptr) {
                problems.push_back(describe() + " has no pin");
            } else if (std::find(tracked.begin(), tracked.end(), pin) == tracked.end()) {
                problems.push_back(describe() + " holds an untracked pin");
            } else if (!placementPins.insert(pin).second) {
                problems.push_back(describe() + " shares its pin");
            }
        }
    }
    std::uint64_t bytes = 0;
    for (const auto& [id, image] : storage.images) {
        if (image.id != id) problems.push_back(fmt::format("image stored under {} has id {}", id, image.id));
        // The contains test keeps the lookup from inserting; an image with no placements expects
        // 0.
        const std::uint32_t expected = counts.contains(id) ? counts[id] : 0;
        if (image.placementCount != expected)
            problems.push_back(
                fmt::format("image {} counts {} placements but has {}", id, image.placementCount, expected));
        bytes += image.byteSize();
    }
    if (storage.totalBytes != bytes)
        problems.push_back(fmt::format("total bytes {} but images hold {}", storage.totalBytes, bytes));
    // Everything else the list tracks: the cursor, the viewport and a tracked selection.
    const std::size_t others = 2 + (screen.selection && screen.selection->isTracked() ? 2 : 0);
    // With 3 placement pins and a tracked selection, the list must hold 3 + 4 = 7 pins; one pin
    // left behind by a removed placement makes 8.
    if (tracked.size() != placementPins.size() + others)
        problems.push_back(
            fmt::format("{} tracked pins for {} placement pins", tracked.size(), placementPins.size()));
    return problems;
}

}  // namespace vessa
