#pragma once

#include <cstdint>

#include "font/sprite/canvas.h"

namespace vessa::font {

// The draw function of a powerline shape (U+E0B0 to U+E0BF, U+E0D2, U+E0D4), else nullptr. Solid
// shapes fill the sprite box; the left-pointing ones are the right-pointing ones mirrored.
DrawFunction powerlineDrawFunction(std::uint32_t codepoint);

}  // namespace vessa::font
