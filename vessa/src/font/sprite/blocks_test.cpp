/*
 * Checks drawBlock's rounding and placement case by case. Each case gives a code point, a box
 * size, and the rectangles (x0, x1, y0, y1) that should be covered, with their coverage. The first
 * test uses a box equal to its cell. The second keeps a 10-pixel-wide cell but passes a 20×20 box,
 * so every fraction is taken of the box.
 */
#include "font/sprite/blocks.h"

#include <gtest/gtest.h>

#include <vector>

#include "font/sprite/sprite_test_support.h"

namespace vessa::font {
namespace {

using namespace testing_support;

TEST(SpriteBlocks, BlocksCoverTheirRowsAndColumns) {
    struct Case {
        std::uint32_t cp, w, h;
        std::vector<Rect> expected;
        // Solid blocks keep full coverage; only the three shades ask for 64, 128 or 192.
        std::uint8_t coverage = 255;
    };
    // For U+2589 the kept width is 0x2590 − 0x2589 = 7 eighths: 10 × 7/8 = 8.75, rounded to 9. In
    // the 9×19 quadrant cases the left and right quadrants overlap in column 4, and the upper and
    // lower ones overlap in row 9.
    const Case cases[] = {
        {0x2580, 10, 20, {{0, 10, 0, 10}}},
        {0x2581, 10, 20, {{0, 10, 17, 20}}},  // round(2.5) = 3
        {0x2583, 10, 20, {{0, 10, 12, 20}}},  // measured from the bottom: 20 − round(7.5)
        {0x2587, 10, 20, {{0, 10, 2, 20}}},
        {0x2588, 10, 20, {{0, 10, 0, 20}}},
        {0x2589, 10, 20, {{0, 9, 0, 20}}},
        {0x258C, 10, 20, {{0, 5, 0, 20}}},
        {0x258F, 10, 20, {{0, 1, 0, 20}}},  // round(1.25) = 1
        {0x2590, 10, 20, {{5, 10, 0, 20}}},
        {0x2594, 10, 20, {{0, 10, 0, 3}}},
        {0x2595, 10, 20, {{9, 10, 0, 20}}},
        {0x2591, 10, 20, {{0, 10, 0, 20}}, 64},
        {0x2592, 10, 20, {{0, 10, 0, 20}}, 128},
        {0x2593, 10, 20, {{0, 10, 0, 20}}, 192},
        {0x2580, 9, 9, {{0, 9, 0, 5}}},  // round(4.5) = 5
        {0x2590, 9, 9, {{4, 9, 0, 9}}},
        {0x2596, 9, 19, {{0, 5, 9, 19}}},
        {0x2597, 9, 19, {{4, 9, 9, 19}}},
        {0x2598, 9, 19, {{0, 5, 0, 10}}},
        {0x259D, 9, 19, {{4, 9, 0, 10}}},
        {0x2599, 9, 19, {{0, 5, 0, 10}, {0, 9, 9, 19}}},
        {0x259A, 9, 19, {{0, 5, 0, 10}, {4, 9, 9, 19}}},
        {0x259B, 9, 19, {{0, 9, 0, 10}, {0, 5, 9, 19}}},
        {0x259C, 9, 19, {{0, 9, 0, 10}, {4, 9, 9, 19}}},
        {0x259E, 9, 19, {{4, 9, 0, 10}, {0, 5, 9, 19}}},
        {0x259F, 9, 19, {{4, 9, 0, 10}, {0, 9, 9, 19}}},
        {0x258F, 3, 6, {}},  // an eighth that rounds to nothing
        {0x2594, 3, 3, {}},
    };
    for (const Case& c : cases) {
        // The thickness 1 only builds the metrics, which drawBlock does not read; the box passed
        // is the cell itself.
        const Drawn d = draw(c.cp, cellOf(c.w, c.h, 1));
        EXPECT_EQ(d.error, Error::None);
        EXPECT_TRUE(coversExactly(d, c.expected, c.coverage)) << std::hex << "U+" << c.cp << std::dec << " in "
                                                              << c.w << "x" << c.h;
    }
}

TEST(SpriteBlocks, AWideBoxIsFilledAcrossBothCells) {
    // A block in a wide cell: halves, eighths and quadrants are fractions of the two-cell box.
    struct Case {
        std::uint32_t cp;
        std::vector<Rect> expected;
    };
    const Case cases[] = {
        {0x2588, {{0, 20, 0, 20}}},
        {0x2580, {{0, 20, 0, 10}}},
        {0x2590, {{10, 20, 0, 20}}},
        {0x258F, {{0, 3, 0, 20}}},  // round(2.5) = 3
        {0x2595, {{17, 20, 0, 20}}},
        {0x2596, {{0, 10, 10, 20}}},
        {0x259D, {{10, 20, 0, 10}}},
    };
    for (const Case& c : cases) {
        // Eighths follow the 20-pixel box: 20 ÷ 8 = 2.5 rounds to 3, so U+2595 starts at column 20
        // − 3 = 17.
        const Drawn d = draw(c.cp, cellOf(10, 20, 1), 20, 20);
        EXPECT_TRUE(coversExactly(d, c.expected)) << std::hex << "U+" << c.cp;
    }
}

}  // namespace
}  // namespace vessa::font
