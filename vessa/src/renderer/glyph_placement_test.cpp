/*
 * Checks the placement rules and what CellBuilder appends. Table-driven cases cover
 * constraintWidth against neighbour patterns and the symbol and graphics sets at their range
 * edges. Spot checks cover the order of the constraint lookup and whole entries. Through a real
 * test grid, it checks that glyphs and underline sprites land in the right row list with the
 * expected colour, atlas, flags and bearings.
 */
#include "renderer/glyph_placement.h"

#include <algorithm>
#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "font/font_collection.h"
#include "font/grid/grid_test_support.h"
#include "font/shaper/shaper.h"
#include "raster/allocator.h"

namespace vessa {
namespace {

using Size = GlyphConstraint::Size;
using Align = GlyphConstraint::Align;

// Narrow by default; in the cases, a wide cell is followed by a SpacerTail cell.
Cell text(std::uint32_t cp, Cell::Wide wide = Cell::Wide::Narrow) {
    Cell cell = Cell::ofCodepoint(cp);
    cell.setWide(wide);
    return cell;
}

TEST(GlyphPlacementTest, ConstraintWidths) {
    struct Case {
        const char* name;
        std::vector<Cell> cells;
        std::uint16_t x;
        std::uint8_t width;
    };
    const Case cases[] = {
        {"symbol before a space", {text(0xF001), text(' '), text('a')}, 0, 2},
        {"symbol before an empty cell", {text(0xF001), Cell{}, text('a')}, 0, 2},
        {"symbol before an en space", {text(0xF001), text(0x2002), text('a')}, 0, 2},
        {"symbol before a background cell", {text(0xF001), Cell::ofBgPalette(3), text('a')}, 0, 2},
        {"symbol before a letter", {text(0xF001), text('b'), text('a')}, 0, 1},
        {"symbol in the last column", {text('a'), text(' '), text(0xF001)}, 2, 1},
        {"symbol after a powerline separator", {text(0xE0B0), text(0xF001), text(' ')}, 1, 2},
        {"symbol after another symbol", {text(0xF002), text(0xF001), text(' ')}, 1, 1},
        {"letter before a space", {text('a'), text(' '), text(' ')}, 0, 1},
        {"wide character", {text(0x4E2D, Cell::Wide::Wide), text(0, Cell::Wide::SpacerTail), text('a')}, 0, 2},
        {"wide symbol in the last columns", {text('a'), text(0x1F600, Cell::Wide::Wide), text(0, Cell::Wide::SpacerTail)}, 1, 2},
    };
    // The case name is printed on failure, so a broken rule shows which neighbour pattern caused
    // it.
    for (const Case& c : cases) EXPECT_EQ(constraintWidth(c.cells, c.x), c.width) << c.name;
}

TEST(GlyphPlacementTest, SymbolAndGraphicsSets) {
    struct Case {
        std::uint32_t cp;
        bool symbol;
        bool graphics;
    };
    // The cases sit on range edges: 0x2200, 0x25A0, 0xE0D8, 0x1F650 and 0x10FFFE each lie one past
    // an inclusive end, and 0xE0B0 and 0xE0D7 belong to both sets.
    const Case cases[] = {
        {'A', false, false},     {0x2190, true, false},  {0x2200, false, false}, {0x2500, false, true},
        {0x259F, false, true},   {0x25A0, false, false}, {0x2600, true, false},  {0x27BF, true, false},
        {0xE0B0, true, true},    {0xE0D7, true, true},   {0xE0D8, true, false},  {0xF8FF, true, false},
        {0x1F600, true, false},  {0x1F650, false, false}, {0x1FB00, false, true}, {0x1CC00, false, true},
        {0xF0000, true, false},  {0x10FFFD, true, false}, {0x10FFFE, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isSymbolCodepoint(c.cp), c.symbol) << std::hex << c.cp;
        EXPECT_EQ(isGraphicsElement(c.cp), c.graphics) << std::hex << c.cp;
    }
}

TEST(GlyphPlacementTest, ConstraintTable) {
    // 0xF001 lies in the F000 to F381 icon range with no case of its own, so this is kIcon, kept
    // to compare the other icon code points against.
    const GlyphConstraint icon = glyphConstraintFor(0xF001);
    EXPECT_EQ(icon.size, Size::FitCapped);
    EXPECT_EQ(icon.alignVertical, Align::Center);
    EXPECT_EQ(icon.alignHorizontal, Align::CenterFirstCell);
    EXPECT_EQ(icon.height, GlyphConstraint::Height::Icon);
    EXPECT_EQ(icon.maxConstraintWidth, 2);

    EXPECT_EQ(glyphConstraintFor('A'), kNoConstraint);
    EXPECT_EQ(glyphConstraintFor(0x2600), kSymbolConstraint);
    EXPECT_EQ(kSymbolConstraint.size, Size::Shrink);
    // A gap in the powerline block has no entry: a symbol like any other.
    EXPECT_EQ(glyphConstraintFor(0xE0C9), kSymbolConstraint);
    // Icons whose only difference is their place in a design group take the icon entry.
    EXPECT_EQ(glyphConstraintFor(0xEA61), icon);
    // This gets the icon entry even though isSymbolCodepoint is false for it, because the
    // constrained ranges are checked first.
    EXPECT_EQ(glyphConstraintFor(0x23FB), icon);
    EXPECT_EQ(glyphConstraintFor(0xF1AF0), icon);
    // One past the last constrained range, but still in the F0000 symbol plane.
    EXPECT_EQ(glyphConstraintFor(0xF1AF1), kSymbolConstraint);

    // Fields left out here must equal what stretch fills in, so this passes only if
    // GlyphConstraint defaults to the relative box {1, 1, 0, 0} and Height::Cell.
    const GlyphConstraint e0b0{.padTop = -0.005, .padLeft = -0.03, .padRight = -0.03, .padBottom = -0.005,
                               .maxXyRatio = 0.7, .size = Size::Stretch, .alignVertical = Align::Center,
                               .alignHorizontal = Align::Start, .maxConstraintWidth = 1};
    EXPECT_EQ(glyphConstraintFor(0xE0B0), e0b0);
    const GlyphConstraint e0c4{.padTop = 0.015, .padLeft = 0.015, .padRight = 0.015, .padBottom = 0.015,
                               .maxXyRatio = 0.86, .size = Size::Stretch, .alignVertical = Align::Center,
                               .alignHorizontal = Align::Start, .maxConstraintWidth = 2};
    EXPECT_EQ(glyphConstraintFor(0xE0C4), e0c4);
    const GlyphConstraint ee06{.padTop = 0.015, .padLeft = 0.015, .padRight = 0.015, .padBottom = 0.015,
                               .relativeWidth = 0.705942, .relativeHeight = 0.223452, .relativeX = 0.147029,
                               .relativeY = 0.776548, .size = Size::Fit, .alignVertical = Align::Center,
                               .alignHorizontal = Align::CenterFirstCell, .maxConstraintWidth = 1};
    EXPECT_EQ(glyphConstraintFor(0xEE06), ee06);
    // alignVertical is left out because make was given Align::None, and relativeWidth and
    // relativeX because the entry uses 1 and 0; the comparison holds only if those are the
    // defaults.
    const GlyphConstraint f0dd{.relativeHeight = 0.427536, .relativeY = 0.00120773, .size = Size::FitCapped,
                               .alignHorizontal = Align::CenterFirstCell, .maxConstraintWidth = 2,
                               .height = GlyphConstraint::Height::Icon};
    EXPECT_EQ(glyphConstraintFor(0xF0DD), f0dd);
}

// Glyphs rendered by a real grid into the row's text list.
class AddGlyphTest : public ::testing::Test {
public:
    // The builder borrows the fixture's grid and the heap allocator, and its lists are sized
    // before any add, since addGlyph reaches them through at().
    AddGlyphTest() {
        builder.grid = grid.get();
        builder.allocator = &raster::heapAllocator();
        builder.metrics = grid->metrics;
        builder.lists.resize(10, 2);
    }

