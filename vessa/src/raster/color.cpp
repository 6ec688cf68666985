/*
 * Converts colours between linear RGB, a 2.2-power sRGB and HSL over linear RGB, and turns the
 * client colour forms into clamped FloatColors. interpolateColors mixes 16 colour pairs per call.
 * It converts both sides into the chosen space as planar ColorBatches, mixes alpha and
 * premultiplied channels lane-wise, mixes hue separately by a hue method, then converts the result
 * back to linear RGB. premultiplyToInt and interpolateColorsInt quantise that result to
 * premultiplied 8-bit lanes.
 */
#include "raster/color.h"

#include <algorithm>
#include <cmath>

#include "raster/lanes.h"

namespace vessa::raster {

namespace {

constexpr float kDecodeExponent = 2.2f;
constexpr float kEncodeExponent = 1.0f / 2.2f;

// min then max, each preferring the number over a NaN.
float clamp01(float x) { return std::fmax(std::fmin(x, 1.0f), 0.0f); }

// Hues already in [0, 360] are left as they are, so 360 is kept. Others wrap into [0, 360), so −90
// gives 270 and 720 gives 0.
float normaliseHue(float h) {
    if (h < 0 || h > 360) {
        const bool negative = h < 0;
        h = std::fmod(h, 360.0f);
        if (negative) h = std::fmod(h + 360.0f, 360.0f);
    }
    return h;
}

// Works in 30-degree units. Each channel n takes k = (n + h/30) mod 12 and subtracts
// a·clamp(min(k−3, 9−k), −1, 1) from l. For example, h 120, s 1 and l 0.5 give (0, 1, 0). Negative
// hues are wrapped first.
FloatColor hslToRgb(const FloatColor& c) {
    float h = std::fmod(c.c0, 360.0f);
    if (h < 0) h += 360.0f;
    h /= 30.0f;
    const float s = c.c1, l = c.c2;
    const float a = s * std::min(l, 1.0f - l);
    auto f = [&](float n) {
        const float k = std::fmod(n + h, 12.0f);
        return l - a * std::max(-1.0f, std::min({k - 3.0f, 9.0f - k, 1.0f}));
    };
    return {f(0), f(8), f(4), c.alpha, ColorSpace::linear_rgb};
}

FloatColor rgbToHsl(const FloatColor& c) {
    const float r = c.c0, g = c.c1, b = c.c2;
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const float l = (mn + mx) * 0.5f;
    const float d = mx - mn;
    // Lightness is the mean of max and min. Grey (d 0) keeps hue 0, and lightness 0 or 1 forces
    // saturation 0.
    float s = (l == 0.0f || l == 1.0f) ? 0.0f : (mx - l) / std::min(l, 1.0f - l);
    float hue = 0;
    if (d != 0) {
        if (mx == r) {
            const float x = (g - b) / d;
            // When red is the maximum, hue uses a positive modulo of (g−b)/d; magenta (1, 0, 1)
            // gives −1, then 5, then 300.
            hue = 60.0f * (x >= 0 ? std::fmod(x, 6.0f) : std::fmod(std::fmod(x, 6.0f) + 6.0f, 6.0f));
        } else if (mx == g) {
            hue = 60.0f * ((b - r) / d + 2.0f);
        } else if (mx == b) {
            hue = 60.0f * ((r - g) / d + 4.0f);
        }
    }
    // Only lightness outside [0, 1] makes the divisor, and so s, negative. The colour is then
    // given the opposite hue with positive saturation.
    if (s < 0) {
        hue += 180.0f;
        if (hue >= 360.0f) hue -= 360.0f;
        s = std::fabs(s);
    }
    return {hue, s, l, c.alpha, ColorSpace::hsl};
}

FloatColor decode(const FloatColor& c) {
    return {std::pow(c.c0, kDecodeExponent), std::pow(c.c1, kDecodeExponent),
            std::pow(c.c2, kDecodeExponent), c.alpha, ColorSpace::linear_rgb};
}

FloatColor encode(const FloatColor& c) {
    return {std::pow(c.c0, kEncodeExponent), std::pow(c.c1, kEncodeExponent),
            std::pow(c.c2, kEncodeExponent), c.alpha, ColorSpace::srgb};
}

// Converts 16 colours with the given member function and transposes them into planes; colors must
// point at 16 entries.
template <FloatColor (FloatColor::*convert)() const>
ColorBatch batchFrom(const FloatColor* colors) {
    ColorBatch batch;
    for (int i = 0; i < 16; ++i) {
        const FloatColor c = (colors[i].*convert)();
        batch.planes[0][i] = c.c0;
        batch.planes[1][i] = c.c1;
        batch.planes[2][i] = c.c2;
        batch.planes[3][i] = c.alpha;
    }
    return batch;
}

// Unlike normaliseHue, this always lands in [0, 360), so 360 becomes 0.
float reduceHue(float h) {
    h = std::fmod(h, 360.0f);
    return h < 0 ? std::fmod(h + 360.0f, 360.0f) : h;
}

}  // namespace

FloatColor FloatColor::toLinear() const {
    switch (space) {
    case ColorSpace::linear_rgb: return *this;
    case ColorSpace::srgb: return decode(*this);
    // Every space other than linear RGB and sRGB is treated as HSL.
    default: return hslToRgb(*this);
    }
}

FloatColor FloatColor::toSrgb() const {
    switch (space) {
    case ColorSpace::linear_rgb: return encode(*this);
    case ColorSpace::srgb: return *this;
    default: return encode(hslToRgb(*this));
    }
}

FloatColor FloatColor::toHsl() const {
    switch (space) {
    case ColorSpace::linear_rgb: return rgbToHsl(*this);
    // HSL is defined over linear RGB, so sRGB input is decoded before converting.
    case ColorSpace::srgb: return rgbToHsl(decode(*this));
    default: return *this;
    }
}

// Client forms are clamped to [0, 1] and hues normalised. clamp01 turns NaN into 1. float_color
// and any other tag return color unclamped.
FloatColor ColorValue::toFloatColor() const {
    const float* v = values;
    switch (tag) {
    case Tag::rgb: return {clamp01(v[0]), clamp01(v[1]), clamp01(v[2]), 1, ColorSpace::linear_rgb};
    case Tag::rgba:
        return {clamp01(v[0]), clamp01(v[1]), clamp01(v[2]), clamp01(v[3]), ColorSpace::linear_rgb};
    case Tag::srgb: return {clamp01(v[0]), clamp01(v[1]), clamp01(v[2]), 1, ColorSpace::srgb};
    case Tag::srgba:
        return {clamp01(v[0]), clamp01(v[1]), clamp01(v[2]), clamp01(v[3]), ColorSpace::srgb};
    case Tag::hsl: return {normaliseHue(v[0]), clamp01(v[1]), clamp01(v[2]), 1, ColorSpace::hsl};
    case Tag::hsla:
        return {normaliseHue(v[0]), clamp01(v[1]), clamp01(v[2]), clamp01(v[3]), ColorSpace::hsl};
    default: return color;
    }
}

ColorBatch ColorBatch::linearFrom(const FloatColor* colors) {
    return batchFrom<&FloatColor::toLinear>(colors);
}
ColorBatch ColorBatch::srgbFrom(const FloatColor* colors) {
    return batchFrom<&FloatColor::toSrgb>(colors);
}
ColorBatch ColorBatch::hslFrom(const FloatColor* colors) {
    return batchFrom<&FloatColor::toHsl>(colors);
}

ColorBatch ColorBatch::srgbToLinear(const ColorBatch& batch) {
    // Alpha is copied unchanged; only the three colour planes are decoded.
    ColorBatch out = batch;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 16; ++i) out.planes[c][i] = std::pow(batch.planes[c][i], kDecodeExponent);
    return out;
}

