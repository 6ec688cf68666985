#include "font/sprite/legacy_supplement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "font/sprite/sprite_test_support.h"

namespace vessa::font {
namespace {

using namespace testing_support;

TEST(SpriteLegacySupplement, RectangleFamiliesCoverTheirPixels) {
    struct Case {
        std::uint32_t cp, w, h, t;
        std::vector<Rect> expected;
    };
    const Case cases[] = {
        // Separated quadrants: g = 1, bw = 2, bh = 6 at 8 × 16; odd sizes put the spare pixel in the gap.
        {0x1CC21, 8, 16, 1, {{1, 3, 1, 7}}},
        {0x1CC2F, 8, 16, 1, {{1, 3, 1, 7}, {5, 7, 1, 7}, {1, 3, 9, 15}, {5, 7, 9, 15}}},
        {0x1CC2F, 9, 17, 1, {{1, 3, 1, 7}, {6, 8, 1, 7}, {1, 3, 10, 16}, {6, 8, 10, 16}}},
        {0x1CC2F, 24, 50, 1, {{2, 10, 2, 23}, {14, 22, 2, 23}, {2, 10, 27, 48}, {14, 22, 27, 48}}},
        {0x1CC26, 8, 16, 1, {{5, 7, 1, 7}, {1, 3, 9, 15}}},
        // Separated sextants: the middle row takes what thirds leave; H mod 3 = 2 widens the row gaps.
        {0x1CE51, 8, 16, 1, {{1, 3, 1, 4}}},
        {0x1CE54, 8, 16, 1, {{1, 3, 6, 10}}},
        {0x1CE60, 8, 16, 1, {{1, 3, 12, 15}}},
        {0x1CE8F, 9, 17, 1, {{1, 3, 1, 4}, {6, 8, 1, 4}, {1, 3, 7, 10}, {6, 8, 7, 10}, {1, 3, 13, 16}, {6, 8, 13, 16}}},
        {0x1CE8F, 24, 50, 1,
         {{2, 10, 2, 14}, {14, 22, 2, 14}, {2, 10, 19, 31}, {14, 22, 19, 31}, {2, 10, 36, 48}, {14, 22, 36, 48}}},
        // Octants: U+1CD00 is pattern 4, U+1CDE5 pattern 254.
        {0x1CD00, 10, 20, 1, {{0, 5, 5, 10}}},
        {0x1CDE5, 10, 20, 1, {{5, 10, 0, 5}, {0, 10, 5, 20}}},
        // Corner pieces and edge pieces with their box-drawing lines (light rows 8, light column 4).
        {0x1CC1D, 9, 18, 1, {{0, 9, 0, 1}, {0, 1, 0, 9}}},
        {0x1CC1E, 9, 18, 1, {{0, 1, 9, 18}, {0, 9, 17, 18}}},
        {0x1CC1B, 9, 18, 1, {{0, 9, 8, 9}, {8, 9, 0, 9}}},
        {0x1CC1C, 9, 18, 1, {{0, 9, 8, 9}, {8, 9, 9, 18}}},
        {0x1CC1D, 9, 18, 0, {}},
        {0x1CE16, 9, 18, 1, {{4, 5, 0, 18}, {4, 9, 0, 1}}},
        {0x1CE17, 9, 18, 1, {{4, 5, 0, 18}, {4, 9, 17, 18}}},
        {0x1CE18, 9, 18, 1, {{4, 5, 0, 18}, {0, 4, 0, 1}}},
        {0x1CE19, 9, 18, 2, {{3, 5, 0, 18}, {0, 4, 16, 18}}},
        // Sixteenths and the edge blocks built of them.
        {0x1CE90, 8, 16, 1, {{0, 2, 0, 4}}},
        {0x1CE96, 8, 16, 1, {{4, 6, 4, 8}}},
        {0x1CE9F, 8, 16, 1, {{6, 8, 12, 16}}},
        {0x1CEA0, 8, 16, 1, {{4, 8, 12, 16}}},
        {0x1CEA5, 8, 16, 1, {{0, 2, 4, 16}}},
        {0x1CEA9, 8, 16, 1, {{0, 6, 0, 4}}},
        {0x1CEAF, 8, 16, 1, {{6, 8, 8, 16}}},
    };
    for (const Case& c : cases) {
        const Drawn d = draw(c.cp, cellOf(c.w, c.h, c.t));
        EXPECT_EQ(d.error, Error::None);
        EXPECT_TRUE(coversExactly(d, c.expected)) << std::hex << "U+" << c.cp << std::dec << " in " << c.w << "x"
                                                  << c.h << " t=" << c.t << "\n"
                                                  << d.art(0, std::int32_t(c.w), 0, std::int32_t(c.h));
    }
    // The separated blocks fill the sprite box: a two-cell box spreads them over both cells.
    EXPECT_TRUE(coversExactly(draw(0x1CC21, cellOf(8, 16, 1), 16, 16), {{1, 7, 1, 7}}));
}

TEST(SpriteLegacySupplement, OctantTableLeavesOutThePatternsShownElsewhere) {
    const std::set<unsigned> excluded = {0,   1,   2,   3,   5,   10,  15,  20,  40,  63,  64,  80,  85,
                                         90,  95,  128, 160, 165, 170, 175, 192, 240, 245, 250, 252, 255};
    EXPECT_TRUE(std::is_sorted(kOctantPatterns.begin(), kOctantPatterns.end()));
    EXPECT_EQ(std::adjacent_find(kOctantPatterns.begin(), kOctantPatterns.end()), kOctantPatterns.end());
    for (std::uint8_t p : kOctantPatterns) {
        EXPECT_TRUE(p >= 1 && p <= 254) << int(p);
        EXPECT_FALSE(excluded.contains(p)) << int(p);
    }
    EXPECT_EQ(kOctantPatterns[0], 4);
    EXPECT_EQ(kOctantPatterns[1], 6);
    EXPECT_EQ(kOctantPatterns[3], 8);
    EXPECT_EQ(kOctantPatterns[229], 254);
}

TEST(SpriteLegacySupplement, ComplementaryOctantsCoverEveryPixel) {
    std::map<unsigned, std::uint32_t> by_pattern;
    for (std::uint32_t i = 0; i < kOctantPatterns.size(); ++i) by_pattern[kOctantPatterns[i]] = 0x1CD00 + i;
    for (const RuleSize& s : kRuleSizes) {
        const CellMetrics m = cellOf(s.w, s.h, s.t);
        for (auto [pattern, cp] : by_pattern) {
            const auto other = by_pattern.find(255 - pattern);
            if (other == by_pattern.end()) continue;
            const Drawn a = draw(cp, m), b = draw(other->second, m);
            for (std::int32_t y = 0; y < std::int32_t(s.h); ++y)
                for (std::int32_t x = 0; x < std::int32_t(s.w); ++x)
                    ASSERT_EQ(std::max(a.at(x, y), b.at(x, y)), 255)
                        << std::hex << "U+" << cp << "+U+" << other->second << std::dec << " " << s.w << "x" << s.h
                        << " at " << x << "," << y;
        }
    }
}

struct CurvePoints {
    double x0, y0, x1, y1, x2, y2, x3, y3;
};

// The curve a quarter hands to the stroker, back in cell pixels.
CurvePoints strokedCurve(std::uint32_t w, std::uint32_t h, std::uint32_t t, const QuarterEllipse& quarter) {
    raster::TestingAllocator allocator;
    auto canvas = createSpriteCanvas(allocator, w, h);
    EXPECT_TRUE(canvas.has_value());
    const HandPath path = quarterEllipsePath(*canvas, w, h, t, quarter);
    const double px = canvas->padding_x, py = canvas->padding_y;
    const auto nodes = path.nodes();
    EXPECT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].tag, raster::PathNode::Tag::move_to);
    EXPECT_EQ(nodes[1].tag, raster::PathNode::Tag::curve_to);
    return {nodes[0].p1.x - px, nodes[0].p1.y - py, nodes[1].p1.x - px, nodes[1].p1.y - py,
            nodes[1].p2.x - px, nodes[1].p2.y - py, nodes[1].p3.x - px, nodes[1].p3.y - py};

}

