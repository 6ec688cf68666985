/*
 * Checks the powerline sprites pixel by pixel through the shared draw helpers. It covers the half
 * circles' shape in wide and narrow boxes and the slot the wedge leaves. It also checks that
 * filled shapes follow the sprite box while slants keep to the cell, and that mirrored shapes
 * return allocation failures without leaking blocks.
 */
#include "font/sprite/powerline.h"

#include <gtest/gtest.h>

#include <vector>

#include "font/sprite/sprite_test_support.h"

namespace vessa::font {
namespace {

using namespace testing_support;

TEST(SpritePowerline, HalfCirclesStandOnTheLeftEdge) {
    const CellMetrics m = cellOf(10, 20, 1);
    // r = 10: a half disc whose rightmost point is (10, 10).
    const Drawn wide = draw(0xE0B4, m);
    EXPECT_EQ(wide.error, Error::None);
    // (9, 9) and (9, 10) lie just inside the rightmost point. At y = 5 the circle about (0, 10)
    // reaches only x = √75 ≈ 8.66, so pixel column 9 is mostly empty.
    EXPECT_GT(wide.at(9, 9), 128);
    EXPECT_GT(wide.at(9, 10), 128);
    EXPECT_LT(wide.at(9, 5), 128);
    EXPECT_EQ(wide.at(0, 0), 255);
    EXPECT_EQ(wide.at(0, 19), 255);
    EXPECT_TRUE(wide.onlyInside(0, 10, 0, 20));
    // A narrow box: r = 6, straight from y = 6 to y = 14.
    const Drawn narrow = draw(0xE0B4, cellOf(6, 20, 1));
    for (std::int32_t y = 6; y < 14; ++y) EXPECT_EQ(narrow.at(5, y), 255) << y;
    // At y = 2 the upper quarter about (0, 6) reaches only x = √20 ≈ 4.47, short of column 5.
    EXPECT_LT(narrow.at(5, 2), 128);
    EXPECT_TRUE(narrow.onlyInside(0, 6, 0, 20));
    // The thin one has flat ends along the top and bottom edges, half in the padding.
    const Drawn thin = draw(0xE0B5, m);
    // Row −1 is padding above the cell; the stroke along y = 0 spills into it.
    EXPECT_GT(thin.at(0, -1), 0);
    EXPECT_GT(thin.at(0, 19), 0);
    EXPECT_EQ(thin.at(0, 10), 0);
    EXPECT_GT(thin.at(9, 10), 100);  // the stroke is centred on x = 10
    EXPECT_GT(thin.at(10, 10), 100);
}

TEST(SpritePowerline, WedgeLeavesASlotToTheMiddle) {
    // t = 2 gives s = 1, so rows 9 and 10 form the slot up to x = 5.
    CellMetrics m = cellOf(10, 20, 2);
    const Drawn d = draw(0xE0D2, m);
    EXPECT_EQ(d.error, Error::None);
    for (std::int32_t x = 0; x < 5; ++x) {
        EXPECT_EQ(d.at(x, 9), 0) << x;
        EXPECT_EQ(d.at(x, 10), 0) << x;
        EXPECT_EQ(d.at(x, 8), 255) << x;
        EXPECT_EQ(d.at(x, 11), 255) << x;
    }
    EXPECT_EQ(d.at(0, 0), 255);
    EXPECT_GT(d.at(9, 0), 128);
    EXPECT_GT(d.at(9, 19), 128);
    EXPECT_EQ(d.at(9, 5), 0) << "the wedge opens to the full height at the right edge";
}

TEST(SpritePowerline, ShapesFillTheBoxButSlantsStayInTheCell) {
    const CellMetrics m = cellOf(10, 20, 1);
    // The box here is 20 × 20 while the cell is 10 wide, so the triangle's apex moves to (20, 10).
    const Drawn triangle = draw(0xE0B0, m, 20, 20);
    EXPECT_GT(triangle.at(18, 10), 128);
    EXPECT_TRUE(triangle.onlyInside(0, 20, 0, 20));
    // A half circle stretches only while the box is narrower than half its height.
    const Drawn half = draw(0xE0B4, cellOf(4, 20, 1), 8, 20);
    EXPECT_EQ(half.at(7, 10), 255);
    EXPECT_TRUE(half.onlyInside(0, 8, 0, 20));
    for (std::uint32_t cp : {0xE0B9u, 0xE0BBu}) {
        const Drawn slant = draw(cp, m, 20, 20);
        // Slants ignore the 20-wide box and stay within the 10 × 20 cell plus one pixel of margin.
        EXPECT_TRUE(slant.onlyInside(-1, 11, -1, 21)) << std::hex << cp;
    }
    EXPECT_EQ(draw(0xE0BB, m).pixels, draw(0xE0BD, m).pixels);
    EXPECT_EQ(draw(0xE0B9, m).pixels, draw(0xE0BF, m).pixels);
}

TEST(SpritePowerline, MirroredShapesReportFailuresAndLeakNothing) {
    const CellMetrics m = cellOf(10, 20, 2);
    for (std::uint32_t cp : {0xE0B3u, 0xE0B6u, 0xE0B7u, 0xE0D4u}) {
        // Each pass moves the failure point later. The loop ends on the first pass in which the
        // allocator reports no failure, and every pass must leave no live block.
        for (long failAt = 1;; ++failAt) {
            raster::TestingAllocator allocator(failAt);
            const Drawn d = drawWith(powerlineDrawFunction(cp), cp, m, 10, 20, allocator);
            EXPECT_EQ(allocator.liveBlocks(), 0u);
            if (allocator.failures() == 0) {
                EXPECT_EQ(d.error, Error::None);
                break;
            }
            EXPECT_EQ(d.error, Error::OutOfMemory) << std::hex << cp << " failing allocation " << failAt;
        }
    }
}

}  // namespace
}  // namespace vessa::font