    // getIndex's result is unwrapped twice: the call must succeed and it must find a face.
    font::FontIndex indexOf(std::uint32_t cp) {
        auto index = grid->getIndex(cp, font::FontStyle::regular, std::nullopt);
        EXPECT_TRUE(index && *index);
        return **index;
    }
    std::uint32_t glyphOf(font::FontIndex index, std::uint32_t cp) {
        // A special index takes the code point itself as the glyph index.
        if (index.special()) return cp;
        auto face = grid->resolver.collection.getFace(index);
        EXPECT_TRUE(face.has_value());
        // 0 when the face has no glyph for the code point.
        return (*face)->font().glyphForCharacter(cp).value_or(0);
    }
    // Always draws in row 1, so the vertex lands in text[2], with a fixed colour and alpha that
    // the tests check.
    std::expected<void, Error> add(std::span<const Cell> cells, std::uint16_t x, font::ShapedCell shaped = {}) {
        const std::uint32_t cp = cells[x].codepoint();
        const font::FontIndex index = indexOf(cp);
        shaped.glyph_index = glyphOf(index, cp);
        return builder.addGlyph(x, 1, cells, shaped, index, Rgb{10, 20, 30}, 200);
    }

    font::testing_support::TestGrid grid;
    CellBuilder builder;
};

TEST_F(AddGlyphTest, LetterGoesToItsRowsListWithTheShaperOffsets) {
    const Cell cells[] = {text('a'), text('H'), text(' ')};
    // The last two ShapedCell values are the x and y shaper offsets, 3 and -2, as the bearing
    // differences below confirm.
    ASSERT_TRUE(add(cells, 1, font::ShapedCell{0, 0, 3, -2}).has_value());
    ASSERT_EQ(builder.lists.text[2].size(), 1u);
    const CellTextVertexIn vertex = builder.lists.text[2][0];
    EXPECT_EQ(vertex.grid_pos, (std::array<std::uint16_t, 2>{1, 1}));
    EXPECT_EQ(vertex.color, (std::array<std::uint8_t, 4>{10, 20, 30, 200}));
    EXPECT_EQ(vertex.bools, 0);
    EXPECT_EQ(vertex.atlas, ATLAS_GRAYSCALE);
    // A letter has a width, so unlike a space it yields a vertex.
    EXPECT_GT(vertex.glyph_size[0], 0u);

    // The same glyph without shaper offsets: the bearings differ by exactly them.
    ASSERT_TRUE(add(cells, 1).has_value());
    const CellTextVertexIn& plain = builder.lists.text[2][1];
    // Same glyph, so same atlas position; only the bearings carry the offsets.
    EXPECT_EQ(vertex.bearings[0] - plain.bearings[0], 3);
    EXPECT_EQ(vertex.bearings[1] - plain.bearings[1], -2);
    EXPECT_EQ(vertex.glyph_pos, plain.glyph_pos);
}

TEST_F(AddGlyphTest, GraphicsElementsSkipTheMinimumContrast) {
    // One code point from each graphics range: 0x2500 from the first, 0xE0B0 from the second and
    // 0x1FB00 from the third.
    for (std::uint32_t cp : {0x2500u, 0xE0B0u, 0x1FB00u}) {
        // Cleared each round, so index 0 holds this code point's vertex.
        builder.lists.text[2].clear();
        const Cell cells[] = {text(cp), text(' ')};
        ASSERT_TRUE(add(cells, 0).has_value()) << std::hex << cp;
        ASSERT_EQ(builder.lists.text[2].size(), 1u) << std::hex << cp;
        EXPECT_EQ(builder.lists.text[2][0].bools, NO_MIN_CONTRAST) << std::hex << cp;
    }
}

TEST_F(AddGlyphTest, BlankGlyphAddsNothing) {
    const Cell cells[] = {text(' '), text('a')};
    ASSERT_TRUE(add(cells, 0).has_value());
    // A space renders as a zero-size glyph, which addGlyph skips.
    EXPECT_TRUE(builder.lists.text[2].empty());
}

TEST_F(AddGlyphTest, UnderlineKindsDrawTheirOwnSprites) {
    using U = Style::Underline;
    std::vector<std::array<std::uint32_t, 2>> places;
    for (U kind : {U::Single, U::Double, U::Curly, U::Dotted, U::Dashed}) {
        // Row 0 goes to text[1].
        ASSERT_TRUE(builder.addUnderline(4, 0, kind, Rgb{1, 2, 3}, 99).has_value());
        const CellTextVertexIn vertex = builder.lists.text[1].back();
        EXPECT_EQ(vertex.grid_pos, (std::array<std::uint16_t, 2>{4, 0}));
        EXPECT_EQ(vertex.color, (std::array<std::uint8_t, 4>{1, 2, 3, 99}));
        EXPECT_EQ(vertex.atlas, ATLAS_GRAYSCALE);
        EXPECT_GT(vertex.glyph_size[0] * vertex.glyph_size[1], 0u);
        places.push_back(vertex.glyph_pos);
    }
    ASSERT_EQ(builder.lists.text[1].size(), 5u);
    // Five kinds, five different glyphs in the atlas.
    std::sort(places.begin(), places.end());
    // After sorting, unique returning end means no two kinds share an atlas slot.
    EXPECT_EQ(std::unique(places.begin(), places.end()), places.end());
    // The same kind again is the cached glyph.
    ASSERT_TRUE(builder.addUnderline(0, 0, U::Double, Rgb{}, 255).has_value());
    // Double was the second kind pushed, so text[1][1] is its first vertex.
    EXPECT_EQ(builder.lists.text[1].back().glyph_pos, builder.lists.text[1][1].glyph_pos);
}

}  // namespace
}  // namespace vessa
