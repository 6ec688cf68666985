#pragma once

#include <cstdint>
#include <optional>

#include "font/cell_metrics.h"
#include "terminal/glyph_constraint.h"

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

// The constraint record is the terminal's (its glyph registry stores one per registered glyph).
using GlyphConstraint = vessa::GlyphConstraint;

// The box to draw a glyph with natural box `glyph` in, when `constraint_width` cells are allowed here. Pure.
GlyphBox placement(const GlyphConstraint& constraint, const GlyphBox& glyph, const CellMetrics& metrics,
                   std::uint8_t constraint_width);

// Whether the constraint changes the glyph at all.
inline bool changesPlacement(const GlyphConstraint& c) {
    return c.size != GlyphConstraint::Size::None || c.alignVertical != GlyphConstraint::Align::None ||
           c.alignHorizontal != GlyphConstraint::Align::None;
}

// Every colour glyph is fitted this way, whatever constraint the caller asked for.
inline constexpr GlyphConstraint kEmojiConstraint{
    .padTop = 0.0,
    .padLeft = 0.025,
    .padRight = 0.025,
    .padBottom = 0.0,
    .maxXyRatio = std::nullopt,
    .size = GlyphConstraint::Size::Fit,
    .alignVertical = GlyphConstraint::Align::Center,
    .alignHorizontal = GlyphConstraint::Align::Center,
    .maxConstraintWidth = 2,
    .height = GlyphConstraint::Height::Cell,
};

}  // namespace vessa::font
