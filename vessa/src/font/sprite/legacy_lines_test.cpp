/*
 * Checks the legacy line glyphs at two levels: the exact coordinates returned by the segment,
 * fill-line and circle helpers, and the pixels the draw functions leave on a padded canvas. The 9
 * × 13 and 10 × 20 cells bring out odd halves, rounding and even cells, and kRuleSizes sweeps the
 * checks that drawing stays in the cell. The last test runs a set of glyphs with an allocator that
 * fails. It checks that each failure is dropped, that no block stays live and that inversion still
 * happens.
 */
#include "font/sprite/legacy_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "font/sprite/sprite_test_support.h"

namespace vessa::font {
namespace {

using namespace testing_support;

// Segments are compared in order, so a table that strokes the same segments in another order
// fails. The ASSERT_EQ on the count returns from this helper only, so the calling test goes on to
// the next case.
void expectSegments(const Segments& got, const std::vector<Segment>& want, const char* name) {
    ASSERT_EQ(got.count, want.size()) << name;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const Segment& g = got.items[i];
        EXPECT_DOUBLE_EQ(g.x0, want[i].x0) << name << " segment " << i;
        EXPECT_DOUBLE_EQ(g.y0, want[i].y0) << name << " segment " << i;
        EXPECT_DOUBLE_EQ(g.x1, want[i].x1) << name << " segment " << i;
        EXPECT_DOUBLE_EQ(g.y1, want[i].y1) << name << " segment " << i;
    }
}

TEST(SpriteLegacyLines, DiagonalsRunBetweenTheirPoints) {
    // In a 9 × 13 cell the light diagonals use the halves rounded up, T (5, 0), L (0, 7), R (9, 7),
    // B (5, 13); the box-drawing diagonals the exact halves, UC (4.5, 0), ML (0, 6.5), MC (4.5, 6.5).
    struct Case {
        const char* name;
        Segments got;
        std::vector<Segment> want;
    };
    // The even case shows halfUp agreeing with the exact half: 10 × 20 gives T (5, 0) and L (0,
    // 10).
    const Case cases[] = {
        {"U+1FBA0", lightDiagonalSegments(0x1FBA0, 9, 13), {{5, 0, 0, 7}}},
        {"U+1FBA3", lightDiagonalSegments(0x1FBA3, 9, 13), {{5, 13, 9, 7}}},
        {"U+1FBAA", lightDiagonalSegments(0x1FBAA, 9, 13), {{5, 0, 9, 7}, {5, 13, 0, 7}, {5, 13, 9, 7}}},
        {"U+1FBAE", lightDiagonalSegments(0x1FBAE, 9, 13),
         {{5, 0, 0, 7}, {5, 0, 9, 7}, {5, 13, 0, 7}, {5, 13, 9, 7}}},
        {"U+1FBA0 even", lightDiagonalSegments(0x1FBA0, 10, 20), {{5, 0, 0, 10}}},
        {"U+1FBD0", boxDiagonalSegments(0x1FBD0, 9, 13), {{9, 6.5, 0, 13}}},
        {"U+1FBD1", boxDiagonalSegments(0x1FBD1, 9, 13), {{9, 0, 0, 6.5}}},
        {"U+1FBD4", boxDiagonalSegments(0x1FBD4, 9, 13), {{0, 0, 4.5, 13}}},
        {"U+1FBD8", boxDiagonalSegments(0x1FBD8, 9, 13), {{0, 0, 4.5, 6.5}, {4.5, 6.5, 9, 0}}},
        {"U+1FBDE", boxDiagonalSegments(0x1FBDE, 9, 13), {{0, 13, 4.5, 0}, {4.5, 0, 9, 13}}},
        {"U+1FBDF", boxDiagonalSegments(0x1FBDF, 9, 13), {{0, 0, 9, 6.5}, {9, 6.5, 0, 13}}},
    };
    for (const Case& c : cases) expectSegments(c.got, c.want, c.name);
}

TEST(SpriteLegacyLines, DiagonalFillStrokesTwoGPlusOneLines) {
    struct Case {
        std::uint32_t t;
        std::vector<double> starts;  // x of each line's top end for U+1FB98
    };
    // For t = 3, g = 9 ÷ 6 = 1 and s = round(9 ÷ 1) = 9. For t = 5, g = 9 ÷ 10 = 0. The t = 0 case
    // exercises the guard against dividing by the thickness.
    const Case cases[] = {
        {1, {-8, -6, -4, -2, 0, 2, 4, 6, 8}},  // g = 4, s = round(2.25) = 2
        {3, {-9, 0, 9}},                       // g = 1, s = 9
        {5, {}},                               // g = 0
        {0, {}},
    };
    for (const Case& c : cases) {
        const CellMetrics m = cellOf(9, 13, c.t);
        ASSERT_EQ(diagonalFillLineCount(m), c.starts.size()) << "t=" << c.t;
        for (std::uint32_t i = 0; i < c.starts.size(); ++i) {
            const Segment down = diagonalFillLine(0x1FB98, m, i), up = diagonalFillLine(0x1FB99, m, i);
            // Exact comparison holds because every coordinate in these cases is a whole number.
            EXPECT_EQ(down.x0, c.starts[i]) << "t=" << c.t << " line " << i;
            EXPECT_EQ(down.y0, 0);
            EXPECT_EQ(down.x1, c.starts[i] + 9);
            EXPECT_EQ(down.y1, 13);
            EXPECT_EQ(up.x0, c.starts[i] + 9);
            EXPECT_EQ(up.y0, 0);
            EXPECT_EQ(up.x1, c.starts[i]);
            EXPECT_EQ(up.y1, 13);
        }
    }
    // The fill keeps to its cell, and with no lines it is empty.
    for (std::uint32_t t : {1u, 3u, 5u}) {
        // staysInCell and clip margins equal to the padding show that the clip is applied. At t =
        // 5 no line is drawn at all, so the canvas must stay empty.
        const CellMetrics m = cellOf(9, 13, t);
        for (std::uint32_t cp : {0x1FB98u, 0x1FB99u}) {
            const Drawn d = draw(cp, m);
            EXPECT_TRUE(staysInCell(d, m)) << std::hex << "U+" << cp;
            EXPECT_EQ(d.clip_left, std::uint32_t(d.padding_x));
            if (t == 5) EXPECT_TRUE(coversExactly(d, {})) << std::hex << "U+" << cp;
        }
    }
    const Drawn d = draw(0x1FB98, cellOf(9, 13, 1));
    EXPECT_GE(d.at(0, 0), 96) << d.art(0, 9, 0, 13);  // the line through the top-left corner
}

TEST(SpriteLegacyLines, CirclesHaveTheirRadii) {
    struct Case {
        std::uint32_t w, h, t;
        double stroked, filled;
    };
    // Stroked radius min(w, h)/2 − t/2 gives 4.5 − 0.5 = 4 and 5 − 1 = 4. Filled radius min(w,
    // h)/2 gives 4.5 and 5.
    const Case cases[] = {{9, 13, 1, 4, 4.5}, {10, 20, 2, 4, 5}};
    for (const Case& c : cases) {
        const CellMetrics m = cellOf(c.w, c.h, c.t);
        const double w = c.w, h = c.h;
        const struct {
            EdgeMidpoint at;
            double cx, cy;
        } edges[] = {{EdgeMidpoint::left, 0, h / 2}, {EdgeMidpoint::right, w, h / 2},
                     {EdgeMidpoint::top, w / 2, 0},  {EdgeMidpoint::bottom, w / 2, h}};
        for (const auto& e : edges) {
            const Circle circle = edgeCircle(m, e.at);
            EXPECT_EQ(circle.radius, c.stroked) << c.w << "x" << c.h;
            EXPECT_EQ(circle.cx, e.cx);
            EXPECT_EQ(circle.cy, e.cy);
        }
        // Same order as filledCircle: edge midpoints top, right, bottom and left, then the
        // corners.
        const double centres[8][2] = {{w / 2, 0}, {w, h / 2}, {w / 2, h}, {0, h / 2}, {w, 0}, {0, h}, {w, h}, {0, 0}};
        for (std::uint32_t i = 0; i < 8; ++i) {
            const Circle circle = filledCircle(0x1FBE8 + i, m);
            EXPECT_EQ(circle.radius, c.filled) << c.w << "x" << c.h;
            EXPECT_EQ(circle.cx, centres[i][0]) << std::hex << "U+" << 0x1FBE8 + i;
            EXPECT_EQ(circle.cy, centres[i][1]) << std::hex << "U+" << 0x1FBE8 + i;
        }
    }
}

TEST(SpriteLegacyLines, CircleGlyphsOnPixels) {
    const CellMetrics m = cellOf(9, 13, 1);
    // A filled circle about the top-right corner: only its lower-left quarter is inside the cell.
    const Drawn corner = draw(0x1FBEC, m);
    // (8, 0) lies next to the centre (9, 0), well inside the radius of 4.5, while (0, 0) is 9 away
    // from it.
    EXPECT_EQ(corner.at(8, 0), 255);
    EXPECT_EQ(corner.at(0, 12), 0);
    EXPECT_EQ(corner.at(0, 0), 0);
    EXPECT_TRUE(staysInCell(corner, m));
    // A stroked circle about the right-edge midpoint: the ring crosses the middle row at x = 9 − 4.
    const Drawn ring = draw(0x1FBE1, m);
    // The ring's centreline crosses the middle row at x = 5, and a one-pixel stroke spans [4.5,
    // 5.5], so its ink splits between columns 4 and 5. That is why their sum, not each column
    // alone, is checked.
    EXPECT_GE(ring.at(4, 6) + ring.at(5, 6), 200) << ring.art(0, 9, 0, 13);
    // (8, 6) lies inside the ring, which is stroked and not filled; (0, 6) lies outside it.
    EXPECT_EQ(ring.at(8, 6), 0);
    EXPECT_EQ(ring.at(0, 6), 0);
    EXPECT_TRUE(staysInCell(ring, m));
    for (std::uint32_t cp = 0x1FBE0; cp <= 0x1FBEF; ++cp)
        EXPECT_TRUE(staysInCell(draw(cp, m), m)) << std::hex << "U+" << cp;
}

TEST(SpriteLegacyLines, CentredQuarterBlocks) {
    struct Case {
        std::uint32_t cp, w, h;
        Rect expected;
    };
    // For 9 × 13 the upper block is round(4.5) = 5 wide from x = (9 − 5) >> 1 = 2 and round(6.5) =
    // 7 tall, so the upper and lower blocks share row 6. In a 1 × 1 cell the block still takes the
    // whole pixel.
    const Case cases[] = {
        {0x1FBE4, 9, 13, {2, 7, 0, 7}},  {0x1FBE5, 9, 13, {2, 7, 6, 13}}, {0x1FBE6, 9, 13, {0, 5, 3, 10}},
        {0x1FBE7, 9, 13, {4, 9, 3, 10}}, {0x1FBE4, 10, 20, {2, 7, 0, 10}}, {0x1FBE6, 10, 20, {0, 5, 5, 15}},
        {0x1FBE4, 1, 1, {0, 1, 0, 1}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(coversExactly(draw(c.cp, cellOf(c.w, c.h, 1)), {c.expected}))
            << std::hex << "U+" << c.cp << std::dec << " " << c.w << "x" << c.h;
}

TEST(SpriteLegacyLines, NegativeDiagonalsAreInvertedAndCutToTheCell) {
    const CellMetrics m = cellOf(9, 13, 1);
    // A solid cell with a clear line from the bottom-edge midpoint to the right-edge midpoint.
    const Drawn d = draw(0x1FBBE, m);
    // After inversion the clip margins equal the padding, so the solid padding is trimmed away.
    EXPECT_EQ(d.clip_top, std::uint32_t(d.padding_y));
    EXPECT_EQ(d.clip_bottom, std::uint32_t(d.padding_y));
    EXPECT_EQ(d.clip_left, std::uint32_t(d.padding_x));
    EXPECT_EQ(d.clip_right, std::uint32_t(d.padding_x));
    EXPECT_EQ(d.at(0, 0), 255);
    EXPECT_EQ(d.at(4, 6), 255);
    // Every row the line crosses has a clear pixel.
    for (std::int32_t y = 8; y < 13; ++y) {
        std::uint8_t least = 255;
        for (std::int32_t x = 0; x < 9; ++x) least = std::min(least, d.at(x, y));
        EXPECT_LT(least, 128) << "row " << y << "\n" << d.art(0, 9, 0, 13);
    }
    for (const RuleSize& s : kRuleSizes) {
        const CellMetrics rule = cellOf(s.w, s.h, s.t);
        for (std::uint32_t cp = 0x1FBBD; cp <= 0x1FBBF; ++cp)
            EXPECT_TRUE(staysInCell(draw(cp, rule), rule)) << std::hex << "U+" << cp << std::dec << " " << s.w << "x"
                                                           << s.h;
    }
    // The cross is the inverse of the box-drawing cross.
    const Drawn cross = draw(0x1FBBD, m), box = draw(0x2573, m);
    for (std::int32_t y = 0; y < 13; ++y)
        for (std::int32_t x = 0; x < 9; ++x) EXPECT_EQ(cross.at(x, y), 255 - box.at(x, y)) << x << "," << y;
}

TEST(SpriteLegacyLines, HeavyVerticalWithLightHorizontal) {
    // In a 10 × 20 cell with t = 1, the heavy vertical is columns [4, 6) over the full height and
    // the light horizontal is row 9 across the full width.
    EXPECT_TRUE(coversExactly(draw(0x1FBAF, cellOf(10, 20, 1)), {{4, 6, 0, 20}, {0, 10, 9, 10}}));
}

TEST(SpriteLegacyLines, MirrorPairAgreesWithinACoverageStep) {
    // T→L and T→R meet the pixel grid the same way on both sides in an even cell; measured: 0.
    const CellMetrics m = cellOf(10, 20, 1);
    EXPECT_LE(mirrorDifference(draw(0x1FBA0, m), draw(0x1FBA1, m), 10), 16);
}

TEST(SpriteLegacyLines, FailuresAreSwallowedAndInversionStillHappens) {
    const CellMetrics m = cellOf(9, 13, 1);
    // The set covers each draw family: diagonal fill, light diagonals, box diagonal, stroked and
    // filled circles, and the three negative glyphs.
    for (std::uint32_t cp : {0x1FB98u, 0x1FBA0u, 0x1FBAEu, 0x1FBD8u, 0x1FBE0u, 0x1FBE8u, 0x1FBBDu, 0x1FBBEu, 0x1FBBFu}) {
        raster::TestingAllocator failing(1, true);
        const Drawn d = drawWith(SpriteFace::drawFunction(cp), cp, m, 9, 13, failing);
        EXPECT_EQ(d.error, Error::None) << std::hex << "U+" << cp;
        // This keeps the test from passing when nothing failed: the allocator must actually have
        // refused at least one request.
        EXPECT_GT(failing.failures(), 0) << std::hex << "U+" << cp;
        EXPECT_EQ(failing.liveBlocks(), 0u) << std::hex << "U+" << cp;
        // With nothing stroked, inversion makes the whole canvas solid, padding included, and the
        // clip margins must still trim that padding.
        const bool inverted = cp >= 0x1FBBD && cp <= 0x1FBBF;
        // Nothing stroked; an inverted glyph is then the whole cell.
        EXPECT_TRUE(coversExactly(d, inverted ? std::vector<Rect>{{-d.padding_x, 9 + d.padding_x, -d.padding_y,
                                                                    13 + d.padding_y}}
                                              : std::vector<Rect>{}))
            << std::hex << "U+" << cp;
        if (inverted) EXPECT_EQ(d.clip_left, std::uint32_t(d.padding_x));
    }
}

}  // namespace
}  // namespace vessa::font
