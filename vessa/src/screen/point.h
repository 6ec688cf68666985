#pragma once

#include <cstdint>

#include "screen/pin.h"

namespace vessa {

// The four coordinate spaces of a page list, by the row their y counts from.
enum class PointTag : std::uint8_t { Active = 0, Viewport = 1, Screen = 2, History = 3 };

struct Point {
    PointTag tag = PointTag::Active;
    std::uint16_t x = 0;
    std::uint32_t y = 0;

    bool operator==(const Point&) const = default;
};

enum class Direction : std::uint8_t { Backward = 0, Forward = 1 };

// Rows start to end - 1 of one page.
struct RowChunk {
    PageNode* node = nullptr;
    std::uint16_t start = 0;
    std::uint16_t end = 0;
};

}  // namespace vessa
