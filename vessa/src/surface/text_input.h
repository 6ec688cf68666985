#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "os/errors.h"
#include "renderer/render_state.h"

namespace vessa {

struct SurfaceSize;

// A composition as the renderer draws it: each code point with its cell width, zero-width ones left out.
// InvalidUtf8 when the text is not UTF-8.
std::expected<std::vector<FrameInput::PreeditCodepoint>, Error> preeditEntries(std::string_view text);

// The candidate window's rectangle from the cursor cell, the composition's width in cells and the scale.
struct ImeRectangle {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};
ImeRectangle imeRectangle(const SurfaceSize& size, std::uint32_t col, std::uint32_t row, std::uint32_t preeditCells,
                          double scaleX, double scaleY);

}  // namespace vessa
