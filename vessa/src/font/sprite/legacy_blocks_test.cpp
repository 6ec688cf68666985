#include "font/sprite/legacy_blocks.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "font/sprite/sprite_test_support.h"

namespace vessa::font {
namespace {

using namespace testing_support;

TEST(SpriteLegacyBlocks, ShapesCoverTheirPixels) {
    struct Case {
        std::uint32_t cp, w, h;
        std::vector<Layer> expected;
    };
    constexpr std::uint8_t kMedium = 128;
    const Case cases[] = {
        // Sextants: thirds of 12 rows are 4 rows; the skipped patterns shift the numbering.
        {0x1FB00, 10, 12, {{{0, 5, 0, 4}}}},
        {0x1FB13, 10, 12, {{{0, 5, 4, 12}}}},                       // pattern 20
        {0x1FB14, 10, 12, {{{5, 10, 0, 4}}, {{0, 5, 4, 12}}}},      // pattern 22, 21 skipped
        {0x1FB3B, 10, 12, {{{5, 10, 0, 4}}, {{0, 10, 4, 12}}}},     // pattern 62
        {0x1FB00, 9, 13, {{{0, 5, 0, 4}}}},                         // round(4.5), round(4.33)
        {0x1FB01, 9, 13, {{{4, 9, 0, 4}}}},                         // the middle column is in both halves
        // One-eighth blocks.
        {0x1FB70, 16, 16, {{{2, 4, 0, 16}}}},
        {0x1FB75, 16, 16, {{{12, 14, 0, 16}}}},
        {0x1FB76, 16, 16, {{{0, 16, 2, 4}}}},
        {0x1FB7B, 16, 16, {{{0, 16, 12, 14}}}},
        // Edges: e_x = round(1.125) = 1, e_y = round(1.625) = 2.
        {0x1FB7C, 9, 13, {{{0, 1, 0, 13}}, {{0, 9, 11, 13}}}},
        {0x1FB7D, 9, 13, {{{0, 1, 0, 13}}, {{0, 9, 0, 2}}}},
        {0x1FB7E, 9, 13, {{{8, 9, 0, 13}}, {{0, 9, 0, 2}}}},
        {0x1FB7F, 9, 13, {{{8, 9, 0, 13}}, {{0, 9, 11, 13}}}},
        {0x1FB80, 9, 13, {{{0, 9, 0, 2}}, {{0, 9, 11, 13}}}},
        {0x1FB7C, 3, 3, {}},  // edges that round to nothing
        {0x1FB81, 16, 16, {{{0, 16, 0, 2}}, {{0, 16, 4, 6}}, {{0, 16, 8, 10}}, {{0, 16, 14, 16}}}},
        // Upper parts from the top, right parts from the far edge.
        {0x1FB82, 9, 13, {{{0, 9, 0, 3}}}},
        {0x1FB86, 9, 13, {{{0, 9, 0, 11}}}},
        {0x1FB87, 9, 13, {{{7, 9, 0, 13}}}},  // round(2.25) = 2
        {0x1FB89, 9, 13, {{{3, 9, 0, 13}}}},  // round(5.625) = 6
        {0x1FB8B, 9, 13, {{{1, 9, 0, 13}}}},
        // Medium shades: the two halves share the middle row of an odd cell.
        {0x1FB8C, 9, 13, {{{0, 5, 0, 13}, kMedium}}},
        {0x1FB8D, 9, 13, {{{4, 9, 0, 13}, kMedium}}},
        {0x1FB8E, 9, 13, {{{0, 9, 0, 7}, kMedium}}},
        {0x1FB8F, 9, 13, {{{0, 9, 6, 13}, kMedium}}},
        {0x1FB90, 9, 13, {{{0, 9, 0, 13}, kMedium}}},
        {0x1FB91, 9, 13, {{{0, 9, 0, 13}, kMedium}, {{0, 9, 0, 7}}}},
        {0x1FB92, 9, 13, {{{0, 9, 0, 13}, kMedium}, {{0, 9, 6, 13}}}},
        {0x1FB93, 9, 13, {}},
        {0x1FB94, 9, 13, {{{0, 9, 0, 13}, kMedium}, {{4, 9, 0, 13}}}},
        // Drawn in the sprite box: rows [H/4, H/2) and [3H/4, H).
        {0x1FB97, 9, 13, {{{0, 9, 3, 6}}, {{0, 9, 9, 13}}}},
        // Thirds round from the near edge.
        {0x1FBCE, 9, 13, {{{0, 6, 0, 13}}}},
        {0x1FBCF, 9, 13, {{{0, 3, 0, 13}}}},
        {0x1FBCE, 10, 13, {{{0, 7, 0, 13}}}},
        {0x1FBCF, 10, 13, {{{0, 3, 0, 13}}}},
    };
    for (const Case& c : cases) {
        const Drawn d = draw(c.cp, cellOf(c.w, c.h, 1));
        EXPECT_EQ(d.error, Error::None);
        EXPECT_TRUE(coversLayers(d, c.expected)) << std::hex << "U+" << c.cp << std::dec << " in " << c.w << "x"
                                                 << c.h << "\n"
                                                 << d.art(0, std::int32_t(c.w), 0, std::int32_t(c.h));
    }
    // The box, not the cell, sets the stripes of U+1FB97; the other shapes keep to the first cell.
    EXPECT_TRUE(coversLayers(draw(0x1FB97, cellOf(9, 13, 1), 18, 13), {{{0, 18, 3, 6}}, {{0, 18, 9, 13}}}));
    EXPECT_TRUE(coversLayers(draw(0x1FB87, cellOf(9, 13, 1), 18, 13), {{{7, 9, 0, 13}}}));
}

TEST(SpriteLegacyBlocks, SextantsSkipTheColumnPatterns) {
    std::set<unsigned> patterns;
    for (std::uint32_t cp = 0x1FB00; cp <= 0x1FB3B; ++cp) patterns.insert(sextantPattern(cp));
    EXPECT_EQ(patterns.size(), 60u);
    for (unsigned skipped : {0u, 21u, 42u, 63u}) EXPECT_FALSE(patterns.contains(skipped)) << skipped;
    EXPECT_EQ(sextantPattern(0x1FB13), 20);
    EXPECT_EQ(sextantPattern(0x1FB14), 22);
    EXPECT_EQ(sextantPattern(0x1FB27), 41);
    EXPECT_EQ(sextantPattern(0x1FB28), 43);
}

TEST(SpriteLegacyBlocks, WedgeCornersAreExact) {
    struct Case {
        std::uint32_t cp, w, h;
        std::vector<WedgeCorner> expected;
    };
    const Case cases[] = {
        {0x1FB41, 10, 12, {{0, 4}, {0, 12}, {10, 12}, {10, 0}, {5, 0}}},
        {0x1FB41, 9, 13, {{0, 13.0 / 3}, {0, 13}, {9, 13}, {9, 0}, {4.5, 0}}},
        {0x1FB3C, 9, 13, {{0, 26.0 / 3}, {0, 13}, {4.5, 13}}},
        {0x1FB67, 9, 13, {{0, 0}, {0, 13.0 / 3}, {9, 26.0 / 3}, {9, 0}}},
    };
    for (const Case& c : cases) {
        const WedgeCorners corners = wedgeCorners(c.cp, c.w, c.h);
        ASSERT_EQ(corners.count, c.expected.size()) << std::hex << "U+" << c.cp;
        for (std::size_t i = 0; i < corners.count; ++i) {
            EXPECT_DOUBLE_EQ(corners.points[i].x, c.expected[i].x) << std::hex << "U+" << c.cp << " corner " << i;
            EXPECT_DOUBLE_EQ(corners.points[i].y, c.expected[i].y) << std::hex << "U+" << c.cp << " corner " << i;
        }
    }
    // Every wedge is a real polygon: three to five corners.
    for (std::uint32_t cp = 0x1FB3C; cp <= 0x1FB67; ++cp) {
        const std::size_t count = wedgeCorners(cp, 10, 12).count;
        EXPECT_TRUE(count >= 3 && count <= 5) << std::hex << "U+" << cp;
    }
}

TEST(SpriteLegacyBlocks, TrianglesMeetAtTheRoundedCentre) {
    // In a 9 × 13 cell the apex is (5, 7): the left triangle reaches into column 4 down to row 7, which
    // a tip at (4.5, 6.5) would barely touch; the right triangle then ends in column 5.
    const CellMetrics m = cellOf(9, 13, 1);
    const Drawn left = draw(0x1FB6C, m), right = draw(0x1FB6E, m);
    EXPECT_GE(left.at(4, 7), 128) << left.art(0, 9, 0, 13);
    EXPECT_LE(right.at(4, 7), 32) << right.art(0, 9, 0, 13);
    EXPECT_GT(right.at(5, 7), 0) << right.art(0, 9, 0, 13);
    // The four triangles tile the cell.
    const Drawn upper = draw(0x1FB6D, m), lower = draw(0x1FB6F, m);
    for (std::int32_t y = 0; y < 13; ++y)
        for (std::int32_t x = 0; x < 9; ++x)
            EXPECT_NEAR(left.at(x, y) + upper.at(x, y) + right.at(x, y) + lower.at(x, y), 255, 4) << x << "," << y;
    EXPECT_TRUE(left.onlyInside(0, 9, 0, 13));
}

TEST(SpriteLegacyBlocks, InvertedTrianglesCoverTheCellLessTheirTriangle) {
    const CellMetrics m = cellOf(9, 13, 1);
    const Drawn d = draw(0x1FB68, m);
    EXPECT_EQ(d.error, Error::None);
    EXPECT_EQ(d.clip_top, std::uint32_t(d.padding_y));
    EXPECT_EQ(d.clip_bottom, std::uint32_t(d.padding_y));
    EXPECT_EQ(d.clip_left, std::uint32_t(d.padding_x));
    EXPECT_EQ(d.clip_right, std::uint32_t(d.padding_x));
    // Before trimming the padding is solid; the clip margins cut it away.
    for (std::int32_t y = -d.padding_y; y < 0; ++y) EXPECT_EQ(d.at(4, y), 255);
    EXPECT_EQ(d.at(-d.padding_x, 6), 255);
    EXPECT_EQ(d.at(0, 6), 0);  // inside the left triangle
    EXPECT_EQ(d.at(8, 6), 255);
    EXPECT_EQ(d.at(4, 0), 255);
    // U+1FB68 and U+1FB6C together cover the cell.
    const Drawn triangle = draw(0x1FB6C, m);
    for (std::int32_t y = 0; y < 13; ++y)
        for (std::int32_t x = 0; x < 9; ++x) EXPECT_EQ(d.at(x, y) + triangle.at(x, y), 255) << x << "," << y;
}

TEST(SpriteLegacyBlocks, MediumShadeTrianglesAndHalves) {
    const CellMetrics m = cellOf(10, 20, 1);
    const Drawn upper_left = draw(0x1FB9C, m), lower_right = draw(0x1FB9E, m);
    EXPECT_EQ(upper_left.at(1, 1), 128);
    EXPECT_EQ(upper_left.at(8, 18), 0);
    EXPECT_EQ(lower_right.at(8, 18), 128);
    EXPECT_EQ(lower_right.at(1, 1), 0);
    // The halves are two triangles each: upper and lower, left and right.
    const Drawn hourglass = draw(0x1FB9A, m), bowtie = draw(0x1FB9B, m);
    EXPECT_EQ(hourglass.at(5, 0), 255);
    EXPECT_EQ(hourglass.at(5, 19), 255);
    EXPECT_EQ(hourglass.at(0, 10), 0);
    EXPECT_EQ(bowtie.at(0, 10), 255);
    EXPECT_EQ(bowtie.at(9, 10), 255);
    EXPECT_EQ(bowtie.at(5, 0), 0);
}

TEST(SpriteLegacyBlocks, ComplementsCoverEveryPixel) {
    // A sextant p and the one of 63 − p; the half blocks stand in for the skipped column patterns.
    std::map<unsigned, std::uint32_t> by_pattern = {{21, 0x258C}, {42, 0x2590}};
    for (std::uint32_t cp = 0x1FB00; cp <= 0x1FB3B; ++cp) by_pattern[sextantPattern(cp)] = cp;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (std::uint32_t cp = 0x1FB00; cp <= 0x1FB3B; ++cp) pairs.emplace_back(cp, by_pattern.at(63 - sextantPattern(cp)));
    pairs.emplace_back(0x1FB95, 0x1FB96);  // the two checkerboards
    pairs.emplace_back(0x1FB8C, 0x1FB8D);  // shade halves: every pixel has at least the shade
    for (const RuleSize& s : kRuleSizes) {
        const CellMetrics m = cellOf(s.w, s.h, s.t);
        for (auto [a, b] : pairs) {
            const Drawn da = draw(a, m), db = draw(b, m);
            const std::uint8_t floor = a == 0x1FB8C ? 128 : 255;
            for (std::int32_t y = 0; y < std::int32_t(s.h); ++y)
                for (std::int32_t x = 0; x < std::int32_t(s.w); ++x)
                    ASSERT_GE(std::max(da.at(x, y), db.at(x, y)), floor)
                        << std::hex << "U+" << a << "+U+" << b << std::dec << " " << s.w << "x" << s.h << " at " << x
                        << "," << y;
        }
    }
}

TEST(SpriteLegacyBlocks, InvertedGlyphsNeverInkThePadding) {
    for (const RuleSize& s : kRuleSizes) {
        const CellMetrics m = cellOf(s.w, s.h, s.t);
        for (std::uint32_t cp = 0x1FB68; cp <= 0x1FB6B; ++cp)
            EXPECT_TRUE(staysInCell(draw(cp, m), m)) << std::hex << "U+" << cp << std::dec << " " << s.w << "x" << s.h;
    }
}

TEST(SpriteLegacyBlocks, MirrorPairsAgreeWithinACoverageStep) {
    // Drawn separately, the anti-aliased edges of a pair differ by at most one coverage step of the
    // fill (sixteenths of 255); measured at 10 × 20: 0 for both pairs, whose edges meet the pixel grid
    // the same way on both sides.
    const CellMetrics m = cellOf(10, 20, 1);
    for (auto [a, b] : {std::pair{0x1FB3Cu, 0x1FB47u}, std::pair{0x1FB57u, 0x1FB62u}})
        EXPECT_LE(mirrorDifference(draw(a, m), draw(b, m), 10), 16) << std::hex << "U+" << a << "/U+" << b;
}

TEST(SpriteLegacyBlocks, FailedFillsReturnTheirError) {
    const CellMetrics m = cellOf(10, 20, 1);
    struct Case {
        DrawFunction function;
        std::uint32_t cp;
    };
    const Case cases[] = {
        {drawWedge, 0x1FB3C},           {drawWedge, 0x1FB41},          {drawTriangularBlock, 0x1FB68},
        {drawTriangularBlock, 0x1FB6E}, {drawTriangularHalf, 0x1FB9A}, {drawTriangularHalf, 0x1FB9B},
        {drawTriangularHalf, 0x1FB9F},
    };
    for (const Case& c : cases) {
        raster::TestingAllocator failing(1, true);
        const Drawn d = drawWith(c.function, c.cp, m, 10, 20, failing);
        EXPECT_EQ(d.error, Error::OutOfMemory) << std::hex << "U+" << c.cp;
        EXPECT_EQ(failing.liveBlocks(), 0u) << std::hex << "U+" << c.cp;
        // Nothing painted, and an inverted triangle is left uninverted.
        EXPECT_TRUE(coversLayers(d, {})) << std::hex << "U+" << c.cp;
        EXPECT_EQ(d.clip_left, 0u) << std::hex << "U+" << c.cp;
    }
    // A half whose second fill fails keeps the first triangle.
    raster::TestingAllocator allocator;
    (void)drawWith(drawTriangularHalf, 0x1FB9A, m, 10, 20, allocator);
    const long per_fill = allocator.allocations() / 2;
    if (per_fill > 0) {
        raster::TestingAllocator second(per_fill + 1, true);
        const Drawn d = drawWith(drawTriangularHalf, 0x1FB9A, m, 10, 20, second);
        EXPECT_EQ(d.error, Error::OutOfMemory);
        EXPECT_EQ(d.at(5, 0), 255);
        EXPECT_EQ(d.at(5, 19), 0);
        EXPECT_EQ(second.liveBlocks(), 0u);
    }
}

}  // namespace
}  // namespace vessa::font
