/*
 * Checks insetPath and strokeInside. It covers the moved path's exact coordinates for squares,
 * open polylines, back-tracking, zero width, collapsed and mid-edge contours, and shows that a
 * square stroked inside stays within itself whichever way it runs. It also covers errors, zero
 * tolerance and allocation failures, shows that drawings cut off by a small surface match those on
 * a large one, and shows that a visible box keeps huge curves to few points. insetOf turns a moved
 * path into text, and square builds the 10 by 10 test shape.
 */
#include "raster/inset_stroke.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "raster/raster_test_support.h"

namespace vessa::raster {
namespace {

using testing_support::Canvas;

// The inset path as "M x,y L x,y ... Z" with rounded coordinates.
std::string insetOf(const std::function<void(Path&)>& build, double halfWidth) {
    // Each call gets a fresh allocator, checked after the inner scope has destroyed both paths, so
    // any block insetPath leaves behind shows as live.
    TestingAllocator allocator;
    std::string text;
    {
        Path path(allocator), out(allocator);
        build(path);
        EXPECT_TRUE(insetPath(allocator, path, halfWidth, out));
        for (const PathNode& node : out.nodes.span()) {
            if (!text.empty()) text += ' ';
            switch (node.tag) {
            case PathNode::Tag::move_to: text += "M"; break;
            case PathNode::Tag::line_to: text += "L"; break;
            case PathNode::Tag::curve_to: text += "C"; break;
            case PathNode::Tag::close_path: text += "Z"; continue;
            }
            // Coordinates are rounded to hundredths and cut to four characters, so 1 prints as
            // "1.00" and 10 as "10.0"; close nodes add "Z" alone because continue skips the
            // coordinates.
            text += std::to_string(int(std::lround(node.p1.x * 100)) / 100.0).substr(0, 4) + "," +
                    std::to_string(int(std::lround(node.p1.y * 100)) / 100.0).substr(0, 4);
        }
    }
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    return text;
}

// The corners are (0,0), (10,0), (10,10) and (0,10); reversed visits them in the opposite order
// from the same start.
void square(Path& p, bool reversed) {
    (void)p.moveTo(0, 0);
    if (reversed) {
        (void)p.lineTo(0, 10), (void)p.lineTo(10, 10), (void)p.lineTo(10, 0);
    } else {
        (void)p.lineTo(10, 0), (void)p.lineTo(10, 10), (void)p.lineTo(0, 10);
    }
    (void)p.closePath();
}

TEST(InsetStrokeTest, ContoursMoveInwards) {
    struct Case {
        const char* name;
        std::function<void(Path&)> build;
        double halfWidth;
        const char* expected;
    };
    // An open contour takes its side from its first segment's turn, and a lone segment has turn 0,
    // so it uses side 1 and is offset by (-dir.y, dir.x)·h, putting the line along x at y 1. In
    // "open L" the two offset lines meet at (9,1). In "back-tracking" the return along x only
    // shortens the segment, which then ends at 4. In "collapsed" the contour shrinks to one
    // segment whose closed polyline has a single point, so nothing is emitted.
    const Case cases[] = {
        {"square", [](Path& p) { square(p, false); }, 1,
         "M1.00,1.00 L9.00,1.00 L9.00,9.00 L1.00,9.00 Z M1.00,1.00"},
        {"square reversed", [](Path& p) { square(p, true); }, 1,
         "M1.00,1.00 L1.00,9.00 L9.00,9.00 L9.00,1.00 Z M1.00,1.00"},
        {"open segment", [](Path& p) { (void)p.moveTo(0, 0), (void)p.lineTo(10, 0); }, 1,
         "M0.00,1.00 L10.0,1.00"},
        {"open L", [](Path& p) { (void)p.moveTo(0, 0), (void)p.lineTo(10, 0), (void)p.lineTo(10, 10); },
         1, "M0.00,1.00 L9.00,1.00 L9.00,10.0"},
        {"back-tracking", [](Path& p) { (void)p.moveTo(0, 0), (void)p.lineTo(10, 0), (void)p.lineTo(4, 0); },
         1, "M0.00,1.00 L4.00,1.00"},
        {"zero width", [](Path& p) { square(p, false); }, 0,
         "M0.00,0.00 L10.0,0.00 L10.0,10.0 L0.00,10.0 Z M0.00,0.00"},
        {"collapsed", [](Path& p) { (void)p.moveTo(2, 2), (void)p.lineTo(8, 2), (void)p.closePath(); },
         1, ""},
        // Starting in the middle of an edge: first and last segments run the
        // same way, and their offset lines coincide.
        {"mid-edge start",
         [](Path& p) {
             (void)p.moveTo(5, 0), (void)p.lineTo(10, 0), (void)p.lineTo(10, 10), (void)p.lineTo(0, 10);
             (void)p.lineTo(0, 0), (void)p.closePath();
         },
         1, "M1.00,9.00 L1.00,1.00 L5.00,1.00 L9.00,1.00 L9.00,9.00 Z M1.00,9.00"},
    };
    // In "mid-edge start" the closed walk begins at the first start with the least x, (0,10), so
    // the output opens at (1,9). The two runs along the bottom keep their shared point (5,1).
    for (const auto& c : cases) EXPECT_EQ(insetOf(c.build, c.halfWidth), c.expected) << c.name;
}

// With line width 2 each edge moves 1 inwards, to 1 and 9, and the stroke then spans 0 to 10. That
// fills pixels 0 to 9 two deep on every side, and both orientations must give the same image.
TEST(InsetStrokeTest, TheStrokeStaysInsideTheShape) {
    TestingAllocator pathAllocator;
    Path path(pathAllocator);
    square(path, false);
    for (bool reversed : {false, true}) {
        Path shape(pathAllocator);
        square(shape, reversed);
        Canvas canvas({0, PixelFormat::alpha8}, 12, 12);
        // The surface is moved into the SpriteCanvas for drawing and moved back afterwards so rows
        // can read it.
        SpriteCanvas sprite{std::move(canvas.surface), &canvas.allocator};
        StrokeOptions options;
        options.line_width = 2;
        ASSERT_TRUE(strokeInside(&sprite, &shape, &options));
        canvas.surface = std::move(sprite.surface);
        EXPECT_EQ(canvas.rows(),
                  "ffffffffff..\nffffffffff..\nff......ff..\nff......ff..\nff......ff..\nff......ff..\n"
                  "ff......ff..\nff......ff..\nffffffffff..\nffffffffff..\n............\n............\n");
    }
}

TEST(InsetStrokeTest, ErrorsAndZeroTolerance) {
    using Tag = PathNode::Tag;
    TestingAllocator allocator;
    {
        Path bad(allocator);
        // A line_to with no move before it has no current point, so insetPath must report
        // InvalidState.
        ASSERT_TRUE(bad.nodes.append({{1, 1}, {}, {}, Tag::line_to}));
        Path out(allocator);
        auto r = insetPath(allocator, bad, 1, out);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), Error::InvalidState);
    }
    {
        // A zero tolerance must still end: it is raised to the minimum.
        Path curve(allocator);
        curve.tolerance = 0;
        (void)curve.moveTo(0, 0);
        (void)curve.curveTo(0, 10, 10, 10, 10, 0);
        (void)curve.closePath();
        Path moved(allocator);
        ASSERT_TRUE(insetPath(allocator, curve, 1, moved));
        // More than four nodes shows the curve was flattened into several lines despite the zero
        // tolerance.
        EXPECT_GT(moved.nodes.length(), 4u);
    }

