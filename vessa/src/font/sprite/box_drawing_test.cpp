#include "font/sprite/box_drawing.h"

#include <gtest/gtest.h>

#include <vector>

#include "font/sprite/sprite_test_support.h"

namespace vessa::font {
namespace {

using namespace testing_support;

TEST(SpriteBoxDrawing, LinesJunctionsAndDashesCoverTheirBands) {
    struct Case {
        std::uint32_t cp, w, h, t;
        std::vector<Rect> expected;
    };
    const Case cases[] = {
        {0x2500, 10, 20, 1, {{0, 10, 9, 10}}},
        {0x2501, 10, 20, 1, {{0, 10, 9, 11}}},
        {0x2502, 10, 20, 1, {{4, 5, 0, 20}}},
        {0x2550, 10, 20, 1, {{0, 10, 8, 9}, {0, 10, 10, 11}}},
        {0x2551, 10, 20, 1, {{3, 4, 0, 20}, {5, 6, 0, 20}}},
        // The vertical arms overlap the centre band.
        {0x253C, 10, 20, 1, {{4, 5, 0, 20}, {0, 10, 9, 10}}},
        // Heavy up stops at the light line, which runs through; the light down arm starts below it.
        {0x2540, 10, 20, 1, {{4, 6, 0, 9}, {0, 10, 9, 10}, {4, 5, 10, 20}}},
        {0x254B, 10, 20, 1, {{4, 6, 0, 20}, {0, 10, 9, 11}}},
        {0x250C, 10, 20, 1, {{4, 10, 9, 10}, {4, 5, 9, 20}}},
        {0x2518, 10, 20, 1, {{0, 5, 9, 10}, {4, 5, 0, 10}}},
        // A light line runs on through the junction of a heavy arm.
        {0x251D, 10, 20, 1, {{4, 5, 0, 20}, {4, 10, 9, 11}}},
        {0x2574, 10, 20, 1, {{0, 5, 9, 10}}},
        {0x257D, 10, 20, 1, {{4, 5, 0, 10}, {4, 6, 9, 20}}},
        // Doubles: the outer lines run on to each other, the inner ones stop at each other.
        {0x2554, 10, 20, 1, {{3, 10, 8, 9}, {5, 10, 10, 11}, {3, 4, 8, 20}, {5, 6, 10, 20}}},
        {0x256C, 10, 20, 1,
         {{0, 4, 8, 9}, {0, 4, 10, 11}, {5, 10, 8, 9}, {5, 10, 10, 11}, {3, 4, 0, 9}, {5, 6, 0, 9},
          {3, 4, 10, 20}, {5, 6, 10, 20}}},
        // Down single, right double: the vertical stops at the double band's outer edge.
        {0x2552, 10, 20, 1, {{4, 10, 8, 9}, {4, 10, 10, 11}, {4, 5, 8, 20}}},
        {0x2553, 10, 20, 1, {{3, 10, 9, 10}, {3, 4, 9, 20}, {5, 6, 9, 20}}},
        {0x2504, 10, 20, 1, {{0, 3, 9, 10}, {4, 6, 9, 10}, {7, 9, 9, 10}}},
        {0x2506, 10, 20, 1, {{4, 5, 0, 4}, {4, 5, 7, 11}, {4, 5, 14, 17}}},
        {0x2505, 10, 20, 1, {{0, 3, 9, 11}, {4, 6, 9, 11}, {7, 9, 9, 11}}},
        {0x254C, 10, 20, 1, {{0, 4, 9, 10}, {5, 9, 9, 10}}},   // gap t
        {0x254E, 10, 20, 1, {{4, 5, 0, 8}, {4, 5, 10, 18}}},   // gap 2t
        {0x2508, 20, 20, 2, {{1, 4, 9, 11}, {6, 9, 9, 11}, {11, 14, 9, 11}, {16, 19, 9, 11}}},
        // Too narrow for the dashes: a light line, also for the heavy ones.
        {0x2505, 5, 20, 1, {{0, 5, 9, 10}}},
        {0x2509, 7, 20, 2, {{0, 7, 9, 11}}},
        {0x250B, 10, 7, 2, {{4, 6, 0, 7}}},
    };
    for (const Case& c : cases) {
        const Drawn d = draw(c.cp, cellOf(c.w, c.h, c.t));
        EXPECT_EQ(d.error, Error::None);
        EXPECT_TRUE(coversExactly(d, c.expected)) << std::hex << "U+" << c.cp << std::dec << " in " << c.w
                                                  << "x" << c.h << " t=" << c.t << "\n"
                                                  << d.art(0, std::int32_t(c.w), 0, std::int32_t(c.h));
    }
}

TEST(SpriteBoxDrawing, AWideBoxStillDrawsOneCell) {
    const Drawn d = draw(0x2500, cellOf(10, 20, 1), 20, 20);
    EXPECT_TRUE(coversExactly(d, {{0, 10, 9, 10}}));
}

TEST(SpriteBoxDrawing, ArcsRunFromTheCentreBandsToTheirEdges) {
    const CellMetrics m = cellOf(10, 20, 1);
    struct Case {
        std::uint32_t cp;
        std::int32_t vertical_edge_row, horizontal_edge_column;
        Rect empty;  // the quarter away from the bend
    };
    const Case cases[] = {
        {0x256D, 19, 9, {0, 3, 0, 8}},
        {0x256E, 19, 0, {7, 10, 0, 8}},
        {0x256F, 0, 0, {7, 10, 12, 20}},
        {0x2570, 0, 9, {0, 3, 12, 20}},
    };
    for (const Case& c : cases) {
        const Drawn d = draw(c.cp, m);
        ASSERT_EQ(d.error, Error::None);
        EXPECT_EQ(d.at(4, c.vertical_edge_row), 255) << std::hex << c.cp;
        EXPECT_EQ(d.at(c.horizontal_edge_column, 9), 255) << std::hex << c.cp;
        for (std::int32_t y = c.empty.y0; y < c.empty.y1; ++y)
            for (std::int32_t x = c.empty.x0; x < c.empty.x1; ++x) EXPECT_EQ(d.at(x, y), 0) << std::hex << c.cp;
        EXPECT_TRUE(d.onlyInside(-1, 11, 0, 20));
    }
}

TEST(SpriteBoxDrawing, ArcsReportAFailedStrokeAndLeakNothing) {
    const CellMetrics m = cellOf(10, 20, 1);
    for (std::uint32_t cp = 0x256D; cp <= 0x2570; ++cp) {
        for (long failAt = 1;; ++failAt) {
            raster::TestingAllocator allocator(failAt);
            const Drawn d = drawWith(drawBoxDrawing, cp, m, 10, 20, allocator);
            EXPECT_EQ(allocator.liveBlocks(), 0u);
            if (allocator.failures() == 0) break;
            EXPECT_EQ(d.error, Error::OutOfMemory);
            EXPECT_TRUE(d.onlyInside(0, 0, 0, 0)) << "a failed stroke paints nothing";
        }
    }
    // The diagonals swallow the error.
    raster::TestingAllocator failing(1, true);
    EXPECT_EQ(drawWith(drawBoxDrawing, 0x2573, m, 10, 20, failing).error, Error::None);
    EXPECT_EQ(failing.liveBlocks(), 0u);
}

TEST(SpriteBoxDrawing, DiagonalsRunThroughTheCorners) {
    const CellMetrics m = cellOf(10, 20, 1);
    const Drawn falling = draw(0x2572, m), rising = draw(0x2571, m);
    EXPECT_GT(falling.at(0, 0), 64);
    EXPECT_GT(falling.at(9, 19), 64);
    EXPECT_EQ(falling.at(9, 0), 0);
    EXPECT_GT(rising.at(9, 0), 64);
    EXPECT_GT(rising.at(0, 19), 64);
    EXPECT_EQ(rising.at(0, 0), 0);
    // Half a pixel past the corner along the shorter side, so neighbours' diagonals join.
    EXPECT_GT(falling.at(-1, -1) + falling.at(0, -1) + falling.at(-1, 0), 0);
}

}  // namespace
}  // namespace vessa::font
