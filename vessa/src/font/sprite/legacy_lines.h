#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "font/sprite/canvas.h"

namespace vessa::font {

// The stroked characters of Symbols for Legacy Computing, drawn in one cell of the metrics with the
// light box-drawing thickness. None of them fails: a failed stroke or fill leaves what it had drawn,
// and an inverted glyph is still inverted.

// Diagonal fills U+1FB98 (upper left to lower right) and U+1FB99 (upper right to lower left).
Error drawUpperLeftToLowerRightFill(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width,
                                    std::uint32_t height, const CellMetrics& metrics);
Error drawUpperRightToLowerLeftFill(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width,
                                    std::uint32_t height, const CellMetrics& metrics);
// Light diagonals between the edge midpoints, U+1FBA0 to U+1FBAE.
Error drawLightDiagonal(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                        const CellMetrics& metrics);
// U+1FBAF: light horizontal with heavy vertical.
Error drawLightHorizontalHeavyVertical(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width,
                                       std::uint32_t height, const CellMetrics& metrics);
// The negative (inverted) diagonals: the cross U+1FBBD, middle right to lower centre U+1FBBE and the
// diamond U+1FBBF.
Error drawNegativeDiagonalCross(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width,
                                std::uint32_t height, const CellMetrics& metrics);
Error drawNegativeMiddleRightToLowerCentre(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width,
                                           std::uint32_t height, const CellMetrics& metrics);
Error drawNegativeDiamond(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width,
                          std::uint32_t height, const CellMetrics& metrics);
// Box-drawing diagonals through the corners, edge midpoints and centre, U+1FBD0 to U+1FBDF.
Error drawBoxDiagonal(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                      const CellMetrics& metrics);
// Half and quarter circles and the centred quarter blocks, U+1FBE0 to U+1FBEF.
Error drawCircleOrCentredQuarter(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width,
                                 std::uint32_t height, const CellMetrics& metrics);

// A segment stroked on its own, from (x0, y0) to (x1, y1) in cell pixels.
struct Segment {
    double x0, y0, x1, y1;
};
// The few segments of one line glyph, in stroking order.
struct Segments {
    std::array<Segment, 4> items{};
    std::size_t count = 0;
};
Segments lightDiagonalSegments(std::uint32_t codepoint, std::uint32_t w, std::uint32_t h);
Segments boxDiagonalSegments(std::uint32_t codepoint, std::uint32_t w, std::uint32_t h);

// The parallel lines of a diagonal fill: 2g + 1 of them with g = w ÷ 2t, none when g is 0.
std::uint32_t diagonalFillLineCount(const CellMetrics& metrics);
Segment diagonalFillLine(std::uint32_t codepoint, const CellMetrics& metrics, std::uint32_t index);

// A circle about (cx, cy), in cell pixels.
struct Circle {
    double cx, cy, radius;
};
enum class EdgeMidpoint : std::uint8_t { left, right, top, bottom };
// The stroked circle about an edge midpoint: radius min(w, h)/2 − t/2, so that its outer side touches
// the cell's narrow sides.
Circle edgeCircle(const CellMetrics& metrics, EdgeMidpoint centre);
// Clips the canvas to the cell and strokes the edge circle; the first error of the arc or the stroke.
Error strokeEdgeCircle(const CellMetrics& metrics, SpriteCanvas& canvas, EdgeMidpoint centre);
// The filled circle of U+1FBE8 to U+1FBEF: radius min(w, h)/2 about an edge midpoint or a corner.
Circle filledCircle(std::uint32_t codepoint, const CellMetrics& metrics);

}  // namespace vessa::font
