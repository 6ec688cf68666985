#pragma once

#include <cstdint>

#include "font/cell_metrics.h"
#include "font/sprite/canvas.h"

namespace vessa::font {

// The pseudo-face of the glyphs the library draws itself at the exact cell size.
struct SpriteFace {
    CellMetrics metrics;

    // The draw function of a code point, or nullptr when the fonts draw it. Pure.
    static DrawFunction drawFunction(std::uint32_t codepoint);
};

}  // namespace vessa::font
