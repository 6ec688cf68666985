/*
 * Converts colours between 8-bit sRGB and CIELAB, and uses that to fill entries 16 to 255 of a
 * 256-colour palette. generateExtendedPalette copies the configured colours and converts the
 * background, foreground and base colours 1 to 6 to Lab. It then interpolates the 6×6×6 cube and
 * the 24-step grey ramp between them, and converts each result back to sRGB, skipping entries the
 * user set.
 */
#include "config/extended_palette.h"

#include <algorithm>
#include <cmath>

#include "color/color_space.h"

namespace vessa {

namespace {

// The CIELAB companding function: a cube root above the threshold and a straight line below it,
// with the two pieces meeting at the threshold.
float labF(float t) {
    return t > 0.008856f ? std::cbrt(t) : 7.787f * t + 0.13793103f;
}

float labFInverse(float v) {
    const float cube = v * v * v;
    // Tests the cube of v rather than v itself, so the inverse switches pieces at the same point
    // labF does.
    return cube > 0.008856f ? cube : (v - 0.13793103f) / 7.787f;
}

std::uint8_t toByte(float c) {
    c = std::clamp(c, 0.0f, 1.0f);
    // Adding 0.5 before truncation rounds to nearest: 0.5 gives 127.5 + 0.5, which is 128.
    return static_cast<std::uint8_t>(c * 255.0f + 0.5f);
}

LabColor lerp(LabColor p, LabColor q, float t) {
    return {p.l + (q.l - p.l) * t, p.a + (q.a - p.a) * t, p.b + (q.b - p.b) * t};
}

}  // namespace

LabColor srgbToLab(Rgb color) {
    const float r = srgbToLinear(static_cast<float>(color.r) / 255.0f);
    const float g = srgbToLinear(static_cast<float>(color.g) / 255.0f);
    const float b = srgbToLinear(static_cast<float>(color.b) / 255.0f);
    // The sRGB-to-XYZ matrix for D65, with X and Z divided by the white point so that white gives
    // 1 in all three.
    const float x = (0.4124564f * r + 0.3575761f * g + 0.1804375f * b) / 0.95047f;
    const float y = 0.2126729f * r + 0.7151522f * g + 0.0721750f * b;
    const float z = (0.0193339f * r + 0.1191920f * g + 0.9503041f * b) / 1.08883f;
    const float fx = labF(x);
    const float fy = labF(y);
    const float fz = labF(z);
    return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

Rgb labToSrgb(LabColor color) {
    // Undoes srgbToLab step by step. For colours outside the sRGB gamut, the XYZ-to-linear-RGB
    // matrix can give values outside 0 to 1, which toByte clamps.
    const float fy = (color.l + 16.0f) / 116.0f;
    const float fx = fy + color.a / 500.0f;
    const float fz = fy - color.b / 200.0f;
    const float x = 0.95047f * labFInverse(fx);
    const float y = labFInverse(fy);
    const float z = 1.08883f * labFInverse(fz);
    const float r = 3.2404542f * x - 1.5371385f * y - 0.4985314f * z;
    const float g = -0.9692660f * x + 1.8760108f * y + 0.0415560f * z;
    const float b = 0.0556434f * x - 0.2040259f * y + 1.0572252f * z;
    return {toByte(linearToSrgb(r)), toByte(linearToSrgb(g)), toByte(linearToSrgb(b))};
}

void generateExtendedPalette(const ExtendedPaletteInput& input, std::array<Rgb, 256>& out) {
    const Palette& palette = input.palette;
    out = palette.colors;
    // userSet holds bits in 64-bit words, so any nonzero word means at least one entry was set.
    const bool anySet = std::any_of(palette.userSet.begin(), palette.userSet.end(),
                                    [](std::uint64_t bits) { return bits != 0; });
    if (!input.generate || !anySet) return;

    const LabColor background = srgbToLab(input.background);
    const LabColor foreground = srgbToLab(input.foreground);
    // base[0] stays unused, so base[i] lines up with palette entry i.
    std::array<LabColor, 7> base{};
    for (std::size_t i = 1; i <= 6; ++i) base[i] = srgbToLab(palette.colors[i]);
    // Without harmony the cube runs from the darker to the lighter of the two.
    LabColor first = background;
    LabColor last = foreground;
    if (foreground.l < background.l && !input.harmonious) std::swap(first, last);

    // Only indices 16 to 255 are stored, so entries 0 to 15 keep their copied colours.
    auto store = [&](std::size_t index, LabColor color) {
        if (!palette.isUserSet(static_cast<std::uint8_t>(index))) out[index] = labToSrgb(color);
    };
    // Interpolates along r between four pairs, then along g between two, then along b. Corner
    // r=g=b=0 (entry 16) is first and r=g=b=5 (entry 231) is last. The other six corners are base
    // colours; for example, r=5, g=0, b=0 is entry 16 + 180 = 196, which is base[1].
    for (int r = 0; r < 6; ++r) {
        const float tr = static_cast<float>(r) / 5.0f;
        const LabColor p0 = lerp(first, base[1], tr);
        const LabColor p1 = lerp(base[2], base[3], tr);
        const LabColor p2 = lerp(base[4], base[5], tr);
        const LabColor p3 = lerp(base[6], last, tr);
        for (int g = 0; g < 6; ++g) {
            const float tg = static_cast<float>(g) / 5.0f;
            const LabColor q0 = lerp(p0, p1, tg);
            const LabColor q1 = lerp(p2, p3, tg);
            for (int b = 0; b < 6; ++b) {
                const float tb = static_cast<float>(b) / 5.0f;
                store(static_cast<std::size_t>(16 + 36 * r + 6 * g + b), lerp(q0, q1, tb));
            }
        }
    }
    // i runs from 1 to 24 over 25 steps, so the ramp never reaches either end. Entry 232 sits 1/25
    // of the way from first to last, and entry 255 sits 24/25 of the way.
    for (int i = 1; i <= 24; ++i) store(static_cast<std::size_t>(231 + i), lerp(first, last, static_cast<float>(i) / 25.0f));
}

}  // namespace vessa