    // The shape's nodes use the shared allocator, while the sprite gives failing to strokeInside,
    // so only the stroke's allocations are exposed to failAt. The result may be success or
    // failure, but no block may stay live.
    for (long failAt = 1; failAt <= 12; ++failAt) {
        TestingAllocator failing(failAt);
        Path shape(allocator);
        square(shape, false);
        Canvas canvas({0, PixelFormat::alpha8}, 12, 12);
        SpriteCanvas sprite{std::move(canvas.surface), &failing};
        StrokeOptions options;
        (void)strokeInside(&sprite, &shape, &options);
        EXPECT_EQ(failing.liveBlocks(), 0u) << failAt;
        EXPECT_EQ(failing.mismatches(), 0);
    }
    // Every path built on the shared allocator has left its scope by here.
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}

// Contours that leave the surface: off it their curves are followed more coarsely, and what shows must be
// what the same stroke draws on a surface that holds them whole.
TEST(InsetStrokeTest, ContoursLeavingTheSurfaceDrawAsOnALargerOne) {
    using Tag = PathNode::Tag;
    struct Case {
        const char* name;
        std::vector<PathNode> nodes;
        double width;
        LineJoin join;
    };
    // These helpers build raw nodes that are appended directly, so each curve or line starts from
    // the previous node's point.
    const auto move = [](double x, double y) { return PathNode{{x, y}, {}, {}, Tag::move_to}; };
    const auto line = [](double x, double y) { return PathNode{{x, y}, {}, {}, Tag::line_to}; };
    const auto curve = [](double x1, double y1, double x2, double y2, double x3, double y3) {
        return PathNode{{x1, y1}, {x2, y2}, {x3, y3}, Tag::curve_to};
    };
    const PathNode close{{}, {}, {}, Tag::close_path};
    const Case cases[] = {
        {"open, out to the right and back", {move(2, 3), curve(300, 0, 300, 200, 9, 8)}, 2, LineJoin::miter},
        {"closed blob over the edge",
         {move(4, 2), curve(200, -5, 260, 300, 40, 200), curve(0, 180, 0, 20, 4, 2), close}, 3, LineJoin::round},
        {"starting far off with a bend", {move(500, 300), curve(490, 250, 100, 300, 5, 5), line(14, 3)}, 2,
         LineJoin::miter},
        {"an S starting off the surface", {move(200, 40), curve(100, 0, 60, 120, 6, 6)}, 2, LineJoin::bevel},
        {"a loop out and back, closed", {move(3, 8), curve(400, 400, 400, -300, 13, 8), close}, 2, LineJoin::miter},
        {"a hairpin off the surface", {move(2, 5), line(100, 5), curve(300, 5, 300, 5.3, 90, 5.3)}, 2, LineJoin::miter},
        {"a hairpin off the surface, back", {move(2, 5), line(100, 5), curve(300, 5, 300, 5.3, 90, 5.3), line(3, 5.3)}, 2,
         LineJoin::miter},
        // Its first bend, which picks the side, is slight and the other way from the rest.
        {"an S from far off", {move(300, 35), curve(200, 20, 100, 44, 6, 6)}, 2, LineJoin::miter},
        {"a hairpin curve", {move(2, 4), curve(400, 4, 400, 6, 4, 6)}, 2, LineJoin::miter},
        {"a wide hairpin", {move(2, 2), curve(600, 2, 600, 9, 4, 9)}, 1, LineJoin::miter},
    };
    constexpr int kSmallWidth = 16, kSmallHeight = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestingAllocator pathAllocator;
        Path shape(pathAllocator);
        for (const PathNode& node : c.nodes) ASSERT_TRUE(shape.nodes.append(node));
        StrokeOptions options;
        options.line_width = c.width;
        options.line_join = c.join;
        // Each canvas has its own allocator and surface. strokeInside derives its visible box from
        // the surface size, so the small drawing follows most of each contour coarsely while the
        // large one keeps it on the surface.
        Canvas small({0, PixelFormat::alpha8}, kSmallWidth, kSmallHeight), whole({0, PixelFormat::alpha8}, 720, 480);
        for (Canvas* canvas : {&small, &whole}) {
            SpriteCanvas sprite{std::move(canvas->surface), &canvas->allocator};
            ASSERT_TRUE(strokeInside(&sprite, &shape, &options));
            canvas->surface = std::move(sprite.surface);
        }
        const auto [painted, differing] = testing_support::matchCorner(small, whole);
        EXPECT_EQ(differing, 0) << small.rows();
        // More than four painted pixels shows each contour actually crosses the small surface.
        EXPECT_GT(painted, 4) << small.rows();
    }
}

