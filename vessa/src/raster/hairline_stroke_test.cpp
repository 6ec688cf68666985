/*
 * Checks hairline stroking through strokePath pixel by pixel: end-point rounding and clipping,
 * Bresenham and Wu lines, lines that start far off the surface, lone points and closed contours,
 * dashes measured in device pixels, curves leaving the surface, and allocation failures. Hairline
 * holds a path with options already set to hairline without anti-aliasing. Each test adjusts those
 * options, adds lines, draws on a fresh Canvas and reads the pixels back, often as rows of 'f' and
 * '.' through row or Canvas::rows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raster/raster_test_support.h"
#include "raster/stroke.h"

namespace vessa::raster {
namespace {

using testing_support::kOpaque;

using testing_support::Canvas;


// The path's nodes come from the fixture's own allocator, while draw gives strokePath the canvas's
// allocator, so the two sets of blocks are kept apart.
struct Hairline {
    TestingAllocator allocator;
    Path path{allocator};
    StrokeOptions options;
    Hairline() {
        options.hairline = true;
        options.anti_aliasing = AntiAliasMode::none;
    }
    // Each call starts a new subpath with its own move, so chained calls give separate lines
    // rather than one polyline; the path results are ignored.
    Hairline& line(double x0, double y0, double x1, double y1) {
        (void)path.moveTo(x0, y0);
        (void)path.lineTo(x1, y1);
        return *this;
    }
    // Paints kOpaque onto the canvas surface, passing the raw node array and its length with the
    // fixture's options.
    Result<> draw(Canvas& canvas) {
        return strokePath(canvas.allocator, canvas.surface, kOpaque, path.nodes.items(), path.nodes.length(), options);
    }
};

// Any nonzero pixel counts as 'f', so a partial Wu coverage also shows as painted.
std::string row(const Canvas& canvas, int y) {
    std::string out;
    for (int x = 0; x < canvas.surface.width; ++x) out += canvas.at(x, y) ? 'f' : '.';
    return out;
}

TEST(HairlineTest, EndPointsRoundHalfAwayFromZero) {
    struct Case {
        double x0, y0, x1, y1;
        int canvasWidth, row;
        const char* expected;
    };
    // End points round half away from zero: in the first case 0.4 becomes 0 and 10.6 becomes 11,
    // filling all 12 pixels of row 0; in the second 0.5 becomes 1 and 3.5 becomes 4, lighting
    // pixels 1 to 4. The later cases check that a line with an end on the surface is clipped and
    // that these lines with neither end inside draw nothing.
    const Case cases[] = {
        {0.4, 0.4, 10.6, 0.4, 12, 0, "ffffffffffff"},
        {0.5, 1, 3.5, 1, 8, 1, ".ffff..."},
        {-0.5, 1, 2, 1, 8, 1, "fff....."},            // -0.5 -> -1, clipped
        {-5, 5, 20, 5, 10, 5, ".........."},          // neither end inside: skipped
        {-5, 2, 3, 2, 10, 2, "ffff......"},
        {2, -3, 2, 9, 4, 3, "...."},                  // vertical, neither end inside
        {2, -3, 2, 1, 4, 0, "..f."},                  // vertical, clipped
    };
    for (const auto& c : cases) {
        Hairline h;
        h.line(c.x0, c.y0, c.x1, c.y1);
        // Every canvas is 8 rows high and only the case's chosen row is compared.
        Canvas canvas({0, PixelFormat::alpha8}, c.canvasWidth, 8);
        ASSERT_TRUE(h.draw(canvas));
        EXPECT_EQ(row(canvas, c.row), c.expected) << c.x0 << "," << c.y0;
    }
}

TEST(HairlineTest, BresenhamSteepAndShallow) {
    Hairline h;
    h.line(0, 0, 5, 2).line(7, 0, 6, 4);
    Canvas canvas({0, PixelFormat::alpha8}, 8, 5);
    ASSERT_TRUE(h.draw(canvas));
    // The shallow line (0,0)-(5,2) steps in x and lights two pixels per row. The steep line
    // (7,0)-(6,4) steps in y with one pixel per row, staying at x 7 for rows 0 to 2 and moving to
    // x 6 for rows 3 and 4.
    EXPECT_EQ(canvas.rows(), "ff.....f\n..ff...f\n....ff.f\n......f.\n......f.\n");
}

TEST(HairlineTest, WuCoverages) {
    Hairline h;
    h.options.anti_aliasing = AntiAliasMode::default_;
    h.line(0, 0, 2, 4);
    Canvas canvas({0, PixelFormat::alpha8}, 3, 5);
    ASSERT_TRUE(h.draw(canvas));
    // The line (0,0)-(2,4) moves half a pixel in x per row. Odd rows therefore split the coverage
    // 127 and 128 between two neighbours, summing to 255, and even rows land whole on one pixel.
    const std::uint32_t expected[5][3] = {{255, 0, 0}, {127, 128, 0}, {0, 255, 0}, {0, 127, 128}, {0, 0, 255}};
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(canvas.at(x, y), expected[y][x]) << x << "," << y;

    // 45 degrees: the accumulator wraps on almost every step; the diagonal
    // stays full and its neighbours get nothing.
    Hairline diagonal;
    diagonal.options.anti_aliasing = AntiAliasMode::default_;
    diagonal.line(0, 0, 4, 4);
    Canvas square({0, PixelFormat::alpha8}, 6, 6);
    ASSERT_TRUE(diagonal.draw(square));
    for (int i = 0; i <= 4; ++i) EXPECT_EQ(square.at(i, i), 255u) << i;
    EXPECT_EQ(square.at(2, 1), 0u);

    // alpha1 keeps the Wu coverages by its own rule (above 127).
    Hairline bits;
    bits.options.anti_aliasing = AntiAliasMode::default_;
    bits.line(0, 0, 2, 4);
    Canvas one({0, PixelFormat::alpha1}, 3, 5);
    ASSERT_TRUE(bits.draw(one));
    // The 128 halves of rows 1 and 3 pass the threshold and the 127 halves do not, giving x 1 in
    // row 1 and x 2 in row 3.
    EXPECT_EQ(one.rows(), "f..\n.f.\n.f.\n..f\n..f\n");
}

// A line that starts far outside the surface skips ahead to it: the pixels
// must be those the full walk reaches.
TEST(HairlineTest, LinesFromFarAwayLandOnTheSamePixels) {
    // Both modes and two far starts are tried. The small canvas gets (x0,y0)-(19,9), and the big
    // one gets the same line shifted by (-x0,-y0), so it starts at the big canvas's origin and is
    // walked in full.
    for (AntiAliasMode mode : {AntiAliasMode::none, AntiAliasMode::default_}) {
        for (int variant = 0; variant < 2; ++variant) {
            const double x0 = variant ? -1000 : -37, y0 = variant ? -500 : -1000;
            Hairline far;
            far.options.anti_aliasing = mode;
            far.line(x0, y0, 19, 9);
            Canvas small({0, PixelFormat::alpha8}, 20, 10);
            ASSERT_TRUE(far.draw(small));
            Hairline whole;
            whole.options.anti_aliasing = mode;
            whole.line(0, 0, 19 - x0, 9 - y0);
            Canvas big({0, PixelFormat::alpha8}, int(20 - x0), int(10 - y0));
            ASSERT_TRUE(whole.draw(big));
            int painted = 0;
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 20; ++x) {
                    // The small canvas's origin sits at (-x0,-y0) on the big one, e.g. (37,1000)
                    // in the first variant.
                    EXPECT_EQ(small.at(x, y), big.at(x - int(x0), y - int(y0))) << x << "," << y;
                    painted += small.at(x, y) != 0;
                }
            // More than five painted pixels shows the line really crosses the small surface, so
            // the comparison is not between two empty drawings.
            EXPECT_GT(painted, 5);
        }
    }
}

TEST(HairlineTest, LonePointsAndClosing) {
    Hairline last;
    (void)last.path.moveTo(2, 2);
    Canvas a({0, PixelFormat::alpha8}, 4, 4);
    ASSERT_TRUE(last.draw(a));
    // A lone move with nothing after it paints nothing.
    EXPECT_EQ(a.rows(), "....\n....\n....\n....\n");

    Hairline dot;
    (void)dot.path.moveTo(2, 2);
    (void)dot.path.closePath();
    Canvas b({0, PixelFormat::alpha8}, 4, 4);
    ASSERT_TRUE(dot.draw(b));
    // Closing a lone move paints the single pixel at its point.
    EXPECT_EQ(b.rows(), "....\n....\n..f.\n....\n");

    Hairline triangle;
    (void)triangle.path.moveTo(0, 0);
    (void)triangle.path.lineTo(4, 0);
    (void)triangle.path.lineTo(0, 4);
    (void)triangle.path.closePath();
    Canvas c({0, PixelFormat::alpha8}, 5, 5);
    ASSERT_TRUE(triangle.draw(c));
    // The closing edge from (0,4) back to (0,0) fills column 0, and the diagonal from (4,0) to
    // (0,4) lights one pixel per row.
    EXPECT_EQ(c.rows(), "fffff\nf..f.\nf.f..\nff...\nf....\n");
}

TEST(HairlineTest, DashesInDevicePixels) {
    struct Case {
        double offset;
        const char* expected;
    };
    // [3, 3]: offset 4 starts in the gap with 2 left; offset 3 starts on a
    // zero-length dash, one pixel at the start point.
    const Case cases[] = {{0, "ffff..ffff.."}, {4, "..ffff..fff."}, {3, "f..ffff..ff."}};
    // A dash from a to b lights pixels a through b along the line. With offset 0 the dashes 0-3
    // and 6-9 give "ffff..ffff..". With offset 4 they are 2-5 and 8-10.
    const double dashes[] = {3, 3};
    for (const auto& c : cases) {
        Hairline h;
        h.options.dashes = dashes;
        h.options.dash_offset = c.offset;
        h.line(0, 0, 10, 0);
        Canvas canvas({0, PixelFormat::alpha8}, 12, 1);
        ASSERT_TRUE(h.draw(canvas));
        EXPECT_EQ(row(canvas, 0), c.expected) << c.offset;
    }
}

// Curves that leave the surface are followed off it by chords, dashed ones walked by their length: what
// shows must be what the same lines draw on a surface holding them whole.
TEST(HairlineTest, CurvesLeavingTheSurfaceDrawAsOnALargerOne) {
    struct Case {
        const char* name;
        PathPoint start, c1, c2, end;
        std::vector<double> dashes;
        AntiAliasMode mode;
    };
    const Case cases[] = {
        {"out and back", {1, 2}, {300, 0}, {300, 200}, {12, 8}, {}, AntiAliasMode::none},
        {"out and back, anti-aliased", {1, 2}, {300, 0}, {300, 200}, {12, 8}, {}, AntiAliasMode::default_},
        {"dashed", {1, 2}, {300, 0}, {300, 200}, {12, 8}, {3, 2}, AntiAliasMode::none},
        {"dashed from far off, anti-aliased", {400, 300}, {0, 300}, {200, 0}, {3, 3}, {2.5, 1.5, 1, 1.5},
         AntiAliasMode::default_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Hairline h;
        h.options.anti_aliasing = c.mode;
        h.options.dashes = c.dashes;
        // The same tolerance serves both surfaces. Every case's control points lie within 480 by
        // 360, so the large surface holds each whole curve while the 16 by 10 one cuts it off.
        h.options.tolerance = 0.05;
        (void)h.path.moveTo(c.start.x, c.start.y);
        (void)h.path.curveTo(c.c1.x, c.c1.y, c.c2.x, c.c2.y, c.end.x, c.end.y);
        Canvas small({0, PixelFormat::alpha8}, 16, 10), whole({0, PixelFormat::alpha8}, 480, 360);
        ASSERT_TRUE(h.draw(small));
        ASSERT_TRUE(h.draw(whole));
        // The small drawing must match the large one wherever they are compared, and more than
        // four painted pixels show the curve actually crosses the small surface.
        const auto [painted, differing] = testing_support::matchCorner(small, whole);
        EXPECT_EQ(differing, 0) << small.rows();
        EXPECT_GT(painted, 4);
    }
}

// A first run with a counting allocator learns how many allocations a full draw makes. The draw is
// then repeated once for each failAt up to that count, and every run must report failure, leave no
// live block and leave all 100 pixels at zero.
TEST(HairlineTest, AllocationFailuresPaintNothing) {
    const double dashes[] = {2, 1};
    for (bool dashed : {false, true}) {
        Hairline h;
        h.line(0, 0, 9, 3).line(1, 8, 8, 1);
        if (dashed) h.options.dashes = dashes;
        long needed;
        {
            Canvas canvas({0, PixelFormat::alpha8}, 10, 10);
            TestingAllocator counting;
            ASSERT_TRUE(strokePath(counting, canvas.surface, kOpaque, h.path.nodes.items(), h.path.nodes.length(), h.options));
            // This count is the upper bound of failAt in the loop below.
            needed = counting.allocations();
        }
        for (long failAt = 1; failAt <= needed; ++failAt) {
            Canvas canvas({0, PixelFormat::alpha8}, 10, 10);
            TestingAllocator failing(failAt);
            auto r = strokePath(failing, canvas.surface, kOpaque, h.path.nodes.items(), h.path.nodes.length(), h.options);
            ASSERT_FALSE(r);
            EXPECT_EQ(failing.liveBlocks(), 0u);
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 10; ++x) ASSERT_EQ(canvas.at(x, y), 0u);
        }
    }
}

}  // namespace
}  // namespace vessa::raster
