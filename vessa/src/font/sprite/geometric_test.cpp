/*
 * Tests braille and corner-triangle sprites. The braille cases compare drawn dots and
 * brailleLayout's fields with grids traced by hand. The triangle cases check coverage, how two
 * corners complement each other, and where the halves of the outline fall around the cell edges.
 */
#include "font/sprite/geometric.h"

#include <gtest/gtest.h>

#include <vector>

#include "font/sprite/sprite_test_support.h"

namespace vessa::font {
namespace {

using namespace testing_support;

TEST(SpriteBraille, DotsSitOnAWholePixelGrid) {
    struct Case {
        std::uint32_t cp, w, h;
        std::vector<Rect> expected;
    };
    // Trace for 10 × 20: dot 2, gaps 2 and margins 1 leave 2 spare columns and 4 spare rows. These
    // buy one more x gap and one more y gap, so columns start at 1 and 1 + 2 + 3 = 6 and rows at
    // 1, 6, 11 and 16.
    const Case cases[] = {
        {0x28FF, 10, 20,
         {{1, 3, 1, 3}, {1, 3, 6, 8}, {1, 3, 11, 13}, {1, 3, 16, 18},
          {6, 8, 1, 3}, {6, 8, 6, 8}, {6, 8, 11, 13}, {6, 8, 16, 18}}},
        {0x28FF, 8, 16,
         {{1, 3, 1, 3}, {1, 3, 5, 7}, {1, 3, 9, 11}, {1, 3, 13, 15},
          {5, 7, 1, 3}, {5, 7, 5, 7}, {5, 7, 9, 11}, {5, 7, 13, 15}}},
        // Single-pixel dots without a row gap.
        {0x28FF, 3, 6, {{0, 1, 1, 5}, {2, 3, 1, 5}}},
        // The Unicode dot numbering: dot 1, dot 5, dot 7, dot 8.
        {0x2801, 10, 20, {{1, 3, 1, 3}}},
        {0x2810, 10, 20, {{6, 8, 6, 8}}},
        {0x2840, 10, 20, {{1, 3, 16, 18}}},
        {0x2880, 10, 20, {{6, 8, 16, 18}}},
        {0x2800, 10, 20, {}},
        {0x28FF, 1, 1, {}},  // no room for a dot
    };
    for (const Case& c : cases) {
        const Drawn d = draw(c.cp, cellOf(c.w, c.h, 1));
        EXPECT_EQ(d.error, Error::None);
        EXPECT_TRUE(coversExactly(d, c.expected)) << std::hex << "U+" << c.cp << std::dec << " in " << c.w << "x"
                                                  << c.h << "\n"
                                                  << d.art(0, std::int32_t(c.w), 0, std::int32_t(c.h));
    }
}

TEST(SpriteBraille, LayoutSpendsSparePixelsInOrder) {
    struct Case {
        std::uint32_t w, h;
        BrailleLayout expected;
    };
    // For 3 × 6 every division gives 0. The spare pixels buy a 1-pixel dot, then a y margin
    // (height under 16), then an x gap, and no row gap is left. For 19 × 41 one spare row and no
    // spare column remain, too few for a bigger dot.
    const Case cases[] = {
        {10, 20, {2, 3, 3, 1, 1}},
        {8, 16, {2, 2, 2, 1, 1}},
        {3, 6, {1, 1, 0, 0, 1}},
        {19, 41, {4, 5, 6, 3, 3}},
    };
    for (const Case& c : cases) {
        const BrailleLayout l = brailleLayout(c.w, c.h);
        EXPECT_EQ(l.dot, c.expected.dot) << c.w << "x" << c.h;
        EXPECT_EQ(l.x_gap, c.expected.x_gap) << c.w << "x" << c.h;
        EXPECT_EQ(l.y_gap, c.expected.y_gap) << c.w << "x" << c.h;
        EXPECT_EQ(l.x_margin, c.expected.x_margin) << c.w << "x" << c.h;
        EXPECT_EQ(l.y_margin, c.expected.y_margin) << c.w << "x" << c.h;
    }
}

TEST(SpriteTriangles, FilledCornersCoverTheirHalfAndComplementEachOther) {
    const CellMetrics m = cellOf(10, 20, 1);
    const Drawn lower_right = draw(0x25E2, m), upper_left = draw(0x25E4, m);
    EXPECT_EQ(lower_right.error, Error::None);
    EXPECT_EQ(lower_right.at(9, 19), 255);
    EXPECT_EQ(lower_right.at(0, 0), 0);
    EXPECT_TRUE(lower_right.onlyInside(0, 10, 0, 20));
    // The two corners share only the anti-aliased diagonal, so their sum must be full coverage
    // within 2.
    for (std::int32_t y = 0; y < 20; ++y)
        for (std::int32_t x = 0; x < 10; ++x)
            EXPECT_NEAR(lower_right.at(x, y) + upper_left.at(x, y), 255, 2) << x << "," << y;
}

TEST(SpriteTriangles, OutlinesAreCentredOnTheCellEdges) {
    // With thickness 2, half the line (1 pixel) falls outside each edge.
    CellMetrics m = cellOf(10, 20, 2);
    struct Case {
        std::uint32_t cp;
        std::int32_t outside_x, outside_y;  // a pixel just outside an edge the outline runs along
    };
    const Case cases[] = {{0x25F8, 5, -1}, {0x25F8, -1, 10}, {0x25F9, 5, -1}, {0x25F9, 10, 10},
                          {0x25FA, -1, 10}, {0x25FA, 5, 20}, {0x25FF, 10, 10}, {0x25FF, 5, 20}};
    for (const Case& c : cases) {
        const Drawn d = draw(c.cp, m);
        EXPECT_EQ(d.error, Error::None);
        EXPECT_EQ(d.at(c.outside_x, c.outside_y), 255) << std::hex << c.cp;
        // Half the line (t ÷ 2 = 1) lies outside; nothing further out along the edges' middles.
        const std::int32_t beyond_x = c.outside_x < 0 ? -2 : c.outside_x > 9 ? 11 : c.outside_x;
        const std::int32_t beyond_y = c.outside_y < 0 ? -2 : c.outside_y > 19 ? 21 : c.outside_y;
        EXPECT_EQ(d.at(beyond_x, beyond_y), 0) << std::hex << c.cp;
    }
    // The first allocation fails. The outline must report OutOfMemory and leave no live blocks.
    raster::TestingAllocator failing(1, true);
    EXPECT_EQ(drawWith(drawOutlinedTriangle, 0x25F8, m, 10, 20, failing).error, Error::OutOfMemory);
    EXPECT_EQ(failing.liveBlocks(), 0u);
}

}  // namespace
}  // namespace vessa::font
