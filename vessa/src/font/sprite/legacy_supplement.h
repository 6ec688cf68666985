#pragma once

#include <array>
#include <cstdint>

#include "font/sprite/canvas.h"

namespace vessa::font {

// Characters of Symbols for Legacy Computing Supplement. Only the large circle pieces and the half
// ellipses report errors (those of their strokes); the rest never fail.

// Box-drawing corner pieces U+1CC1B to U+1CC1E.
Error drawCornerPiece(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                      const CellMetrics& metrics);
// Separated quadrants U+1CC21 to U+1CC2F, in the sprite box.
Error drawSeparatedQuadrant(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width,
                            std::uint32_t height, const CellMetrics& metrics);
// Pieces of a large circle over four by four cells, U+1CC30 to U+1CC3F, in the sprite box.
Error drawLargeCirclePiece(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width,
                           std::uint32_t height, const CellMetrics& metrics);
// Octants U+1CD00 to U+1CDE5: two columns by four rows.
Error drawOctant(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                 const CellMetrics& metrics);
// Paired half circles: left and right U+1CE00, top and bottom U+1CE01.
Error drawLeftAndRightHalfCircles(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width,
                                  std::uint32_t height, const CellMetrics& metrics);
Error drawUpperAndLowerHalfCircles(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width,
                                   std::uint32_t height, const CellMetrics& metrics);
// Half ellipses U+1CE0B (left half) and U+1CE0C (right half), in the sprite box.
Error drawLeftHalfEllipse(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width,
                          std::uint32_t height, const CellMetrics& metrics);
Error drawRightHalfEllipse(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width,
                           std::uint32_t height, const CellMetrics& metrics);
// A vertical line with an edge piece, U+1CE16 to U+1CE19.
Error drawVerticalLineWithEdgePiece(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width,
                                    std::uint32_t height, const CellMetrics& metrics);
// Separated sextants U+1CE51 to U+1CE8F, in the sprite box.
Error drawSeparatedSextant(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width,
                           std::uint32_t height, const CellMetrics& metrics);
// Sixteenth and edge blocks U+1CE90 to U+1CEAF, in quarters of the cell.
Error drawSixteenthBlock(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width,
                         std::uint32_t height, const CellMetrics& metrics);

// The eight-bit octant patterns in code point order (bit 2r + c: row r, column c): all patterns but
// the 26 that other characters already show (blocks, quadrants, sextant-like halves).
extern const std::array<std::uint8_t, 230> kOctantPatterns;

// One quarter of an ellipse whose bounding box is (0, 0) to (2·rx·W, 2·ry·H), seen from the cell
// (fx, fy) cells away from the box's top-left cell.
enum class Quarter : std::uint8_t { upper_left, upper_right, lower_left, lower_right };
struct QuarterEllipse {
    Quarter quarter;
    double fx, fy, rx, ry;
};
// The quarter a large circle piece strokes.
QuarterEllipse largeCirclePiece(std::uint32_t codepoint);
// The two quarters a half ellipse strokes, in order: U+1CE0B the left half of an ellipse centred on
// the right-edge midpoint, U+1CE0C its mirror image.
std::array<QuarterEllipse, 2> halfEllipseQuarters(std::uint32_t codepoint);
// The stroked curve, as a move and a cubic curve in canvas coordinates, inset by half the thickness t
// so that the stroke stays inside the ellipse's box.
HandPath quarterEllipsePath(const SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                            std::uint32_t t, const QuarterEllipse& quarter);
// Clips the canvas to the cell and strokes the quarter; the stroke's error.
Error strokeQuarterEllipse(SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height, std::uint32_t t,
                           const QuarterEllipse& quarter);

}  // namespace vessa::font
