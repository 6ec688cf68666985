#pragma once

#include <cstdint>
#include <optional>

#include "font/cell_metrics.h"

namespace vessa::font {

// A glyph's box in cell space, in pixels: x to the right from the left edge of the first cell, y upwards from
// the bottom edge of the cell; (x, y) is the bottom-left corner.
struct GlyphBox {
    double width = 0.0;
    double height = 0.0;
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const GlyphBox&, const GlyphBox&) = default;
};

// How a glyph whose natural size has nothing to do with the cell (icons, symbols, emoji) is scaled and aligned
// in one cell or, when it may spill over, in two. Paddings are fractions of the face box; the relative fields
// place the glyph inside a group of glyphs that is scaled as one picture (with the defaults, the glyph itself).
struct GlyphConstraint {
    enum class Size : std::uint8_t { none = 0, shrink = 1, fit = 2, fit_capped = 3, stretch = 4 };
    // Values above center_first_cell act like it.
    enum class Align : std::uint8_t { none = 0, start = 1, end = 2, center = 3, center_first_cell = 4 };
    enum class Height : std::uint8_t { cell = 0, icon = 1 };

    double pad_top = 0.0;
    double pad_left = 0.0;
    double pad_right = 0.0;
    double pad_bottom = 0.0;
    double relative_width = 1.0;
    double relative_height = 1.0;
    double relative_x = 0.0;
    double relative_y = 0.0;
    std::optional<double> max_xy_ratio;
    Size size = Size::none;
    Align align_vertical = Align::none;
    Align align_horizontal = Align::none;
    std::uint8_t max_constraint_width = 2;
    Height height = Height::cell;

    // The box to draw a glyph with natural box `glyph` in, when `constraint_width` cells are allowed here. Pure.
    GlyphBox placement(const GlyphBox& glyph, const CellMetrics& metrics, std::uint8_t constraint_width) const;

    // Whether the constraint changes the glyph at all.
    bool doesAnything() const {
        return size != Size::none || align_vertical != Align::none || align_horizontal != Align::none;
    }

    friend bool operator==(const GlyphConstraint&, const GlyphConstraint&) = default;
};

// Every colour glyph is fitted this way, whatever constraint the caller asked for.
inline constexpr GlyphConstraint kEmojiConstraint{
    .pad_top = 0.0,
    .pad_left = 0.025,
    .pad_right = 0.025,
    .pad_bottom = 0.0,
    .size = GlyphConstraint::Size::fit,
    .align_vertical = GlyphConstraint::Align::center,
    .align_horizontal = GlyphConstraint::Align::center,
    .max_constraint_width = 2,
    .height = GlyphConstraint::Height::cell,
};

}  // namespace vessa::font
