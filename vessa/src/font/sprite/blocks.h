#pragma once

#include <cstdint>

#include "font/sprite/canvas.h"

namespace vessa::font {

// Block elements and shades (U+2580 to U+259F), drawn over the whole width × height box; never fails.
Error drawBlock(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                const CellMetrics& metrics);

}  // namespace vessa::font
