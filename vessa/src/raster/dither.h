#pragma once

#include <cstdint>

#include "raster/color.h"
#include "raster/gradient.h"
#include "raster/pixel.h"

namespace vessa::raster {

enum class DitherType : std::uint8_t { none = 0, ordered = 1, blue_noise = 2 };

struct DitherSource {
    enum class Kind : std::uint8_t { pixel = 0, color_value = 1, gradient = 2 };
    Kind kind = Kind::pixel;
    Pixel pixel;
    ColorValue color;
    const Gradient* gradient = nullptr;
};

// A colour source with per-pixel threshold noise of one quantisation step of
// a destination channel of `depth` bits, so that ramps do not band.
struct Dither {
    DitherSource source;
    DitherType type = DitherType::none;
    std::uint8_t depth = 8;

    // Straight linear colours of pixels (x + i, y) in all 16 lanes; a
    // gradient source fills only the lanes below count.
    void sampleSpan(ColorBatch& out, std::int32_t x, std::int32_t y, int count) const;
    // The same for a full block of 16.
    ColorBatch sampleBlock(std::int32_t x, std::int32_t y) const;
};

// The noise value of pixel (x, y) before scaling, in -0.5..0.5.
float orderedNoise(std::int32_t x, std::int32_t y);
float blueNoise(std::int32_t x, std::int32_t y);

}  // namespace vessa::raster
