#pragma once

#include <cstdint>

#include "raster/color.h"
#include "raster/pixel_stride.h"

namespace vessa::raster {

// Porter-Duff operators, plus and the blend modes. Only the low 5 bits of a
// stored operator are read.
enum class CompositeOperator : std::uint8_t {
    clear = 0,
    src = 1,
    dst = 2,
    src_over = 3,
    dst_over = 4,
    src_in = 5,
    dst_in = 6,
    src_out = 7,
    dst_out = 8,
    src_atop = 9,
    dst_atop = 10,
    xor_ = 11,
    plus = 12,
    multiply = 13,
    screen = 14,
    overlay = 15,
    darken = 16,
    lighten = 17,
    color_dodge = 18,
    color_burn = 19,
    hard_light = 20,
    soft_light = 21,
    difference = 22,
    exclusion = 23,
    hue = 24,
    saturation = 25,
    color = 26,
    luminosity = 27,
};

constexpr CompositeOperator operatorFromBits(std::uint8_t bits) {
    return static_cast<CompositeOperator>(bits & 31);
}

// The operators the integer path cannot compute; it yields transparent black
// for them.
bool isPreciseOnly(CompositeOperator op);
// Operators whose result is transparent for a transparent source, so painting
// with them clears everything outside the shape.
bool isUnbounded(CompositeOperator op);

// 16 premultiplied pixels, 8-bit values in 16-bit lanes, floor division by 255.
void compositeInt(IntColorBatch& result, const IntColorBatch& destination,
                  const IntColorBatch& source, CompositeOperator op);
// 16 premultiplied pixels in f32, 0..1.
void compositePrecise(ColorBatch& result, const ColorBatch& destination, const ColorBatch& source,
                      CompositeOperator op);

}  // namespace vessa::raster