// What the raster fuzzer found: a curve millions of pixels long on a surface of two. With the box the moved
// contour keeps few points (its full flattening has a million), and where it passes the box it is the same.
TEST(InsetStrokeTest, CurvesFarOffTheBoxKeepFewPoints) {
    TestingAllocator allocator;
    Path path(allocator), boxed(allocator);
    (void)path.moveTo(8388607, 8388607);
    (void)path.curveTo(8388607, 0, 0, 0, 0, 0);
    (void)path.lineTo(1, 2);
    // With this tolerance the unboxed flattening of so long a curve is very large. The box from
    // (-12,-12) to (14,15) lets the parts off it be followed coarsely.
    path.tolerance = 0.01;
    const VisibleBox box{{-12, -12}, {14, 15}};
    ASSERT_TRUE(insetPath(allocator, path, 1.5, boxed, &box));
    EXPECT_LT(boxed.nodes.length(), 100u);
    Path full(allocator);
    ASSERT_TRUE(insetPath(allocator, path, 1.5, full));
    // Collects every node point that lies in the box, bounds included. The boxed and full insets
    // must agree there, and the list must be nonempty so the check compares something.
    const auto inside = [&](const Path& p) {
        std::vector<PathPoint> kept;
        for (const PathNode& node : p.nodes.span())
            if (node.p1.x >= box.low.x && node.p1.x <= box.high.x && node.p1.y >= box.low.y && node.p1.y <= box.high.y)
                kept.push_back(node.p1);
        return kept;
    };
    EXPECT_EQ(inside(boxed), inside(full));
    EXPECT_FALSE(inside(boxed).empty());
}

}  // namespace
}  // namespace vessa::raster