TEST(SpriteLegacySupplement, CurvesRunOnTheEllipseInsetByHalfALine) {
    struct Case {
        const char* name;
        QuarterEllipse quarter;
        CurvePoints expected;
    };
    const auto piece = largeCirclePiece;
    const auto half = halfEllipseQuarters;
    const Case cases[] = {
        // The large ellipse from the top-left cell, the small one from the cell inside it.
        {"U+1CC30", piece(0x1CC30), {18, 0.5, 8.05887, 0.5, 0.5, 16.1177, 0.5, 36}},
        {"U+1CC35", piece(0x1CC35), {9, 0.5, 4.02944, 0.5, 0.5, 8.05887, 0.5, 18}},
        // The lower-right quarter of the large ellipse seen from the bottom-right cell.
        {"U+1CC3F", piece(0x1CC3F), {8.5, -18, 8.5, 1.88225, 0.94113, 17.5, -9, 17.5}},
        {"U+1CE0B upper", half(0x1CE0B)[0], {9, 0.5, 4.02944, 0.5, 0.5, 4.02944, 0.5, 9}},
        {"U+1CE0B lower", half(0x1CE0B)[1], {0.5, 9, 0.5, 13.97056, 4.02944, 17.5, 9, 17.5}},
        {"U+1CE0C upper", half(0x1CE0C)[0], {0, 0.5, 4.97056, 0.5, 8.5, 4.02944, 8.5, 9}},
    };
    for (const Case& c : cases) {
        const CurvePoints p = strokedCurve(9, 18, 1, c.quarter);
        const double got[8] = {p.x0, p.y0, p.x1, p.y1, p.x2, p.y2, p.x3, p.y3};
        const double want[8] = {c.expected.x0, c.expected.y0, c.expected.x1, c.expected.y1,
                                c.expected.x2, c.expected.y2, c.expected.x3, c.expected.y3};
        for (int i = 0; i < 8; ++i) EXPECT_NEAR(got[i], want[i], 1e-4) << c.name << " coordinate " << i;
    }
    // Which quarter each cell of the four by four block draws, and of which ellipse.
    struct Piece {
        std::uint32_t cp;
        Quarter quarter;
        double fx, fy, radius;
    };
    const Piece pieces[] = {
        {0x1CC30, Quarter::upper_left, 0, 0, 2},  {0x1CC33, Quarter::upper_right, 3, 0, 2},
        {0x1CC35, Quarter::upper_left, 0, 0, 1},  {0x1CC36, Quarter::upper_right, 1, 0, 1},
        {0x1CC39, Quarter::lower_left, 0, 1, 1},  {0x1CC3A, Quarter::lower_right, 1, 1, 1},
        {0x1CC3C, Quarter::lower_left, 0, 3, 2},  {0x1CC38, Quarter::lower_left, 0, 2, 2},
    };
    for (const Piece& p : pieces) {
        const QuarterEllipse q = largeCirclePiece(p.cp);
        EXPECT_EQ(q.quarter, p.quarter) << std::hex << "U+" << p.cp;
        EXPECT_EQ(q.fx, p.fx) << std::hex << "U+" << p.cp;
        EXPECT_EQ(q.fy, p.fy) << std::hex << "U+" << p.cp;
        EXPECT_EQ(q.rx, p.radius) << std::hex << "U+" << p.cp;
        EXPECT_EQ(q.ry, p.radius) << std::hex << "U+" << p.cp;
    }
}