ColorBatch interpolateColors(std::uint8_t space, std::uint8_t hue, const FloatColor* from,
                             const FloatColor* to, const float* weights) {
    using lanes::F32x16;
    // Only the low two bits of space and hue are read. Space 0 is linear, 1 is sRGB, and 2 and 3
    // are HSL.
    const int spaceBits = space & 3;
    ColorBatch a, b;
    if (spaceBits == 0) {
        a = ColorBatch::linearFrom(from), b = ColorBatch::linearFrom(to);
    } else if (spaceBits == 1) {
        a = ColorBatch::srgbFrom(from), b = ColorBatch::srgbFrom(to);
    } else {
        a = ColorBatch::hslFrom(from), b = ColorBatch::hslFrom(to);
    }
    const bool isHsl = spaceBits >= 2;

    const F32x16 w = lanes::load<F32x16>(weights);
    const F32x16 a0 = lanes::load<F32x16>(a.planes[3]);
    const F32x16 a1 = lanes::load<F32x16>(b.planes[3]);
    const F32x16 alphaMix = a0 + w * (a1 - a0);

    ColorBatch out;
    lanes::store(out.planes[3], alphaMix);
    // Colour channels are mixed premultiplied and divided back by the mixed alpha. In HSL this
    // applies only to saturation and lightness; hue is mixed unpremultiplied below.
    for (int c = isHsl ? 1 : 0; c < 3; ++c) {
        const F32x16 p0 = lanes::load<F32x16>(a.planes[c]) * a0;
        const F32x16 p1 = lanes::load<F32x16>(b.planes[c]) * a1;
        const F32x16 p = p0 + w * (p1 - p0);
        // Lanes whose mixed alpha is exactly 0 have no colour.
        const F32x16 safeAlpha = alphaMix == 0 ? lanes::splat(1) : alphaMix;
        const F32x16 channel = alphaMix == 0 ? lanes::splat(0) : p / safeAlpha;
        lanes::store(out.planes[c], channel);
    }
    if (isHsl) {
        for (int i = 0; i < 16; ++i) {
            const float h0 = a.planes[0][i], h1 = b.planes[0][i];
            const float d = h1 - h0;
            float h0a = h0, h1a = h1;
            // Adding 360 to one end picks the way round. Shorter takes the arc under 180 degrees,
            // longer takes the other arc, and increasing and decreasing fix the direction. Shorter
            // from 0 to 240 moves −120, giving 300 at weight 0.5.
            switch (hue & 3) {
            case 0:
                if (d > 180) h0a = h0 + 360;
                else if (d < -180) h1a = h1 + 360;
                break;
            case 1:
                if (d > 0 && d < 180) h0a = h0 + 360;
                else if (d > -180 && d <= 0) h1a = h1 + 360;
                break;
            case 2:
                if (h0 > h1) h1a = h1 + 360;
                break;
            default:
                if (h1 > h0) h0a = h0 + 360;
                break;
            }
            // Starting from h0 rather than h0a gives the same hue once reduceHue wraps it, since
            // the two differ by 360.
            out.planes[0][i] = reduceHue(h0 + weights[i] * (h1a - h0a));
        }
    }

    // Mixes made in sRGB or HSL go back to linear RGB, with alpha carried through.
    if (spaceBits == 1) return ColorBatch::srgbToLinear(out);
    if (isHsl) {
        for (int i = 0; i < 16; ++i) {
            const FloatColor rgb = hslToRgb({out.planes[0][i], out.planes[1][i], out.planes[2][i],
                                             out.planes[3][i], ColorSpace::hsl});
            out.planes[0][i] = rgb.c0;
            out.planes[1][i] = rgb.c1;
            out.planes[2][i] = rgb.c2;
        }
    }
    return out;
}

std::uint16_t quantize255(float x) {
    const float scaled = x * 255.0f;
    // The negated test sends NaN as well as zero and negatives to 0.
    if (!(scaled > 0)) return 0;
    if (scaled >= 255.0f) return 255;
    return static_cast<std::uint16_t>(std::round(scaled));
}

IntColorBatch premultiplyToInt(const ColorBatch& straight) {
    IntColorBatch out;
    for (int i = 0; i < 16; ++i) {
        const std::uint32_t a = quantize255(straight.planes[3][i]);
        out.planes[alpha][i] = std::uint16_t(a);
        for (int c = 0; c < 3; ++c)
            out.planes[c][i] = std::uint16_t(quantize255(straight.planes[c][i]) * a / 255);
    }
    return out;
}

IntColorBatch interpolateColorsInt(std::uint8_t space, std::uint8_t hue, const FloatColor* from,
                                   const FloatColor* to, const float* weights) {
    return premultiplyToInt(interpolateColors(space, hue, from, to, weights));
}

}  // namespace vessa::raster
