#pragma once

#include <cstdint>

#include "font/sprite/canvas.h"

namespace vessa::font {

enum class BoxLineStyle : std::uint8_t { none = 0, light = 1, heavy = 2, double_ = 3 };

// Four arms from the cell centre to the edges, two bits each from the least significant: up, right,
// down, left.
struct BoxLines {
    std::uint8_t bits = 0;

    static constexpr BoxLines of(BoxLineStyle up, BoxLineStyle right, BoxLineStyle down, BoxLineStyle left) {
        return {std::uint8_t(unsigned(up) | unsigned(right) << 2 | unsigned(down) << 4 | unsigned(left) << 6)};
    }
    constexpr BoxLineStyle up() const { return BoxLineStyle(bits & 3); }
    constexpr BoxLineStyle right() const { return BoxLineStyle(bits >> 2 & 3); }
    constexpr BoxLineStyle down() const { return BoxLineStyle(bits >> 4 & 3); }
    constexpr BoxLineStyle left() const { return BoxLineStyle(bits >> 6 & 3); }
};

// The box-drawing block (U+2500 to U+257F), drawn in one cell of the metrics. Only the rounded
// corners report an error (that of their stroke).
Error drawBoxDrawing(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                     const CellMetrics& metrics);

// The operations other families share.
void drawBoxLines(const CellMetrics& metrics, SpriteCanvas& canvas, BoxLines lines);
// The rounded corners ╭ ╮ ╯ ╰ (U+256D to U+2570).
enum class BoxArc : std::uint8_t { down_right, down_left, up_left, up_right };
Error drawBoxArc(const CellMetrics& metrics, SpriteCanvas& canvas, BoxArc corner);
// The diagonals run a half pixel past the corners so that those of adjacent cells join; a failed
// stroke draws nothing.
void drawDiagonalUpperLeftToLowerRight(const CellMetrics& metrics, SpriteCanvas& canvas);
void drawDiagonalUpperRightToLowerLeft(const CellMetrics& metrics, SpriteCanvas& canvas);

}  // namespace vessa::font