// The 8-connected groups of pixels with any coverage.
int inkedComponents(const Tiled& tiled) {
    const std::int32_t w = tiled.width(), h = tiled.height();
    std::vector<bool> seen(std::size_t(w) * std::size_t(h));
    int components = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> stack;
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            if (tiled.at(x, y) == 0 || seen[std::size_t(y * w + x)]) continue;
            ++components;
            stack.push_back({x, y});
            seen[std::size_t(y * w + x)] = true;
            while (!stack.empty()) {
                const auto [cx, cy] = stack.back();
                stack.pop_back();
                for (std::int32_t dy = -1; dy <= 1; ++dy)
                    for (std::int32_t dx = -1; dx <= 1; ++dx) {
                        const std::int32_t nx = cx + dx, ny = cy + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                        if (tiled.at(nx, ny) == 0 || seen[std::size_t(ny * w + nx)]) continue;
                        seen[std::size_t(ny * w + nx)] = true;
                        stack.push_back({nx, ny});
                    }
            }
        }
    return components;
}

TEST(SpriteLegacySupplement, LargeCirclePiecesJoinIntoTwoClosedRings) {
    // Tiled four by four, the pieces make two whole ellipses: a gap at any shared cell edge would split
    // a ring, and a piece drawn in the wrong place would leave a stray group.
    for (const RuleSize& s : kRuleSizes) {
        const CellMetrics m = cellOf(s.w, s.h, s.t);
        Tiled tiled(4, 4, m);
        for (std::uint32_t i = 0; i < 16; ++i) {
            const Drawn d = draw(0x1CC30 + i, m);
            ASSERT_EQ(d.error, Error::None);
            ASSERT_TRUE(staysInCell(d, m)) << std::hex << "U+" << 0x1CC30 + i;
            tiled.place(std::int32_t(i & 3), std::int32_t(i >> 2), d);
        }
        EXPECT_EQ(inkedComponents(tiled), 2) << s.w << "x" << s.h;
        // Both rings touch the middle of the block's edges and of the inner block's edges.
        const std::int32_t w = std::int32_t(s.w), h = std::int32_t(s.h);
        EXPECT_GE(tiled.at(2 * w, 0), 128) << s.w << "x" << s.h;
        EXPECT_GE(tiled.at(0, 2 * h), 128) << s.w << "x" << s.h;
        EXPECT_GE(tiled.at(2 * w, h), 128) << s.w << "x" << s.h;
        EXPECT_GE(tiled.at(w, 2 * h), 128) << s.w << "x" << s.h;
    }
}

