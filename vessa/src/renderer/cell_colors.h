#pragma once

#include <array>
#include <optional>
#include <span>

#include "config/color_values.h"
#include "screen/cell.h"
#include "color/rgb.h"
#include "screen/style.h"

namespace vessa {

// The text colour of a style: its own colour or the default, with the bold rules of `bold-color`.
Rgb foregroundColor(const Style& style, const std::array<Rgb, 256>& palette, Rgb defaultForeground,
                    const std::optional<BoldColor>& boldColor);

// The background of a cell: a background-only cell's own colour, else its style's; none when neither
// has one.
std::optional<Rgb> backgroundColor(Cell cell, StyleColor styleBackground, const std::array<Rgb, 256>& palette);

// Whether a row's colours may bleed into the window padding beside it: not for a prompt row, nor
// when any cell shows the default background or holds a powerline separator.
bool rowExtendsPadding(Row row, std::span<const Cell> cells, std::span<const Style> styles, Rgb defaultBackground,
                       const std::array<Rgb, 256>& palette);

}  // namespace vessa
