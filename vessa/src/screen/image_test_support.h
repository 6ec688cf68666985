#pragma once
// Builds image stores for tests: images stored directly (as an upload would leave them) and
// placements anchored where a test needs them, bypassing the display command.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "screen/image_invariants.h"
#include "screen/screen.h"

namespace vessa::test_support {

#define EXPECT_IMAGES_SOUND(screen) EXPECT_EQ(imageInvariantViolations(screen), std::vector<std::string>{})

// Stores an image of width x height RGBA pixels (or `bytes` bytes when given) under a new id.
inline GraphicsImage& storeImage(ImageStorage& storage, std::uint32_t id, std::uint32_t width = 10,
                                 std::uint32_t height = 10, std::uint32_t number = 0, bool nFlag = false,
                                 std::optional<std::uint64_t> bytes = std::nullopt) {
    EXPECT_FALSE(storage.images.contains(id));
    GraphicsImage image;
    image.id = id;
    image.number = number;
    image.width = width;
    image.height = height;
    image.nFlag = nFlag;
    image.data.assign(bytes ? *bytes : std::uint64_t{width} * height * 4, 0);
    image.generation = nextGraphicsGeneration();
    storage.totalBytes += image.data.size();
    auto [it, inserted] = storage.images.insert_or_assign(id, std::move(image));
    return it->second;
}

inline PlacementKey addPlacement(ImageStorage& storage, PlacementKey key, GraphicsPlacement placement) {
    ++storage.images.at(key.imageId).placementCount;
    storage.placements.insert_or_assign(key, std::move(placement));
    return key;
}

// A placement anchored at a cell (active coordinates unless the tag says otherwise).
inline PlacementKey placeAt(Screen& screen, PlacementKey key, Point point, std::uint32_t columns = 0,
                            std::uint32_t rows = 0, std::int32_t z = 0) {
    auto pin = screen.pages().pin(point);
    EXPECT_TRUE(pin.has_value());
    GraphicsPlacement placement;
    placement.location = PinLocation{screen.pages().trackPin(*pin)};
    placement.columns = columns;
    placement.rows = rows;
    placement.z = z;
    return addPlacement(screen.images, key, placement);
}

inline PlacementKey placeVirtual(Screen& screen, PlacementKey key, std::int32_t z = 0) {
    GraphicsPlacement placement;
    placement.location = VirtualLocation{};
    placement.z = z;
    return addPlacement(screen.images, key, placement);
}

inline PlacementKey placeOnParent(Screen& screen, PlacementKey key, PlacementKey parent, std::int32_t z = 0) {
    GraphicsPlacement placement;
    placement.location = ParentLocation{parent.imageId, parent.placementId, 0, 0};
    placement.z = z;
    return addPlacement(screen.images, key, placement);
}

inline PlacementKey external(std::uint32_t imageId, std::uint32_t placementId) {
    return PlacementKey{imageId, PlacementId{placementId, true}};
}

inline std::unique_ptr<Screen> makeImageScreen(PageMemory& memory, std::uint16_t cols, std::uint16_t rows) {
    ScreenOptions options;
    options.cols = cols;
    options.rows = rows;
    auto screen = Screen::init(memory, options);
    EXPECT_TRUE(screen.has_value());
    return std::move(*screen);
}

}  // namespace vessa::test_support
