#include "raster/stroke_pen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "raster/testing_allocator.h"

namespace vessa::raster {
namespace {

TEST(StrokePenTest, VertexCountFollowsTheTolerance) {
    struct Case {
        double width, tolerance;
        Transform transform;
        std::size_t count;
    };
    const Case cases[] = {
        {2, 0.1, {}, 14},
        {1000, 0.001, {}, 3142},
        {0.04, 0.1, {}, 1},
        {0.15, 0.1, {}, 4},
        {2, 0.5, {}, 6},
        {2, 0.6, {}, 6},
        {2, 0.1, {2, 0, 0, 2, 0, 0}, 20},  // scaled: radius 2
        {2, 0.1, {-1, 0, 0, 1, 0, 0}, 14}, // a mirror keeps lengths
        {std::nan(""), 0.1, {}, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrokePen::vertexCount(c.width, c.tolerance, c.transform), c.count) << c.width << " " << c.tolerance;
}

TEST(StrokePenTest, CompareSlopes) {
    struct Case {
        PathPoint a, b;
        int expected;
    };
    const Case cases[] = {
        {{1, 0}, {-1, 0}, -1}, {{-1, 0}, {1, 0}, 1},  {{0, 0}, {1, 0}, 1}, {{1, 0}, {0, 0}, -1},
        {{0, 0}, {0, 0}, 0},   {{1, 1e-17}, {1, 0}, 0}, {{1, 0}, {0, 1}, -1}, {{0, 1}, {1, 0}, 1},
        {{2, 2}, {1, 1}, 0},   {{0, 1}, {0, -1}, -1}, {{0, -1}, {0, 1}, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compareSlopes(c.a, c.b), c.expected) << c.a.x << "," << c.a.y << " vs " << c.b.x << "," << c.b.y;
}

TEST(StrokePenTest, VerticesAndMirroring) {
    TestingAllocator allocator;
    {
        auto pen = StrokePen::init(2, 0.5, {}, allocator);
        ASSERT_TRUE(pen);
        ASSERT_EQ(pen->count, 6u);
        EXPECT_NEAR(pen->vertices[1].point.x, 0.5, 1e-12);
        EXPECT_NEAR(pen->vertices[1].point.y, std::sqrt(3) / 2, 1e-12);
        EXPECT_NEAR(pen->vertices[0].slopeOut.x, -0.5, 1e-12);
        EXPECT_NEAR(pen->vertices[0].slopeIn.x, 0.5, 1e-12);  // from vertex 5 at 300°

        auto mirrored = StrokePen::init(2, 0.5, {1, 0, 0, -1, 0, 0}, allocator);
        ASSERT_TRUE(mirrored);
        // θ negated then mirrored in y: the same points as the plain pen.
        EXPECT_NEAR(mirrored->vertices[1].point.y, std::sqrt(3) / 2, 1e-12);
        // A pen moved into another hands its vertices over; the one it held go.
        *pen = std::move(*mirrored);
        EXPECT_EQ(mirrored->vertices, nullptr);
        EXPECT_EQ(allocator.liveBlocks(), 1u);
    }
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.mismatches(), 0);

    TestingAllocator failing(1);
    auto none = StrokePen::init(2, 0.1, {}, failing);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), Error::OutOfMemory);
}

std::vector<std::size_t> fanOf(const StrokePen& pen, PathPoint in, PathPoint out, bool clockwise) {
    std::vector<std::size_t> indices;
    pen.fan(in, out, clockwise, [&](std::size_t i) { indices.push_back(i); });
    return indices;
}

TEST(StrokePenTest, FansCoverTheArcBetweenTwoDirections) {
    TestingAllocator allocator;
    auto six = StrokePen::init(2, 0.5, {}, allocator);
    ASSERT_TRUE(six);
    // A round cap at the end of a line going right: the half facing right.
    EXPECT_EQ(fanOf(*six, {1, 0}, {-1, 0}, true), (std::vector<std::size_t>{5, 0, 1}));
    // The same cap walked the other way round: the tie rules take in the
    // two vertices just behind the cap too (they lie inside the line).
    EXPECT_EQ(fanOf(*six, {1, 0}, {-1, 0}, false), (std::vector<std::size_t>{2, 1, 0, 5, 4}));
    // No turn: an empty fan.
    EXPECT_TRUE(fanOf(*six, {1, 0}, {1, 0}, true).empty());

    auto fine = StrokePen::init(20, 0.1, {}, allocator);
    ASSERT_TRUE(fine);
    // Right then down turns clockwise on screen; the outer arc runs from
    // straight up round to straight right.
    const auto fan = fanOf(*fine, {1, 0}, {0, 1}, true);
    ASSERT_FALSE(fan.empty());
    double previous = -M_PI;
    for (std::size_t i : fan) {
        const PathPoint p = fine->vertices[i].point;
        const double angle = std::atan2(p.y, p.x);
        EXPECT_GE(angle, -M_PI / 2 - 1e-9);
        EXPECT_LE(angle, 1e-9);
        EXPECT_GT(angle, previous);
        previous = angle;
    }
}

}  // namespace
}  // namespace vessa::raster
