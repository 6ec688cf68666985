#pragma once

#include <array>

#include "config/color_values.h"
#include "color/rgb.h"

namespace vessa {

// A CIELAB colour (D65 white).
struct LabColor {
    float l = 0;
    float a = 0;
    float b = 0;
};

LabColor srgbToLab(Rgb color);
// Channels outside the sRGB range are clamped.
Rgb labToSrgb(LabColor color);

struct ExtendedPaletteInput {
    const Palette& palette;
    Rgb background;
    Rgb foreground;
    bool generate = false;
    bool harmonious = false;
};

// Entries 16 to 255 (the colour cube and the grey ramp) interpolated in CIELAB between the
// background, the foreground and base colours 1 to 6; entries the user set keep their colour.
// Without `generate`, or when the user set no entry, the configured palette as it is. Allocates
// nothing.
void generateExtendedPalette(const ExtendedPaletteInput& input, std::array<Rgb, 256>& out);

}  // namespace vessa
