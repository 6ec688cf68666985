#include "raster/path.h"

#include <gtest/gtest.h>

#include "raster/raster_test_support.h"

#include <cmath>
#include <limits>

#include "raster/pattern.h"
#include "raster/testing_allocator.h"

namespace vessa::raster {
namespace {

using testing_support::PathHolder;

using Tag = PathNode::Tag;


TEST(PathTest, MoveLineCurveClose) {
    PathHolder h;
    ASSERT_TRUE(h.path.moveTo(1, 2));
    ASSERT_TRUE(h.path.moveTo(1, 2));  // same point: one node
    EXPECT_EQ(h.path.nodes.length(), 1u);
    ASSERT_TRUE(h.path.moveTo(3, 4));  // another point: a second move_to
    EXPECT_EQ(h.path.nodes.length(), 2u);
    ASSERT_TRUE(h.path.lineTo(5, 6));
    ASSERT_TRUE(h.path.curveTo(6, 6, 7, 7, 8, 9));
    EXPECT_EQ(*h.path.currentPoint, (PathPoint{8, 9}));
    EXPECT_EQ(*h.path.initialPoint, (PathPoint{3, 4}));
    ASSERT_TRUE(h.path.closePath());
    ASSERT_EQ(h.path.nodes.length(), 6u);
    EXPECT_EQ(h.path.nodes[4].tag, Tag::close_path);
    EXPECT_EQ(h.path.nodes[5].tag, Tag::move_to);
    EXPECT_EQ(h.path.nodes[5].p1, (PathPoint{3, 4}));
    EXPECT_EQ(*h.path.currentPoint, (PathPoint{8, 9}));  // closing leaves it
}

TEST(PathTest, EmptyPathEdgeCases) {
    PathHolder h;
    ASSERT_TRUE(h.path.closePath());  // nothing without a current point
    EXPECT_EQ(h.path.nodes.length(), 0u);
    auto curve = h.path.curveTo(1, 1, 2, 2, 3, 3);
    ASSERT_FALSE(curve);
    EXPECT_EQ(curve.error(), Error::NoCurrentPoint);
    EXPECT_EQ(h.path.nodes.length(), 0u);
    ASSERT_TRUE(h.path.lineTo(4, 5));  // becomes a move_to
    EXPECT_EQ(h.path.nodes[0].tag, Tag::move_to);
}

TEST(PathTest, CoordinatesAreClampedBeforeTheTransform) {
    PathHolder h;
    h.path.transform = {1, 0, 0, 1, 10, -5};
    ASSERT_TRUE(h.path.moveTo(1e9, -1e9));
    EXPECT_EQ(h.path.nodes[0].p1, (PathPoint{8388607 + 10, -8388608 - 5}));
    ASSERT_TRUE(h.path.lineTo(std::numeric_limits<double>::quiet_NaN(), 0));
    EXPECT_EQ(h.path.nodes[1].p1.x, 8388607 + 10);
    h.path.transform = {2, 0, 0, 3, 0, 0};
    ASSERT_TRUE(h.path.lineTo(1, 1));
    EXPECT_EQ(h.path.nodes[2].p1, (PathPoint{2, 3}));
}

TEST(PathTest, ArcNodeCounts) {
    struct Case {
        double radius, start, end, tolerance;
        int lines, curves;  // move_to or line_to count, curve_to count
    };
    const double pi = M_PI;
    const Case cases[] = {
        {10, 0, 2 * pi, 0.1, 1, 4},      // split at pi, each half pi/2 steps
        {10, 1, 1, 0.1, 1, 0},           // equal angles: just the point
        {10, 0, -pi / 2, 0.1, 1, 1},     // backwards, a quarter
        {10, 0, -3 * pi, 0.1, 1, 6},     // a negative sweep is never split
        {100, 0, pi, 0.1, 1, 2},         // ratio 0.001 picks pi/2
        {1000, 0, pi, 0.1, 1, 3},        // ratio 0.0001 picks pi/3
        // Reduced to 65536 turns + 1 first; halving then leaves 2^18 pieces
        // just over pi/2, two curves each.
        {10, 0, 2 * pi * 100000 + 1, 0.1, 1, 1 << 19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.radius << " " << c.start << " " << c.end);
        PathHolder h;
        ASSERT_TRUE(h.path.arc(0, 0, c.radius, c.start, c.end, c.tolerance));
        EXPECT_EQ(h.count(Tag::move_to) + h.count(Tag::line_to), c.lines);
        EXPECT_EQ(h.count(Tag::curve_to), c.curves);
    }
}

TEST(PathTest, ArcGeometry) {
    PathHolder h;
    ASSERT_TRUE(h.path.arc(5, 5, 10, 0, -M_PI / 2));
    ASSERT_EQ(h.path.nodes.length(), 2u);
    const PathNode& c = h.path.nodes[1];
    EXPECT_NEAR(c.p3.x, 5, 1e-9);
    EXPECT_NEAR(c.p3.y, -5, 1e-9);
    EXPECT_LT(c.p1.y, 5);  // leaves (15, 5) upwards: decreasing angle
    // Every point of a full circle lies close to the circle.
    PathHolder circle;
    ASSERT_TRUE(circle.path.arc(0, 0, 10, 0, 2 * M_PI));
    for (const auto& node : circle.path.nodes.span()) {
        if (node.tag == Tag::curve_to) {
            EXPECT_NEAR(std::hypot(node.p3.x, node.p3.y), 10, 1e-9);
        }
    }
    EXPECT_NEAR(circle.path.currentPoint->x, 10, 1e-9);

    // An arc continuing from its own start point adds no line.
    PathHolder joined;
    ASSERT_TRUE(joined.path.moveTo(10, 0));
    ASSERT_TRUE(joined.path.arc(0, 0, 10, 0, M_PI / 2));
    EXPECT_EQ(joined.count(Tag::line_to), 0);
}

TEST(PathTest, NonFiniteArcsAddNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double arcs[][3] = {{10, nan, 1}, {10, 0, nan}, {10, 0, inf}, {10, -inf, 0}, {nan, 0, 1}, {inf, 0, 1}};
    for (const auto& a : arcs) {
        PathHolder h;
        ASSERT_TRUE(h.path.arc(0, 0, a[0], a[1], a[2]));
        EXPECT_EQ(h.path.nodes.length(), 0u);
    }
    // A huge negative sweep is bounded like a positive one.
    PathHolder h;
    ASSERT_TRUE(h.path.arc(0, 0, 10, 0, -1e12, 0.1));
    EXPECT_LE(h.path.nodes.length(), 65536u * 4 * 2 + 8);
}

TEST(PathTest, AllocationFailureKeepsTheNodesAdded) {
    for (long failAt = 1; failAt <= 3; ++failAt) {
        TestingAllocator allocator(failAt, true);
        {
            Path path(allocator);
            Result<> result;
            for (int i = 0; i < 40 && result; ++i) result = path.lineTo(i, i);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), Error::OutOfMemory);
            const std::size_t kept = path.nodes.length();
            EXPECT_FALSE(path.arc(0, 0, 10, 0, 6));
            EXPECT_EQ(path.nodes.length(), kept);
        }
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.mismatches(), 0);
    }
}

TEST(PathTest, PremultipliedCheckOfPixelPatterns) {
    EXPECT_TRUE(breaksPremultiplication(Pattern::ofPixel({0x80FF0000, PixelFormat::rgba32})));
    EXPECT_FALSE(breaksPremultiplication(Pattern::ofPixel({0x00FF0000, PixelFormat::rgba32})));
    EXPECT_FALSE(breaksPremultiplication(Pattern::ofPixel({0x80808080, PixelFormat::bgra32})));
    EXPECT_FALSE(breaksPremultiplication(Pattern::ofPixel({0x80FFFFFF, PixelFormat::rgbx32})));
}

}  // namespace
}  // namespace vessa::raster