TEST(SpriteLegacySupplement, HalfCirclesAndEllipsesKeepToTheCell) {
    const CellMetrics m = cellOf(9, 18, 1);
    for (std::uint32_t cp : {0x1CE00u, 0x1CE01u, 0x1CE0Bu, 0x1CE0Cu}) {
        const Drawn d = draw(cp, m);
        EXPECT_EQ(d.error, Error::None);
        EXPECT_TRUE(staysInCell(d, m)) << std::hex << "U+" << cp;
    }
    // The left half ellipse touches the left edge at mid-height and the right edge at the top and bottom.
    const Drawn left = draw(0x1CE0B, m);
    EXPECT_GE(left.at(0, 9), 128);
    EXPECT_GE(left.at(8, 0), 128);
    EXPECT_GE(left.at(8, 17), 128);
    EXPECT_EQ(left.at(8, 9), 0);
    // Left and right half circles of radius 4 about the edge midpoints meet in the middle column.
    const Drawn pair = draw(0x1CE00, m);
    EXPECT_GE(pair.at(4, 9), 128) << pair.art(0, 9, 0, 18);
    EXPECT_EQ(pair.at(0, 9), 0);
    EXPECT_EQ(pair.at(8, 9), 0);
}

TEST(SpriteLegacySupplement, FailedStrokesGiveEachFamilysResult) {
    const CellMetrics m = cellOf(9, 18, 1);
    struct Case {
        std::uint32_t cp;
        Error expected;
    };
    const Case cases[] = {
        {0x1CC30, Error::OutOfMemory}, {0x1CC35, Error::OutOfMemory}, {0x1CC3F, Error::OutOfMemory},
        {0x1CE0B, Error::OutOfMemory}, {0x1CE0C, Error::OutOfMemory},
        // The paired half circles swallow their strokes' errors.
        {0x1CE00, Error::None},        {0x1CE01, Error::None},
    };
    for (const Case& c : cases) {
        raster::TestingAllocator failing(1, true);
        const Drawn d = drawWith(SpriteFace::drawFunction(c.cp), c.cp, m, 9, 18, failing);
        EXPECT_EQ(d.error, c.expected) << std::hex << "U+" << c.cp;
        EXPECT_GT(failing.failures(), 0) << std::hex << "U+" << c.cp;
        EXPECT_EQ(failing.liveBlocks(), 0u) << std::hex << "U+" << c.cp;
        EXPECT_TRUE(coversExactly(d, {})) << std::hex << "U+" << c.cp;
    }
    // A half ellipse whose second quarter fails keeps the first and returns the error.
    raster::TestingAllocator counting;
    (void)drawWith(drawLeftHalfEllipse, 0x1CE0B, m, 9, 18, counting);
    raster::TestingAllocator second(counting.allocations() / 2 + 1, true);
    const Drawn d = drawWith(drawLeftHalfEllipse, 0x1CE0B, m, 9, 18, second);
    EXPECT_EQ(d.error, Error::OutOfMemory);
    EXPECT_GE(d.at(8, 0), 128);
    EXPECT_EQ(d.at(8, 17), 0);
    EXPECT_EQ(second.liveBlocks(), 0u);
}

}  // namespace
}  // namespace vessa::font
