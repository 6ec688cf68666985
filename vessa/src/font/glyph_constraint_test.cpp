/*
 * Tests placement with table rows whose expected boxes are worked out by hand from two cell
 * layouts, a tall 10 by 20 face and a nearly square 19 by 20 face. Small builders produce
 * constraints for each size mode, alignment, icon height and ratio bound, and each result is
 * checked field by field within 1e-9.
 */
#include "font/glyph_constraint.h"

#include <gtest/gtest.h>

#include <string>

namespace vessa::font {
namespace {

using Size = GlyphConstraint::Size;
using Align = GlyphConstraint::Align;
using Height = GlyphConstraint::Height;

// A 10 × 20 face box filling a 10-pixel cell, with icon heights that differ from it and from each other.
CellMetrics tallCell() {
    CellMetrics m;
    m.cell_width = 10;
    m.cell_height = 20;
    m.face_width = 10.0;
    m.face_height = 20.0;
    m.face_y = 0.0;
    // Both icon heights stay below the face height of 20, so rows show which of them was used.
    m.icon_height = 16.0;
    m.icon_height_single = 12.0;
    return m;
}

// A face nearly as wide as high, where stretching over two cells would smear the glyph.
CellMetrics squareCell() {
    CellMetrics m = tallCell();
    // 19 is above 0.9 times 20, which triggers the one-cell rule for stretch.
    m.cell_width = 19;
    m.face_width = 19.0;
    return m;
}

// Alignment defaults to None on both axes so each row sets only what it tests.
GlyphConstraint with(Size size, Align vertical = Align::None, Align horizontal = Align::None) {
    GlyphConstraint c;
    c.size = size;
    c.alignVertical = vertical;
    c.alignHorizontal = horizontal;
    return c;
}

struct PlacementCase {
    std::string name;
    GlyphConstraint constraint;
    CellMetrics metrics;
    std::uint8_t constraint_width;
    GlyphBox glyph;
    GlyphBox expected;
};

GlyphConstraint ratioOne() {
    GlyphConstraint c = with(Size::Fit);
    // With a ratio of 1 a wide glyph is narrowed until its width equals its height.
    c.maxXyRatio = 1.0;
    return c;
}

GlyphConstraint iconHeight(Align horizontal) {
    GlyphConstraint c = with(Size::Fit, Align::Center, horizontal);
    // Icon height makes vertical fit use icon_height or icon_height_single instead of the face
    // height.
    c.height = Height::Icon;
    return c;
}

// The glyph is the right half of a group twice its width, which tests mapping back into the group.
GlyphConstraint rightHalfOfGroup() {
    GlyphConstraint c = with(Size::Fit, Align::Center, Align::Center);
    c.relativeWidth = 0.5;
    c.relativeX = 0.5;
    return c;
}

GlyphConstraint alignedAbove(std::uint8_t value) {
    GlyphConstraint c = iconHeight(Align::None);
    // Casts a raw value past the named alignments, exercising the collapse to CenterFirstCell.
    c.alignHorizontal = static_cast<Align>(value);
    return c;
}

TEST(GlyphConstraintTest, PlacesTheBoxAsTheRulesSay) {
    // Emoji row: fit is 10 times 0.95 over 20, giving 9.5, centred to x 0.25 and y (20 - 9.5) / 2
    // = 5.25.
    const PlacementCase cases[] = {
        {"default keeps the box", {}, tallCell(), 2, {5, 7, 1, 2}, {5, 7, 1, 2}},
        {"no size, centred vertically only", with(Size::None, Align::Center), tallCell(), 1, {4, 6, 1, 3}, {4, 6, 1, 7}},
        {"emoji in one cell", kEmojiConstraint, tallCell(), 1, {20, 20, 0, 0}, {9.5, 9.5, 0.25, 5.25}},
        {"fit_capped grows only to its one-cell fit", with(Size::FitCapped), tallCell(), 2, {8, 8, 0, 0},
         {10, 10, 0, 0}},
        {"fit_capped never shrinks for the cap", with(Size::FitCapped), tallCell(), 2, {12, 12, 0, 0},
         {12, 12, 0, 0}},
        {"fit_capped shrinks to the two-cell fit", with(Size::FitCapped), tallCell(), 2, {30, 10, 0, 0},
         {20, 20.0 / 3.0, 0, 5.0 - 10.0 / 3.0}},
        {"fit_capped in one cell is fit", with(Size::FitCapped), tallCell(), 1, {5, 5, 0, 0}, {10, 10, 0, 0}},
        {"stretch in a square face uses one cell", with(Size::Stretch), squareCell(), 2, {10, 10, 0, 0},
         {19, 20, 0, 0}},
        {"stretch in a tall face uses both cells", with(Size::Stretch), tallCell(), 2, {10, 10, 0, 0}, {20, 20, 0, 0}},
        {"ratio bound squares a wide glyph", ratioOne(), tallCell(), 1, {20, 10, 0, 0}, {5, 5, 5, 2.5}},
        {"shrink never enlarges", with(Size::Shrink), tallCell(), 1, {4, 4, 1, 1}, {4, 4, 1, 1}},
        {"shrink makes a wide glyph fit", with(Size::Shrink), tallCell(), 1, {40, 10, 0, 0}, {10, 2.5, 0, 3.75}},
        {"no size, aligned to end and start", with(Size::None, Align::Start, Align::End), tallCell(), 1,
         {4, 6, 1, 3}, {4, 6, 6, 0}},
        {"icon height of one cell", iconHeight(Align::Center), tallCell(), 1, {5, 10, 0, 0}, {6, 12, 2, 4}},
        {"icon height of two cells, centred over both", iconHeight(Align::Center), tallCell(), 2, {10, 20, 0, 0},
         {8, 16, 6, 2}},
        {"centred in the first cell only", iconHeight(Align::CenterFirstCell), tallCell(), 2, {10, 20, 0, 0},
         {8, 16, 1, 2}},
        {"alignment values above 4 act like 4", alignedAbove(7), tallCell(), 2, {10, 20, 0, 0}, {8, 16, 1, 2}},
        {"a glyph keeps its place in its group", rightHalfOfGroup(), tallCell(), 1, {5, 10, 5, 0}, {5, 10, 5, 5}},
    };
    // SCOPED_TRACE tags any failure with the row's name.
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        const GlyphBox got = placement(c.constraint, c.glyph, c.metrics, c.constraint_width);
        // Near rather than exact equality, since rows such as 20.0 / 3.0 are not exact in binary.
        EXPECT_NEAR(got.width, c.expected.width, 1e-9);
        EXPECT_NEAR(got.height, c.expected.height, 1e-9);
        EXPECT_NEAR(got.x, c.expected.x, 1e-9);
        EXPECT_NEAR(got.y, c.expected.y, 1e-9);
    }
}

// An alignment never places the group left of its padding, even when the group is wider than the room; with
// no size and no vertical alignment the height is left alone.
TEST(GlyphConstraintTest, OversizedGroupStaysRightOfThePadding) {
    // padLeft 0.1 of a 10-wide face puts the left padding at x 1.
    GlyphConstraint c = with(Size::None, Align::None, Align::Center);
    c.padLeft = 0.1;
    // Centring a 30-wide group in 10 gives (1 - 20) / 2 = -9.5, which is raised to 1; y keeps -3
    // because neither a size nor a vertical alignment applies.
    EXPECT_EQ(placement(c, {30, 30, -4, -3}, tallCell(), 1), (GlyphBox{30, 30, 1, -3}));
}

}  // namespace
}  // namespace vessa::font
