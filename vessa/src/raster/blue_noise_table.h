#pragma once

#include <cstdint>

namespace vessa::raster {

// A 64 x 64 blue-noise rank matrix holding each of 0..4095 once; pixel
// (X, Y) reads entry (X mod 64) * 64 + (Y mod 64).
extern const std::uint16_t kBlueNoiseTable[4096];

}  // namespace vessa::raster
