#pragma once
// How a glyph is scaled and aligned inside its cell or cells. The record lives here, below the
// font system, because the terminal's glyph registry stores one per registered glyph; the font
// system computes the placement from it.

#include <cstdint>
#include <optional>

namespace vessa {

struct GlyphConstraint {
    enum class Size : std::uint8_t { None = 0, Shrink = 1, Fit = 2, FitCapped = 3, Stretch = 4 };
    enum class Align : std::uint8_t { None = 0, Start = 1, End = 2, Center = 3, CenterFirstCell = 4 };
    enum class Height : std::uint8_t { Cell = 0, Icon = 1 };

    // Paddings: top and bottom as fractions of the face height, left and right of its width.
    double padTop = 0;
    double padLeft = 0;
    double padRight = 0;
    double padBottom = 0;
    // The glyph's box inside the group of glyphs that are scaled as one picture.
    double relativeWidth = 1;
    double relativeHeight = 1;
    double relativeX = 0;
    double relativeY = 0;
    // Upper bound of width / height after scaling.
    std::optional<double> maxXyRatio;
    Size size = Size::None;
    Align alignVertical = Align::None;
    Align alignHorizontal = Align::None;
    // The most cells the glyph may use: 1 or 2.
    std::uint8_t maxConstraintWidth = 2;
    Height height = Height::Cell;

    bool operator==(const GlyphConstraint&) const = default;
};

}  // namespace vessa
