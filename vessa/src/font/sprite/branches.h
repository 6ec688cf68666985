#pragma once

#include <cstdint>

#include "font/sprite/canvas.h"

namespace vessa::font {

// Branch-drawing symbols of version-control graphs (U+F5D0 to U+F60D), in one cell of the metrics on
// the box-drawing centre bands. Returns the error of the first rounded corner that failed; nodes and
// lines never fail.
Error drawBranch(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                 const CellMetrics& metrics);

}  // namespace vessa::font
