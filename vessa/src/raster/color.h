#pragma once

#include <cstdint>

#include "raster/pixel_stride.h"

namespace vessa::raster {

enum class ColorSpace : std::uint8_t {
    linear_rgb = 0,
    srgb = 1,  // a pure 2.2 power law, not the piecewise curve
    hsl = 2,   // hue in degrees, saturation, lightness, over linear RGB
};

// A colour with straight (not premultiplied) alpha and its colour space.
struct FloatColor {
    float c0 = 0, c1 = 0, c2 = 0, alpha = 0;
    ColorSpace space = ColorSpace::linear_rgb;

    FloatColor toLinear() const;
    FloatColor toSrgb() const;
    FloatColor toHsl() const;
};

// The colour forms a client gives.
struct ColorValue {
    enum class Tag : std::uint8_t { rgb, rgba, srgb, srgba, hsl, hsla, float_color };
    Tag tag = Tag::rgb;
    float values[4] = {0, 0, 0, 0};
    FloatColor color;  // the float_color payload

    FloatColor toFloatColor() const;
};

enum class HueMethod : std::uint8_t { shorter = 0, longer = 1, increasing = 2, decreasing = 3 };

struct InterpolationMethod {
    ColorSpace space = ColorSpace::linear_rgb;
    HueMethod hue = HueMethod::shorter;
};

// 16 colours in planar form: channel 0, channel 1, channel 2, alpha.
struct alignas(64) ColorBatch {
    float planes[4][16];

    static ColorBatch linearFrom(const FloatColor* colors);
    static ColorBatch srgbFrom(const FloatColor* colors);
    static ColorBatch hslFrom(const FloatColor* colors);
    static ColorBatch srgbToLinear(const ColorBatch& batch);
};

// Lane i mixes from[i] and to[i] by weights[i] (0 gives from); the result is
// linear RGB with straight alpha.
ColorBatch interpolateColors(std::uint8_t space, std::uint8_t hue, const FloatColor* from,
                             const FloatColor* to, const float* weights);
// The same mix as premultiplied 8-bit values.
IntColorBatch interpolateColorsInt(std::uint8_t space, std::uint8_t hue, const FloatColor* from,
                                   const FloatColor* to, const float* weights);

// x·255 to the nearest integer, halves away from zero; negative and NaN give
// 0, values above 1 give 255.
std::uint16_t quantize255(float x);
// Straight colour lanes to premultiplied 8-bit lanes: colour ⌊q(c)·q(a)/255⌋.
IntColorBatch premultiplyToInt(const ColorBatch& straight);

}  // namespace vessa::raster
