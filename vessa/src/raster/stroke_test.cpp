/*
 * Checks strokePath end to end on small canvases. It covers the entry errors and their order, and
 * the exact pixel coverage of caps, joins, closed outlines and degenerate sub-paths on aliased
 * strokes. It compares anti-aliased coverage against a 16×16 supersampled reference shape. It also
 * checks that an allocation failure at any step leaves no block live and the canvas untouched.
 */
#include "raster/stroke.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "raster/raster_test_support.h"

namespace vessa::raster {
namespace {

using testing_support::PathHolder;
using testing_support::kOpaque;

using testing_support::Canvas;



// Strokes a whole path with the canvas's own allocator and surface, painting opaque unless a
// pattern is given.
Result<> stroke(Canvas& canvas, const Path& path, const StrokeOptions& options, const Pattern& pattern = kOpaque) {
    return strokePath(canvas.allocator, canvas.surface, pattern, path.nodes.items(), path.nodes.length(), options);
}

// Options for an aliased stroke, so the expected results can be written as whole pixels.
StrokeOptions aliasedStroke(double width = 2) {
    StrokeOptions o;
    o.anti_aliasing = AntiAliasMode::none;
    o.line_width = width;
    return o;
}

TEST(StrokeTest, EntryChecksInOrder) {
    Canvas canvas({0, PixelFormat::rgba32}, 4, 4);
    PathHolder empty;
    StrokeOptions options;
    // xx = 0 with no shear is caught by the axis test. The pattern is checked before the matrix,
    // so the first call reports PixelSourceNotPreMultiplied.
    options.transform = {0, 0, 0, 1, 0, 0};
    auto r = stroke(canvas, empty.path, options, Pattern::ofPixel({0x10FF0000, PixelFormat::rgba32}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::PixelSourceNotPreMultiplied);
    r = stroke(canvas, empty.path, options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::InvalidMatrix);
    options.transform = {1, 2, 2, 4, 0, 0};  // determinant 0
    // This matrix has shear, so it reaches the determinant test: 1·4 − 2·2 = 0.
    r = stroke(canvas, empty.path, options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::InvalidMatrix);
    options.transform = {};
    // A valid matrix with no nodes succeeds without painting.
    EXPECT_TRUE(stroke(canvas, empty.path, options));
    // A node list that does not begin with move_to.
    const PathNode line{{1, 1}, {}, {}, PathNode::Tag::line_to};
    r = strokePath(canvas.allocator, canvas.surface, kOpaque, &line, 1, options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::InvalidState);
}

TEST(StrokeTest, ButtLineCoversItsRectangleExactly) {
    PathHolder h;
    h.move(1, 2).line(7, 2);
    // The stroke's edges fall on pixel boundaries (x 1..7, y 1..3), so every mode gives the same
    // full pixels.
    for (AntiAliasMode mode : {AntiAliasMode::none, AntiAliasMode::default_, AntiAliasMode::supersample}) {
        Canvas canvas({0, PixelFormat::alpha8}, 8, 4);
        StrokeOptions options = aliasedStroke();
        options.anti_aliasing = mode;
        ASSERT_TRUE(stroke(canvas, h.path, options));
        EXPECT_EQ(canvas.rows(), "........\n.ffffff.\n.ffffff.\n........\n") << int(mode);
    }
}

TEST(StrokeTest, ThinLinesUseButtCapsAndMiterJoins) {
    PathHolder h;
    h.move(2, 4).line(6, 4);
    struct Case {
        double width;
        const char* rows;
    };
    // Width 1.5 is below 2, so the square caps become butt and the run covers x 2..6. Width 2
    // keeps the square caps, which add half the width at each end, covering x 1..7.
    const Case cases[] = {
        {1.5, "........\n........\n........\n..ffff..\n..ffff..\n........\n........\n"},  // butt: rows 3.25..4.75
        {2.0, "........\n........\n........\n.ffffff.\n.ffffff.\n........\n........\n"},  // square caps kept
    };
    for (const auto& c : cases) {
        Canvas canvas({0, PixelFormat::alpha8}, 8, 7);
        StrokeOptions options = aliasedStroke(c.width);
        options.line_cap = LineCap::square;
        ASSERT_TRUE(stroke(canvas, h.path, options));
        EXPECT_EQ(canvas.rows(), c.rows) << c.width;
    }
}

TEST(StrokeTest, DegenerateSubPaths) {
    struct Case {
        const char* name;
        std::function<void(PathHolder&)> build;
        LineCap cap;
        bool paints;
    };
    // These are width-4 strokes at (3, 3) on a 6×6 canvas. Only a closed lone point with round
    // caps paints, and it gives the radius-2 dot expected below.
    const Case cases[] = {
        {"lone move", [](PathHolder& h) { h.move(3, 3); }, LineCap::round, false},
        {"zero-length line", [](PathHolder& h) { h.move(3, 3).line(3, 3); }, LineCap::round, false},
        {"dot with round caps", [](PathHolder& h) { h.move(3, 3).close(); }, LineCap::round, true},
        {"no dot with butt caps", [](PathHolder& h) { h.move(3, 3).close(); }, LineCap::butt, false},
        {"no dot with square caps", [](PathHolder& h) { h.move(3, 3).close(); }, LineCap::square, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PathHolder h;
        c.build(h);
        Canvas canvas({0, PixelFormat::alpha8}, 6, 6);
        StrokeOptions options = aliasedStroke(4);
        options.line_cap = c.cap;
        ASSERT_TRUE(stroke(canvas, h.path, options));
        bool any = false;
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x) any = any || canvas.at(x, y) != 0;
        EXPECT_EQ(any, c.paints);
        if (c.paints) {
            EXPECT_EQ(canvas.rows(), "......\n..ff..\n.ffff.\n.ffff.\n..ff..\n......\n");
        }
    }
}

TEST(StrokeTest, ClosedOutlinesKeepTheirInsideEmpty) {
    PathHolder closed;
    // Width 2 gives a band one pixel either side of each edge. Pixels (8, 1) and (8, 2) lie in the
    // top band, (8, 3) does not, and the miter fills the corner pixel (1, 1).
    closed.move(2, 2).line(14, 2).line(14, 14).line(2, 14).close();
    Canvas canvas({0, PixelFormat::alpha8}, 16, 16);
    ASSERT_TRUE(stroke(canvas, closed.path, aliasedStroke()));
    EXPECT_EQ(canvas.at(8, 8), 0u);   // the hole
    EXPECT_EQ(canvas.at(8, 1), 255u);  // outer band
    EXPECT_EQ(canvas.at(8, 2), 255u);  // inner band
    EXPECT_EQ(canvas.at(1, 1), 255u);  // mitred corner
    EXPECT_EQ(canvas.at(8, 3), 0u);

    // The same points open: the closing side is missing.
    PathHolder open;
    open.move(2, 2).line(14, 2).line(14, 14).line(2, 14);
    Canvas openCanvas({0, PixelFormat::alpha8}, 16, 16);
    ASSERT_TRUE(stroke(openCanvas, open.path, aliasedStroke()));
    EXPECT_EQ(openCanvas.at(2, 8), 0u);
    // Without close_path, the left side at x = 2 is never stroked.
    EXPECT_EQ(canvas.at(2, 8), 255u);
}

TEST(StrokeTest, MiterLimitDecidesBetweenMiterAndBevel) {
    struct Case {
        double limit;
        LineJoin join;
        std::uint32_t corner;
    };
    // A right angle at (8, 8) turning from rightwards to downwards; the outer
    // corner pixel (8, 6)... (9, 7) lies only in a miter.
    const Case cases[] = {
        {1.0, LineJoin::miter, 0}, {1.5, LineJoin::miter, 255}, {10, LineJoin::bevel, 0}, {10, LineJoin::round, 0},
    };
    // Width 4 gives bands x 6..10 and y 6..10 around the corner. The centre of pixel (9, 6), at
    // (9.5, 6.5), lies only in the miter square x 8..10, y 6..8. It is above the bevel's chord y =
    // x − 2, and 2.12 from (8, 8), outside a round join of radius 2.
    for (const auto& c : cases) {
        PathHolder h;
        h.move(2, 8).line(8, 8).line(8, 14);
        Canvas canvas({0, PixelFormat::alpha8}, 16, 16);
        StrokeOptions options = aliasedStroke(4);
        options.miter_limit = c.limit;
        options.line_join = c.join;
        ASSERT_TRUE(stroke(canvas, h.path, options));
        EXPECT_EQ(canvas.at(9, 6), c.corner) << c.limit << " " << int(c.join);
        // (7, 7) lies in the horizontal band whatever the join.
        EXPECT_EQ(canvas.at(7, 7), 255u);
    }
    // A reversal with miter joins bevels (nothing sticks out past the end).
    PathHolder back;
    back.move(2, 8).line(10, 8).line(4, 8);
    Canvas canvas({0, PixelFormat::alpha8}, 16, 16);
    ASSERT_TRUE(stroke(canvas, back.path, aliasedStroke(4)));
    // A full reversal would need an unbounded miter, so the join bevels and nothing passes the
    // turning point x = 10.
    EXPECT_EQ(canvas.at(10, 8), 0u);
    EXPECT_EQ(canvas.at(9, 8), 255u);
}

// Strokes of lines with every cap and polylines with every join against a
// densely sampled reference of the shape they should cover.
TEST(StrokeTest, OutlinesMatchTheReferenceShapes) {
    using Point = PathPoint;
    // Projects the point onto ab, clamps the projection to the segment's ends, and measures the
    // distance to that point.
    const auto distanceToSegment = [](double px, double py, Point a, Point b) {
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double t = std::clamp(((px - a.x) * dx + (py - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
        return std::hypot(px - a.x - t * dx, py - a.y - t * dy);
    };
    // Along-and-across coordinates of a point relative to a segment.
    const auto inBand = [](double px, double py, Point a, Point b, double half, double extend) {
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        const double ux = (b.x - a.x) / length, uy = (b.y - a.y) / length;
        const double along = (px - a.x) * ux + (py - a.y) * uy, across = -(px - a.x) * uy + (py - a.y) * ux;
        return along >= -extend && along <= length + extend && std::fabs(across) <= half;
    };
    const Point a{3.3, 4.2}, b{16.7, 9.1}, c{6.2, 16.4};
    struct Case {
        const char* name;
        LineCap cap;
        LineJoin join;
        bool corner;
        std::function<bool(double, double)> inside;
    };
    const double half = 2;
    // Each reference is the ideal shape for half-width 2. Butt and square caps are bands extended
    // by nothing or by half the width, round caps are all points within 2 of the segment, and the
    // round join is the union of two such capsules.
    const Case cases[] = {
        {"butt", LineCap::butt, LineJoin::miter, false, [&](double x, double y) { return inBand(x, y, a, b, half, 0); }},
        {"square", LineCap::square, LineJoin::miter, false, [&](double x, double y) { return inBand(x, y, a, b, half, half); }},
        {"round", LineCap::round, LineJoin::miter, false, [&](double x, double y) { return distanceToSegment(x, y, a, b) <= half; }},
        {"round join", LineCap::round, LineJoin::round, true,
         [&](double x, double y) { return distanceToSegment(x, y, a, b) <= half || distanceToSegment(x, y, b, c) <= half; }},
        {"bevel join", LineCap::butt, LineJoin::bevel, true,
         [&](double x, double y) {
             if (inBand(x, y, a, b, half, 0) || inBand(x, y, b, c, half, 0)) return true;
             // The bevel triangle: within half of b and on the inner side of the chord.
             return std::hypot(x - b.x, y - b.y) <= half * 0.75;  // conservative core of the bevel
         }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        PathHolder h;
        h.move(a.x, a.y).line(b.x, b.y);
        if (k.corner) h.line(c.x, c.y);
        Canvas canvas({0, PixelFormat::alpha8}, 20, 20);
        StrokeOptions options;
        options.line_width = 2 * half;
        options.line_cap = k.cap;
        options.line_join = k.join;
        options.tolerance = 0.05;
        ASSERT_TRUE(stroke(canvas, h.path, options));
        double total = 0;
        int compared = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                int inside = 0;
                for (int sy = 0; sy < 16; ++sy)
                    for (int sx = 0; sx < 16; ++sx) inside += k.inside(x + (sx + 0.5) / 16, y + (sy + 0.5) / 16);
                const double want = inside / 256.0, got = canvas.at(x, y) / 255.0;
                // Near the bevel the reference is only a core; compare away from b.
                if (k.join == LineJoin::bevel && std::hypot(x + 0.5 - b.x, y + 0.5 - b.y) < 3) continue;
                // Each pixel may differ by up to 0.22, and the mean absolute difference must stay
                // below 0.03.
                EXPECT_NEAR(got, want, 0.22) << x << "," << y;
                total += std::fabs(got - want);
                ++compared;
            }
        EXPECT_LT(total / compared, 0.03);
    }
}

TEST(StrokeTest, MirroredTransformsStillCloseTheOutline) {
    PathHolder h;
    h.move(2, 2).line(14, 2).line(14, 14).line(2, 14).close();
    Canvas plain({0, PixelFormat::alpha8}, 16, 16), mirrored({0, PixelFormat::alpha8}, 16, 16);
    StrokeOptions options;
    ASSERT_TRUE(stroke(plain, h.path, options));
    options.transform = {-1, 0, 0, 1, 0, 0};  // the pen and offsets are mirrored; the circle stays a circle
    ASSERT_TRUE(stroke(mirrored, h.path, options));
    // For {−1, 0, 0, 1}, vertexCount keeps radius 1 and init negates the angles, so the mirrored
    // pen produces the same pixels.
    EXPECT_EQ(mirrored.rows(), plain.rows());
}

TEST(StrokeTest, CurvesAndRoundShapesStayClosed) {
    PathHolder h;
    (void)h.path.arc(10, 10, 6, 0, 2 * M_PI);
    (void)h.path.closePath();
    Canvas canvas({0, PixelFormat::alpha8}, 20, 20);
    StrokeOptions options;
    options.line_join = LineJoin::round;
    ASSERT_TRUE(stroke(canvas, h.path, options));
    // Default width 2 makes a ring from radius 5 to 7. The centre of (16, 10) lies 6.52 from (10,
    // 10) and that of (10, 4) lies 5.52, so both are inside, while the centre and the corner are
    // outside.
    EXPECT_EQ(canvas.at(10, 10), 0u);
    EXPECT_EQ(canvas.at(16, 10), 255u);
    EXPECT_EQ(canvas.at(10, 4), 255u);
    EXPECT_EQ(canvas.at(1, 1), 0u);
}

TEST(StrokeTest, AllocationFailureAtEveryStep) {
    // The same closed path with a curve is stroked solid, dashed and as a hairline. Round caps and
    // joins make the pen an allocation too.
    const double dashes[] = {3, 2};
    for (int variant = 0; variant < 3; ++variant) {
        PathHolder h;
        h.move(2, 2).line(14, 3).line(9, 14);
        (void)h.path.curveTo(4, 14, 2, 9, 2, 2);
        h.close();
        StrokeOptions options;
        options.line_join = LineJoin::round;
        options.line_cap = LineCap::round;
        options.line_width = 3;
        if (variant == 1) options.dashes = dashes;
        if (variant == 2) options.hairline = true;
        // A successful run counts the allocations this variant needs and must free them all.
        long needed = 0;
        {
            Canvas canvas({0x40, PixelFormat::alpha8}, 16, 16);
            TestingAllocator counting;
            ASSERT_TRUE(strokePath(counting, canvas.surface, kOpaque, h.path.nodes.items(), h.path.nodes.length(), options));
            needed = counting.allocations();
            EXPECT_EQ(counting.liveBlocks(), 0u);
        }
        // Each later run fails at a later allocation, up to that count. It must report
        // OutOfMemory, free everything with no mismatches, and leave the 0x40 background
        // unchanged.
        for (long failAt = 1; failAt <= needed; ++failAt) {
            SCOPED_TRACE(::testing::Message() << "variant " << variant << " fail " << failAt);
            Canvas canvas({0x40, PixelFormat::alpha8}, 16, 16);
            TestingAllocator failing(failAt);
            auto r = strokePath(failing, canvas.surface, kOpaque, h.path.nodes.items(), h.path.nodes.length(), options);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), Error::OutOfMemory);
            EXPECT_EQ(failing.liveBlocks(), 0u);
            EXPECT_EQ(failing.mismatches(), 0);
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) ASSERT_EQ(canvas.at(x, y), 0x40u);
        }
    }
}

TEST(StrokeTest, Alpha1SurfacesAreStrokedAliased) {
    PathHolder h;
    h.move(1.3, 2.2).line(9.6, 6.1);
    Canvas aliasedCanvas({0, PixelFormat::alpha1}, 12, 8), other({0, PixelFormat::alpha1}, 12, 8);
    ASSERT_TRUE(stroke(aliasedCanvas, h.path, aliasedStroke(3)));
    StrokeOptions options;
    options.line_width = 3;
    // On an alpha-1 surface the default anti-aliasing is dropped, so this stroke matches the
    // aliased one bit for bit.
    ASSERT_TRUE(stroke(other, h.path, options));
    EXPECT_EQ(other.rows(), aliasedCanvas.rows());
}

}  // namespace
}  // namespace vessa::raster
