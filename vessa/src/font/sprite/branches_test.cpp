/*
 * Tests drawBranch through the sprite test helpers: draw renders a code point into a cell built by
 * cellOf, and drawWith does the same with a given TestingAllocator. The helpers' Drawn result
 * gives a cell pixel's coverage through at, and onlyInside checks that nothing was drawn outside a
 * rectangle. The tests check four things: that nodes reach exactly their connecting edges, that
 * lines and fades have the right coverage, that a corner pair meets at the edges, and that
 * allocation failures are either reported or absorbed without leaking blocks.
 */
#include "font/sprite/branches.h"

#include <gtest/gtest.h>

#include <vector>

#include "font/sprite/sprite_test_support.h"

namespace vessa::font {
namespace {

using namespace testing_support;

// Cell 10 × 20 with line thickness 1: column 4 and row 9 are the centre bands that the connections
// follow.
TEST(SpriteBranches, NodesConnectToTheirEdges) {
    const CellMetrics m = cellOf(10, 20, 1);
    // cx = 4.5, cy = 9.5, r = 4.5: the connections reach into the ring.
    const Drawn all = draw(0xF60D, m);
    EXPECT_EQ(all.error, Error::None);
    // Above the ring the up connection fills column 4 for rows 0 to 5; below it, rows 13 to 19.
    for (std::int32_t y = 0; y < 6; ++y) EXPECT_EQ(all.at(4, y), 255) << y;
    for (std::int32_t y = 13; y < 20; ++y) EXPECT_EQ(all.at(4, y), 255) << y;
    EXPECT_EQ(all.at(0, 9), 255);
    for (std::int32_t x = 8; x < 10; ++x) EXPECT_EQ(all.at(x, 9), 255) << x;
    EXPECT_EQ(all.at(4, 9), 0) << "a hollow node";
    EXPECT_TRUE(all.onlyInside(0, 10, 0, 20));
    // The ring's outer edge lies on r: its line of width 1 runs at radius 4.
    EXPECT_GT(all.at(4, 5), 128);
    EXPECT_GT(all.at(0, 9), 128);
    EXPECT_EQ(all.at(1, 9), 0);

    const Drawn disc = draw(0xF5EE, m);
    EXPECT_EQ(disc.at(4, 9), 255);
    EXPECT_GT(disc.at(4, 5), 128);
    EXPECT_EQ(disc.at(4, 4), 0);
    EXPECT_TRUE(disc.onlyInside(0, 10, 5, 14));

    // Connections of each pair, filled then hollow. The ring touches the edges of the narrow side,
    // so up and down are looked at in a tall cell, left and right in a wide one.
    const CellMetrics wide = cellOf(20, 10, 1);
    struct Case {
        std::uint32_t cp;
        bool up, right, down, left;
    };
    // Odd code points in this table are hollow nodes and even ones filled, which the centre check
    // below relies on.
    const Case cases[] = {
        {0xF5F0, false, true, false, false}, {0xF5F3, false, false, false, true},
        {0xF5F6, false, false, true, false}, {0xF5F9, true, false, false, false},
        {0xF5FC, false, true, true, false},  {0xF5FF, false, false, true, true},
        {0xF600, true, true, false, false},  {0xF603, true, false, false, true},
        {0xF604, true, true, true, false},   {0xF607, true, false, true, true},
        {0xF608, false, true, true, true},   {0xF60B, true, true, false, true},
    };
    for (const Case& c : cases) {
        // The ring reaches the edges of the cell's narrow side, so up and down are read in the 10
        // × 20 cell and left and right in the 20 × 10 one.
        const Drawn tall = draw(c.cp, m), flat = draw(c.cp, wide);
        EXPECT_EQ(tall.at(4, 0) == 255, c.up) << std::hex << c.cp;
        EXPECT_EQ(flat.at(19, 4) == 255, c.right) << std::hex << c.cp;
        EXPECT_EQ(tall.at(4, 19) == 255, c.down) << std::hex << c.cp;
        EXPECT_EQ(flat.at(0, 4) == 255, c.left) << std::hex << c.cp;
        EXPECT_EQ(tall.at(4, 9) == 255, c.cp % 2 == 0) << std::hex << c.cp;
    }
}

TEST(SpriteBranches, LinesAndFades) {
    const CellMetrics m = cellOf(10, 20, 1);
    // The horizontal line covers row 9 across the whole width; the vertical one covers column 4
    // over the whole height.
    EXPECT_TRUE(coversExactly(draw(0xF5D0, m), {{0, 10, 9, 10}}));
    EXPECT_TRUE(coversExactly(draw(0xF5D1, m), {{4, 5, 0, 20}}));
    // Coverage steps by 255 / 10 = 25.5 per column and is rounded, e.g. column 3 gives 76.5 → 77
    // fading in and 255 − 76.5 = 178.5 → 179 fading out.
    const std::uint8_t fade_in[] = {0, 26, 51, 77, 102, 128, 153, 179, 204, 230};
    const std::uint8_t fade_out[] = {255, 230, 204, 179, 153, 128, 102, 77, 51, 26};
    const Drawn in = draw(0xF5D3, m), out = draw(0xF5D2, m);
    for (std::int32_t x = 0; x < 10; ++x) {
        EXPECT_EQ(in.at(x, 9), fade_in[x]) << x;
        EXPECT_EQ(out.at(x, 9), fade_out[x]) << x;
    }
    EXPECT_TRUE(in.onlyInside(0, 10, 9, 10));
    const Drawn down = draw(0xF5D4, m);
    EXPECT_EQ(down.at(4, 0), 255);
    // Down a 20-row cell the step is 255 / 20 = 12.75 per row.
    EXPECT_EQ(down.at(4, 10), 128);  // 255 − 10 × 12.75
    EXPECT_TRUE(down.onlyInside(4, 5, 0, 20));
    EXPECT_EQ(draw(0xF5D5, m).at(4, 19), 242);  // 19 × 12.75 = 242.25
}

TEST(SpriteBranches, CornerPairsShareTheCentreBandAtTheEdges) {
    const CellMetrics m = cellOf(10, 20, 1);
    // Both arcs meet column 4 at the top and bottom edges and reach the right edge on row 9; the
    // left edge stays empty.
    const Drawn d = draw(0xF5DC, m);  // ╰ and ╭
    EXPECT_EQ(d.at(4, 0), 255);
    EXPECT_EQ(d.at(4, 19), 255);
    EXPECT_GE(d.at(9, 9), 250);
    EXPECT_EQ(d.at(0, 9), 0);
}

TEST(SpriteBranches, AFailedFirstArcEndsTheDrawing) {
    const CellMetrics m = cellOf(10, 20, 1);
    // Only the first allocation fails: the first arc's; the second would succeed if it were drawn.
    raster::TestingAllocator allocator(1);
    const Drawn d = drawWith(drawBranch, 0xF5DC, m, 10, 20, allocator);
    EXPECT_EQ(d.error, Error::OutOfMemory);
    // An empty rectangle here means no pixel was drawn at all.
    EXPECT_TRUE(d.onlyInside(0, 0, 0, 0));
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}

TEST(SpriteBranches, NodesSwallowAllocationFailuresAndLeakNothing) {
    const CellMetrics m = cellOf(10, 20, 1);
    for (std::uint32_t cp : {0xF5EEu, 0xF60Du}) {
        // Moves the failing allocation one step later on each run, stopping once a run sees no
        // failure, so that every allocation the node drawing makes is failed once.
        for (long failAt = 1;; ++failAt) {
            raster::TestingAllocator allocator(failAt);
            const Drawn d = drawWith(drawBranch, cp, m, 10, 20, allocator);
            EXPECT_EQ(d.error, Error::None);
            EXPECT_EQ(allocator.liveBlocks(), 0u);
            if (allocator.failures() == 0) break;
        }
    }
}

}  // namespace
}  // namespace vessa::font
