#pragma once

#include <cstdint>

#include "font/sprite/canvas.h"

namespace vessa::font {

// Braille patterns (U+2800 to U+28FF) in the sprite box, on a whole-pixel grid; never fails.
Error drawBraille(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                  const CellMetrics& metrics);

// The braille grid of a box.
struct BrailleLayout {
    std::uint32_t dot, x_gap, y_gap, x_margin, y_margin;
};
BrailleLayout brailleLayout(std::uint32_t width, std::uint32_t height);

// Corner triangles in one cell: filled U+25E2 to U+25E5 (the fill's error), outlined U+25F8 to
// U+25FA and U+25FF (the stroke's error).
Error drawFilledTriangle(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width,
                         std::uint32_t height, const CellMetrics& metrics);
Error drawOutlinedTriangle(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width,
                           std::uint32_t height, const CellMetrics& metrics);
Error drawOutlinedLowerRightTriangle(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width,
                                     std::uint32_t height, const CellMetrics& metrics);

}  // namespace vessa::font
