/*
 * Tests the pure size arithmetic: padding balance, grid size after padding, content scale and DPI
 * limits, point-to-pixel padding, initial window size and point conversion between surface,
 * terminal and grid spaces. Each test builds a SurfaceSize with `sizeOf`, sets padding where
 * needed, and checks the results against worked numbers.
 */
#include "surface/surface_size.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vessa {
namespace {

// Only the screen and cell sizes are set; padding is left at whatever a default SurfaceSize holds.
SurfaceSize sizeOf(std::uint32_t width, std::uint32_t height, std::uint32_t cellWidth, std::uint32_t cellHeight) {
    SurfaceSize size;
    size.screenWidth = width;
    size.screenHeight = height;
    size.cellWidth = cellWidth;
    size.cellHeight = cellHeight;
    return size;
}

// In both balancing modes, left plus right stays 20 and top plus bottom comes to 34. `false_`
// returns the preset {1, 2, 3, 4} unchanged.
TEST(SurfaceSizeBalance, SpreadsTheLeftoverByMode) {
    using Balance = config::WindowPaddingBalance;
    struct Case {
        Balance mode;
        Padding expected;
    };
    const Case cases[] = {
        // 98 × 39 cells leave 20 px across and 35 px down; the top stays near the configured 10 px.
        {Balance::true_, {15, 19, 10, 10}},
        {Balance::equal, {17, 17, 10, 10}},
        {Balance::false_, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SurfaceSize size = sizeOf(1000, 815, 10, 20);
        // The preset padding is applied before balancing so that the `false_` case can show that
        // nothing was touched.
        setPadding(size, {1, 2, 3, 4});
        balancePadding(size, {10, 10, 10, 10}, c.mode);
        EXPECT_EQ(padding(size), c.expected) << ::testing::Message() << "mode " << static_cast<int>(c.mode);
    }
}

// A 5 × 5 screen holds no 10 × 20 cell, so even the configured 10 px per side is dropped to 0.
TEST(SurfaceSizeBalance, ScreenSmallerThanOneCellLeavesNoPadding) {
    SurfaceSize size = sizeOf(5, 5, 10, 20);
    balancePadding(size, {10, 10, 10, 10}, config::WindowPaddingBalance::equal);
    EXPECT_EQ(padding(size), (Padding{0, 0, 0, 0}));
}

// Case 1: (1000 − 20) / 10 = 98 columns and (815 − 20) / 20 = 39 rows. Case 2: 100 px of side
// padding exceeds the 30 px width, so there is 1 column, and 100 / 20 gives 5 rows. Case 3: a zero
// screen still gives 1 × 1.
TEST(SurfaceSizeGrid, WholeCellsAfterPaddingAtLeastOne) {
    struct Case {
        SurfaceSize size;
        Padding padding;
        GridSize expected;
    };
    const Case cases[] = {
        {sizeOf(1000, 815, 10, 20), {10, 10, 10, 10}, {98, 39}},
        {sizeOf(30, 100, 10, 20), {0, 0, 50, 50}, {1, 5}},
        {sizeOf(0, 0, 10, 20), {}, {1, 1}},
    };
    // Each case is copied because `setPadding` modifies its size.
    for (Case c : cases) {
        setPadding(c.size, c.padding);
        EXPECT_EQ(gridSize(c.size), c.expected) << ::testing::Message() << c.size.screenWidth;
    }
}

// 1.5 × 72 = 108. 1000 × 72 = 72000 is past 65535, so it saturates. 1e300 first becomes the
// largest float, whose DPI also saturates.
TEST(SurfaceSizeScale, UnusableScalesBecomeOneAndDpiSaturates) {
    struct Case {
        double requested;
        float scale;
        std::uint16_t dpi;
    };
    const Case cases[] = {
        {std::nan(""), 1.0f, 72},
        {0.5, 1.0f, 72},
        {-3.0, 1.0f, 72},
        {std::numeric_limits<double>::infinity(), 1.0f, 72},
        {-std::numeric_limits<double>::infinity(), 1.0f, 72},
        {2.0, 2.0f, 144},
        {1.5, 1.5f, 108},
        {1000.0, 1000.0f, 65535},
        {1e300, std::numeric_limits<float>::max(), 65535},
    };
    for (const Case& c : cases) {
        // The DPI is taken from the clamped scale, so NaN and infinities give 72.
        const float scale = contentScale(c.requested);
        EXPECT_EQ(scale, c.scale) << ::testing::Message() << c.requested;
        EXPECT_EQ(dpiForScale(scale), c.dpi) << ::testing::Message() << c.requested;
    }
}

// Pixels = points × DPI / 72. Left is 2 × 2 = 4 and right is 5 × 2 = 10. Top is 1 × 1.5 = 1.5,
// floored to 1, and bottom is 3 × 1.5 = 4.5, floored to 4. The padding order is top, bottom,
// right, left. 4e9 × 2 is past the 32-bit range.
TEST(SurfaceSizePadding, PointsBecomeFlooredPixelsPerAxis) {
    // Horizontal (left 2, right 5) at 144 DPI, vertical (top 1, bottom 3) at 108 DPI.
    EXPECT_EQ(explicitPadding({2, 5}, {1, 3}, 144.0f, 108.0f), (Padding{1, 4, 10, 4}));
    // Huge paddings saturate instead of wrapping.
    EXPECT_EQ(explicitPadding({4'000'000'000u, 0}, {0, 0}, 144.0f, 72.0f).left,
              std::numeric_limits<std::uint32_t>::max());
}

// 3 × 2 cells are raised to 10 × 4, giving 100 × 80. At scale 2, 800 / 2 + 3 + 4 = 407 and 480 / 2
// + 1 + 2 = 243, so padding is added after dividing by the scale. 4 × 20 / 3 = 26.67 rounds up to
// 27.
TEST(SurfaceSizeInitialWindow, CellsAtLeastTenByFourOverScalePlusPadding) {
    struct Case {
        std::uint32_t columns;
        std::uint32_t rows;
        float scale;
        Padding padding;
        WindowSize expected;
    };
    const Case cases[] = {
        {3, 2, 1.0f, {}, {100, 80}},
        {80, 24, 1.0f, {}, {800, 480}},
        {80, 24, 2.0f, {1, 2, 3, 4}, {407, 243}},
        // 11 × 10 / 3 = 36.67 rounds up.
        {11, 4, 3.0f, {}, {37, 27}},
    };
    for (const Case& c : cases) {
        // Only the cell size matters here, so the screen is 0 × 0.
        SurfaceSize size = sizeOf(0, 0, 10, 20);
        setPadding(size, c.padding);
        EXPECT_EQ(initialWindowSize(size, c.columns, c.rows, c.scale, c.scale), c.expected)
            << ::testing::Message() << c.columns << "x" << c.rows << " at " << c.scale;
    }
}

// Surface-to-terminal subtracts left 5 and top 3. For (101, 86) this gives (96, 83) → cell (9, 4),
// clamped to (8, 3). A NaN x gives column 0, and y 50 → 47 / 20 → row 2. A grid-to-grid conversion
// returns the input unclamped (200, 300).
TEST(SurfaceSizeConvertPoint, BetweenSurfaceTerminalAndGrid) {
    using Space = SurfacePoint::Space;
    // 9 × 4 cells of 10 × 20 pixels inside paddings left 5, right 7, top 3, bottom 4.
    SurfaceSize size = sizeOf(102, 87, 10, 20);
    // Top 3, bottom 4, right 7, left 5: the inside is (102 − 12) × (87 − 7) = 90 × 80, which is 9
    // × 4 cells.
    setPadding(size, {3, 4, 7, 5});
    struct Case {
        SurfacePoint point;
        Space target;
        SurfacePoint expected;
    };
    const auto surface = [](double x, double y) { return SurfacePoint{.space = Space::surface, .x = x, .y = y}; };
    const auto terminal = [](double x, double y) { return SurfacePoint{.space = Space::terminal, .x = x, .y = y}; };
    const auto grid = [](std::uint16_t column, std::uint16_t row) {
        return SurfacePoint{.space = Space::grid, .column = column, .row = row};
    };
    const Case cases[] = {
        {surface(15.0, 23.0), Space::terminal, terminal(10.0, 20.0)},
        {surface(15.0, 23.0), Space::grid, grid(1, 1)},
        {surface(14.9, 22.9), Space::grid, grid(0, 0)},
        {terminal(-3.0, 4.0), Space::grid, grid(0, 0)},
        {surface(0.0, 0.0), Space::grid, grid(0, 0)},
        {surface(101.0, 86.0), Space::grid, grid(8, 3)},
        {surface(1e300, -1e300), Space::grid, grid(8, 0)},
        {surface(std::nan(""), 50.0), Space::grid, grid(0, 2)},
        {grid(2, 3), Space::terminal, terminal(20.0, 60.0)},
        {grid(2, 3), Space::surface, surface(25.0, 63.0)},
        {grid(200, 300), Space::grid, grid(200, 300)},
        {terminal(1.5, 2.5), Space::terminal, terminal(1.5, 2.5)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convertPoint(size, c.point, c.target), c.expected)
            << ::testing::Message() << c.point.x << "," << c.point.y << " " << c.point.column << "," << c.point.row;
    }
}

// Both a screen smaller than one cell and a zero cell size map any point to cell (0, 0).
TEST(SurfaceSizeConvertPoint, NoRoomForCellsGivesCellZero) {
    const SurfacePoint point{.space = SurfacePoint::Space::surface, .x = 500.0, .y = 500.0};
    for (const SurfaceSize& size : {sizeOf(5, 5, 10, 20), sizeOf(100, 100, 0, 0)}) {
        const SurfacePoint cell = convertPoint(size, point, SurfacePoint::Space::grid);
        EXPECT_EQ(cell.column, 0);
        EXPECT_EQ(cell.row, 0);
    }
}

}  // namespace
}  // namespace vessa
