/*
 * Checks the decoration and cursor draw functions by rendering each sprite into a 10 × 20 cell and
 * comparing the ink with exact rectangles, column profiles or ink centres. Each case starts from
 * cellOf's metrics and overrides only the fields it tests. Expected rows reach into the padding,
 * from -5 above to 25 below, and bands placed past those rows are expected back inside them. The
 * last test drives the path-drawn decorations through failed allocations.
 */
#include "font/sprite/decorations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "font/sprite/sprite_test_support.h"

namespace vessa::font {
namespace {

using namespace testing_support;

// Worked clamps: an underline at 100 with thickness 2 is expected to end on row 25, so it covers
// 23 to 25. A hollow cursor of thickness 5 leaves 10 − 2·5 = 0 columns for a hole, so a solid
// block is expected. An underline cursor of thickness 1 under a 3-thick underline at 40 lands at
// 25 − 3 = 22.
TEST(SpriteDecorations, BandsAndCursorsCoverTheirRows) {
    struct Case {
        const char* name;
        Sprite sprite;
        std::function<void(CellMetrics&)> set;
        // Rects are half-open x0, x1, y0, y1 ranges, and negative values lie in the padding.
        std::vector<Rect> expected;  // in a 10 × 20 box
    };
    const Case cases[] = {
        {"underline", Sprite::underline, [](CellMetrics& m) { m.underline_position = 17; }, {{0, 10, 17, 18}}},
        {"underline below the canvas is pulled up", Sprite::underline,
         [](CellMetrics& m) { m.underline_position = 100, m.underline_thickness = 2; }, {{0, 10, 23, 25}}},
        {"underline thicker than the canvas", Sprite::underline,
         [](CellMetrics& m) { m.underline_position = 3, m.underline_thickness = 40; }, {{0, 10, 0, 25}}},
        {"double", Sprite::underline_double, [](CellMetrics& m) { m.underline_position = 15; },
         {{0, 10, 14, 15}, {0, 10, 16, 17}}},
        {"double pulled up", Sprite::underline_double,
         [](CellMetrics& m) { m.underline_position = 30, m.underline_thickness = 2; },
         {{0, 10, 19, 21}, {0, 10, 23, 25}}},
        {"double of thickness 0", Sprite::underline_double, [](CellMetrics& m) { m.underline_thickness = 0; }, {}},
        {"dashed", Sprite::underline_dashed, [](CellMetrics& m) { m.underline_position = 17; },
         {{0, 4, 17, 18}, {8, 12, 17, 18}}},
        {"strikethrough", Sprite::strikethrough,
         [](CellMetrics& m) { m.strikethrough_position = 9, m.strikethrough_thickness = 2; }, {{0, 10, 9, 11}}},
        {"overline above the padding", Sprite::overline,
         [](CellMetrics& m) { m.overline_position = -10, m.overline_thickness = 2; }, {{0, 10, -5, -3}}},
        {"overline", Sprite::overline, [](CellMetrics& m) { m.overline_position = 1; }, {{0, 10, 1, 2}}},
        {"block cursor", Sprite::cursor_rect, [](CellMetrics&) {}, {{0, 10, 0, 20}}},
        {"hollow cursor", Sprite::cursor_hollow_rect, [](CellMetrics& m) { m.cursor_thickness = 2; },
         {{0, 10, 0, 2}, {0, 10, 18, 20}, {0, 2, 0, 20}, {8, 10, 0, 20}}},
        {"hollow cursor too thick for a hole", Sprite::cursor_hollow_rect,
         [](CellMetrics& m) { m.cursor_thickness = 5; }, {{0, 10, 0, 20}}},
        {"bar of 3", Sprite::cursor_bar, [](CellMetrics& m) { m.cursor_thickness = 3; }, {{-2, 1, 0, 20}}},
        {"bar of 1 lies in the padding", Sprite::cursor_bar, [](CellMetrics& m) { m.cursor_thickness = 1; },
         {{-1, 0, 0, 20}}},
        {"bar of 0", Sprite::cursor_bar, [](CellMetrics& m) { m.cursor_thickness = 0; }, {}},
        {"underline cursor", Sprite::cursor_underline,
         [](CellMetrics& m) { m.underline_position = 17, m.cursor_thickness = 2; }, {{0, 10, 17, 19}}},
        {"underline cursor pulled up by the underline's thickness", Sprite::cursor_underline,
         [](CellMetrics& m) { m.underline_position = 40, m.underline_thickness = 3, m.cursor_thickness = 1; },
         {{0, 10, 22, 23}}},
    };
    for (const Case& c : cases) {
        // A fresh cell for each case, so one case's overrides never carry into the next.
        CellMetrics m = cellOf(10, 20, 1);
        c.set(m);
        const Drawn d = draw(std::uint32_t(c.sprite), m);
        EXPECT_EQ(d.error, Error::None) << c.name;
        EXPECT_TRUE(coversExactly(d, c.expected)) << c.name;
    }
}

// The last two arguments give a 20 × 20 box two cells wide. The band must span the box width, 0 to
// 20, while its row still comes from the cell metrics.
TEST(SpriteDecorations, BandsSpanTheBoxOfSeveralCells) {
    const CellMetrics m = cellOf(10, 20, 1);
    const Drawn d = draw(std::uint32_t(Sprite::strikethrough), m, 20, 20);
    EXPECT_TRUE(coversExactly(d, {{0, 20, 10, 11}}));
}

// Column sums of coverage over the rows: where the ink is.
std::vector<double> columnInk(const Drawn& d) {
    // Index 0 is column -padding_x, so the padding columns are included.
    std::vector<double> ink;
    for (std::int32_t x = -d.padding_x; x < d.width - d.padding_x; ++x) {
        double sum = 0;
        for (std::int32_t y = -d.padding_y; y < d.height - d.padding_y; ++y) sum += d.at(x, y);
        ink.push_back(sum);
    }
    return ink;
}

// Worked counts: width 10 and t 1 give r ≈ 0.71 and min(ceil 3.54, floor 4.71, floor 4.14) = 4.
// Width 8 and t 4 give r ≈ 2.83 and floor(8 / 8.49) = 0, so the max with 1 yields one dot.
TEST(SpriteDecorations, DottedUnderlineDrawsRoundDotsAcrossTheBox) {
    struct Case {
        std::uint32_t w, t;
        int dots;
    };
    // n = max(1, min(ceil(W / 4r), floor(W / 3r), floor(W / (2r + 1)))), r = t / √2.
    const Case cases[] = {{10, 1, 4}, {2, 1, 1}, {20, 2, 4}, {8, 4, 1}};
    for (const Case& c : cases) {
        CellMetrics m = cellOf(c.w, 20, c.t);
        m.underline_position = 16;
        const Drawn d = draw(std::uint32_t(Sprite::underline_dotted), m);
        ASSERT_EQ(d.error, Error::None);
        // One peak of column ink per dot (anti-aliased neighbours may touch).
        const std::vector<double> ink = columnInk(d);
        int peaks = 0;
        for (std::size_t i = 1; i + 1 < ink.size(); ++i)
            if (ink[i] > ink[i - 1] && ink[i] > ink[i + 1]) ++peaks;
        // One centred dot can have two equal top columns, which the strict comparison counts as no
        // peak, so only the symmetry and area checks apply to it.
        if (c.dots > 1) {
            EXPECT_EQ(peaks, c.dots) << c.w << " " << c.t;
        }
        // Dots sit symmetrically in the box: a single one in the middle.
        for (std::size_t i = 0; i < ink.size(); ++i)
            EXPECT_NEAR(ink[i], ink[ink.size() - 1 - i], 255 * 0.05) << c.w << " column " << i;
        const double r = c.t * 0.7071067811865476;
        double total = 0;
        for (double v : ink) total += v;
        // The ink divided by 255 is the covered area, which must match n·π·r² within 15 %.
        EXPECT_NEAR(total / 255, c.dots * M_PI * r * r, 0.15 * c.dots * M_PI * r * r)
            << c.w << " " << c.t << "\n" << d.art(-d.padding_x, d.width - d.padding_x, 12, 22);
        // Centred on the underline's middle row.
        const double cy = 16 + c.t / 2.0;
        EXPECT_TRUE(d.onlyInside(-d.padding_x, d.width, std::int32_t(std::floor(cy - r)),
                                 std::int32_t(std::ceil(cy + r))));
    }
}

TEST(SpriteDecorations, CurlyUnderlineIsOneHumpThatJoinsItsNeighbours) {
    CellMetrics m = cellOf(10, 20, 1);
    m.underline_position = 17;
    const Drawn d = draw(std::uint32_t(Sprite::underline_curly), m);
    ASSERT_EQ(d.error, Error::None);
    // The ink centre of a column: at the top (17) in the middle, at 17 + 10/π on both edges.
    const auto centre = [&](std::int32_t x) {
        // Weights each row by its centre, y + 0.5, giving the column's vertical centre of mass.
        double sum = 0, weighted = 0;
        for (std::int32_t y = -d.padding_y; y < d.height - d.padding_y; ++y)
            sum += d.at(x, y), weighted += d.at(x, y) * (y + 0.5);
        return weighted / sum;
    };
    // Columns 4 and 5 straddle the middle, so both lie at the hump's top. The edge columns 0 and 9
    // lie 10/π ≈ 3.18 lower and equal to each other, so neighbouring cells meet.
    EXPECT_NEAR(centre(4), 17.0, 0.35);
    EXPECT_NEAR(centre(5), 17.0, 0.35);
    EXPECT_NEAR(centre(0), 17 + 10 / M_PI, 0.35);
    EXPECT_NEAR(centre(9), 17 + 10 / M_PI, 0.35);
    // Pulled up so that the wave's bottom stays on the canvas.
    m.underline_position = 40;
    const Drawn low = draw(std::uint32_t(Sprite::underline_curly), m);
    // Column 5 must still have ink at row 20, and all ink must stay within rows 0 to 25.
    EXPECT_GT(low.at(5, 25 - 1 - 3 - 1), 0);
    EXPECT_TRUE(low.onlyInside(-low.padding_x, low.width, 0, 25));
}

// Makes the 1st, 2nd, … allocation fail in turn. Every run must leave no live blocks and no
// mismatches, and each run with a failure must report OutOfMemory. The loop ends at the first run
// with no failure, which must succeed.
TEST(SpriteDecorations, PathDecorationsReportFailedAllocationsAndLeakNothing) {
    for (Sprite sprite : {Sprite::underline_dotted, Sprite::underline_curly}) {
        const CellMetrics m = cellOf(10, 20, 2);
        for (long failAt = 1;; ++failAt) {
            raster::TestingAllocator allocator(failAt);
            const Drawn d = drawWith(decorationDrawFunction(std::uint32_t(sprite)), std::uint32_t(sprite), m, 10, 20,
                                     allocator);
            EXPECT_EQ(allocator.liveBlocks(), 0u);
            EXPECT_EQ(allocator.mismatches(), 0);
            if (allocator.failures() == 0) {
                EXPECT_EQ(d.error, Error::None);
                break;
            }
            EXPECT_EQ(d.error, Error::OutOfMemory) << int(sprite) << " failing allocation " << failAt;
        }
    }
}

}  // namespace
}  // namespace vessa::font
