/*
 * Turns a paint source into 16 lanes of straight linear colour for pixels (x + i, y). Unless the
 * type is none, it then adds to every channel a threshold under half a quantisation step and
 * clamps the result to 0..1. Ordered thresholds come from the bits of x and x ^ y; blue-noise
 * thresholds come from a 64 × 64 table.
 */
#include "raster/dither.h"

#include <cmath>

#include "raster/blue_noise_table.h"

namespace vessa::raster {

namespace {

// Unpremultiplies with integer division, so 0x40 at alpha 0x80 gives ⌊0x40·255/0x80⌋ = 127. Zero
// alpha yields black instead of a division by zero.
FloatColor pixelColor(Pixel pixel) {
    const std::uint32_t w = pixel.toRgba32();
    std::uint32_t r = w & 0xFF, g = (w >> 8) & 0xFF, b = (w >> 16) & 0xFF;
    const std::uint32_t a = w >> 24;
    if (a == 0) {
        r = g = b = 0;
    } else {
        r = r * 255 / a, g = g * 255 / a, b = b * 255 / a;
    }
    return {float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, float(a) / 255.0f,
            ColorSpace::linear_rgb};
}

void fillAll(ColorBatch& out, const FloatColor& c) {
    for (int i = 0; i < 16; ++i) {
        out.planes[0][i] = c.c0;
        out.planes[1][i] = c.c1;
        out.planes[2][i] = c.c2;
        out.planes[3][i] = c.alpha;
    }
}

}  // namespace

float orderedNoise(std::int32_t x, std::int32_t y) {
    const std::uint32_t X = std::uint32_t(x), D = std::uint32_t(x ^ y);
    // Interleaving the bits of x ^ y and x gives the 8 × 8 Bayer index 0..63. Only the low three
    // bits of each count, so the tile repeats every 8 pixels; for (1, 0) the index is 32 + 16 =
    // 48.
    const std::uint32_t v = 32 * (D & 1) + 16 * (X & 1) + 8 * ((D >> 1) & 1) + 4 * ((X >> 1) & 1) +
                            2 * ((D >> 2) & 1) + ((X >> 2) & 1);
    // Maps index v to (v − 31.5) / 64, which lies within ±0.4921875.
    return float(v) * 0.015625f - 0.4921875f;
}

float blueNoise(std::int32_t x, std::int32_t y) {
    const std::uint32_t v = kBlueNoiseTable[(std::uint32_t(x) & 63) * 64 + (std::uint32_t(y) & 63)];
    // Maps table value v to (v − 2047.5) / 4096.
    return float(v) * 0.000244140625f - 0.4998779296875f;
}

void Dither::sampleSpan(ColorBatch& out, std::int32_t x, std::int32_t y, int count) const {
    switch (source.kind) {
    case DitherSource::Kind::pixel: fillAll(out, pixelColor(source.pixel)); break;
    case DitherSource::Kind::color_value: fillAll(out, source.color.toFloatColor().toLinear()); break;
    default: {
        FloatColor from[16], to[16];
        float weights[16];
        source.gradient->stopLanes(x, y, count, from, to, weights);
        out = interpolateColors(std::uint8_t(source.gradient->method.space),
                                std::uint8_t(source.gradient->method.hue), from, to, weights);
        break;
    }
    }
    if (type == DitherType::none) return;
    // One level of a depth-bit channel: 1/255 at depth 8 and 1 at depth 1.
    const float step = 1.0f / float((1u << depth) - 1u);
    for (int i = 0; i < 16; ++i) {
        // Coordinates wrap like the two's-complement values they are.
        const std::int32_t X = std::int32_t(std::uint32_t(x) + std::uint32_t(i));
        // Lane i reads the noise of pixel (x + i, y) for every lane, whatever count is.
        const float n = type == DitherType::ordered ? orderedNoise(X, y) : blueNoise(X, y);
        for (int c = 0; c < 4; ++c)
            out.planes[c][i] = std::fmax(std::fmin(out.planes[c][i] + n * step, 1.0f), 0.0f);
    }
}

ColorBatch Dither::sampleBlock(std::int32_t x, std::int32_t y) const {
    ColorBatch out;
    sampleSpan(out, x, y, 16);
    return out;
}

}  // namespace vessa::raster
