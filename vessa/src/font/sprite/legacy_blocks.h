#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "font/sprite/canvas.h"

namespace vessa::font {

// The filled shapes of Symbols for Legacy Computing, drawn in one cell of the metrics. The polygon
// families return the error of their fill; the rectangle families never fail.

// Sextants U+1FB00 to U+1FB3B: two columns by three rows.
Error drawSextant(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                  const CellMetrics& metrics);
// Smooth mosaic wedges U+1FB3C to U+1FB67: polygons over ten points on the cell's border.
Error drawWedge(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                const CellMetrics& metrics);
// Triangular blocks U+1FB68 to U+1FB6F: a triangle to the rounded cell centre, the first four inverted.
Error drawTriangularBlock(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width,
                          std::uint32_t height, const CellMetrics& metrics);
// Vertical one-eighth blocks U+1FB70 to U+1FB75 and horizontal ones U+1FB76 to U+1FB7B.
Error drawVerticalEighth(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width,
                         std::uint32_t height, const CellMetrics& metrics);
Error drawHorizontalEighth(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width,
                           std::uint32_t height, const CellMetrics& metrics);
// Edge, fractional and shade blocks U+1FB7C to U+1FB97.
Error drawEdgeBlock(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                    const CellMetrics& metrics);
// Triangular halves U+1FB9A, U+1FB9B and triangular medium shades U+1FB9C to U+1FB9F.
Error drawTriangularHalf(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width,
                         std::uint32_t height, const CellMetrics& metrics);
// Left two thirds U+1FBCE and left one third U+1FBCF.
Error drawLeftTwoThirds(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                        const CellMetrics& metrics);
Error drawLeftOneThird(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                       const CellMetrics& metrics);

// The six-bit pattern of a sextant (bit 0 top left, bit 1 top right, then the middle and the bottom
// rows); the empty, left-column, right-column and full patterns have other characters.
std::uint8_t sextantPattern(std::uint32_t codepoint);

// The corners of a wedge's polygon, in cell pixels and in filling order (exact, not rounded).
struct WedgeCorner {
    double x, y;
};
struct WedgeCorners {
    std::array<WedgeCorner, 5> points{};
    std::size_t count = 0;
};
WedgeCorners wedgeCorners(std::uint32_t codepoint, std::uint32_t w, std::uint32_t h);

}  // namespace vessa::font
