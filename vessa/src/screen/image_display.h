#pragma once
// What a display command asks of a placement. It lives with the store because an unfinished
// upload keeps the display part of its first chunk until the last one arrives.

#include <cstdint>

namespace vessa {

struct GraphicsDisplay {
    std::uint32_t imageId = 0;          // i
    std::uint32_t imageNumber = 0;      // I
    std::uint32_t placementId = 0;      // p
    std::uint32_t sourceX = 0;          // x
    std::uint32_t sourceY = 0;          // y
    std::uint32_t sourceWidth = 0;      // w
    std::uint32_t sourceHeight = 0;     // h
    std::uint32_t cellOffsetX = 0;      // X
    std::uint32_t cellOffsetY = 0;      // Y
    std::uint32_t columns = 0;          // c
    std::uint32_t rows = 0;             // r
    std::uint32_t parentImageId = 0;    // P
    std::uint32_t parentPlacementId = 0;  // Q
    std::int32_t parentOffsetH = 0;     // H
    std::int32_t parentOffsetV = 0;     // V
    std::int32_t z = 0;                 // z
    // C == 1: the placement leaves the cursor where it is.
    bool suppressCursorMove = false;
    // U != 0.
    bool virtualPlacement = false;

    bool operator==(const GraphicsDisplay&) const = default;
};

}  // namespace vessa
