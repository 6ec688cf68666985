/*
 * Checks dashed stroking end to end: first DashState::start on its own, then paths stroked onto
 * small alpha8 canvases whose rows are read back as strings of 'f' and '.'. The cases cover
 * offsets, odd and unusable patterns, lengths in user space, zero-length dots, and closed
 * sub-paths that join or cap their end dashes. They also cover a stray close_path, and far-off,
 * tiny-period or curved paths that must end and draw what their near equivalents draw.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raster/dash_pattern.h"
#include "raster/raster_test_support.h"
#include "raster/stroke.h"

namespace vessa::raster {
namespace {

using testing_support::kOpaque;

using testing_support::Canvas;


TEST(DashPatternTest, StartStateFromTheOffset) {
    struct Case {
        std::vector<double> dashes;
        double offset;
        std::size_t index;
        bool on;
        double remaining;
    };
    // Worked cases: for {5, 2, 3} at offset 10 the period doubles to 20, and 5 − 10 = −5 steps to
    // index 1 with −3, then to index 2, on, with 0 left. 6e9 + 1 drops whole periods of 6 down to
    // 1, which leaves index 0 with 4 − 1 = 3.
    const Case cases[] = {
        {{4, 2}, 0, 0, true, 4},   {{4, 2}, 5, 1, false, 1}, {{4, 2}, -1, 1, false, 1},
        {{4, 2}, 4, 0, true, 0},   {{4, 2}, 6, 1, false, 0},  {{4, 2}, 6e9 + 1, 0, true, 3},
        {{5, 2, 3}, 10, 2, true, 0}, {{3, 3}, 4, 1, false, 2}, {{3, 3}, 3, 0, true, 0},
    };
    for (const auto& c : cases) {
        const DashState s = DashState::start(c.dashes, c.offset);
        EXPECT_EQ(s.index, c.index) << c.offset;
        EXPECT_EQ(s.on, c.on) << c.offset;
        EXPECT_NEAR(s.remaining, c.remaining, 1e-6) << c.offset;
    }
    // A zero element is accepted next to a positive one, but a negative element, an all-zero
    // pattern and an empty pattern are all expected to be rejected.
    EXPECT_TRUE(dashesUsable(std::vector<double>{0, 4}));
    EXPECT_FALSE(dashesUsable(std::vector<double>{4, -1}));
    EXPECT_FALSE(dashesUsable(std::vector<double>{0, 0}));
    EXPECT_FALSE(dashesUsable(std::vector<double>{}));
}

// Columns covered on the row of a horizontal dashed line from (0, 2) to
// (length, 2), width 2, butt caps, aliased.
std::string dashedRow(std::vector<double> dashes, double offset, double length = 10, LineCap cap = LineCap::butt,
                      Transform transform = {}) {
    TestingAllocator allocator;
    Path path(allocator);
    path.transform = transform;
    (void)path.moveTo(0, 2);
    (void)path.lineTo(length, 2);
    Canvas canvas({0, PixelFormat::alpha8}, 24, 5);
    StrokeOptions options;
    options.anti_aliasing = AntiAliasMode::none;
    options.dashes = dashes;
    options.dash_offset = offset;
    options.line_cap = cap;
    options.transform = transform;
    EXPECT_TRUE(strokePath(canvas.allocator, canvas.surface, kOpaque, path.nodes.items(), path.nodes.length(), options));
    std::string row;
    // The width-2 line centred on y = 2 covers rows 1 and 2, so row 1 shows every dash; any
    // nonzero coverage counts as 'f'.
    for (int x = 0; x < 24; ++x) row += canvas.at(x, 1) ? 'f' : '.';
    return row;
}

TEST(DashedStrokeTest, PatternsAndOffsets) {
    // For {4, 2} on a 10-long line, dashes run 0–4 and 6–10. Offset 5 starts one unit into the
    // gap, so the dashes run 1–5 and 7–10 instead.
    EXPECT_EQ(dashedRow({4, 2}, 0), "ffff..ffff..............");
    EXPECT_EQ(dashedRow({4, 2}, 5), ".ffff..fff..............");
    // An offset of −1 lands where 5 does, because the period is 6.
    EXPECT_EQ(dashedRow({4, 2}, -1), ".ffff..fff..............");
    // An odd pattern swaps on and off on its second pass.
    EXPECT_EQ(dashedRow({5, 2, 3}, 0, 20), "fffff..fff.....ff.......");
    // Negative or all-zero patterns stroke solid.
    EXPECT_EQ(dashedRow({4, -1}, 0), "ffffffffff..............");
    EXPECT_EQ(dashedRow({0, 0}, 0), "ffffffffff..............");
    // Dash lengths are measured in user space.
    EXPECT_EQ(dashedRow({4, 2}, 0, 10, LineCap::butt, {2, 0, 0, 1, 0, 0}), "ffffffff....ffffffff....");
}

TEST(DashedStrokeTest, ZeroLengthDashesAreDots) {
    // Round dots of diameter 2 every 4 units (at 0, 4 and 8).
    TestingAllocator allocator;
    Path path(allocator);
    (void)path.moveTo(0, 2);
    (void)path.lineTo(10, 2);
    // {0, 4} puts zero-length dashes at 0, 4 and 8. Round and square caps draw these as dots over
    // columns 0, 3–4 and 7–8, while butt caps draw nothing.
    const double dots[] = {0, 4};
    for (LineCap cap : {LineCap::round, LineCap::square, LineCap::butt}) {
        Canvas canvas({0, PixelFormat::alpha8}, 12, 4);
        StrokeOptions options;
        options.anti_aliasing = AntiAliasMode::none;
        options.dashes = dots;
        options.line_cap = cap;
        ASSERT_TRUE(strokePath(canvas.allocator, canvas.surface, kOpaque, path.nodes.items(), path.nodes.length(), options));
        const char* expected = cap == LineCap::butt ? "............\n............\n............\n............\n"
                                                    : "f..ff..ff...\nf..ff..ff...\n............\n............\n";
        // Rows 1 and 2 hold the dots.
        std::string rows = canvas.rows();
        // rows() writes 13 characters per row (12 columns and a newline), so substr(13, 26) takes
        // rows 1 and 2 and compares them with the first two rows of the expectation.
        EXPECT_EQ(rows.substr(13, 26), std::string(expected).substr(0, 26)) << int(cap);
    }
}

// Coverage at (2, 2), just outside the start corner (3, 3), and at (3, 5), which is 38 units along
// the path: the top, right and bottom sides are 10 each, and y = 5 is 8 up from (3, 13).
struct SquareResult {
    std::uint32_t outerCorner;
    std::uint32_t edge;
};

SquareResult strokeDashedSquare(std::vector<double> dashes) {
    TestingAllocator allocator;
    Path path(allocator);
    (void)path.moveTo(3, 3);
    (void)path.lineTo(13, 3);
    (void)path.lineTo(13, 13);
    (void)path.lineTo(3, 13);
    (void)path.closePath();
    Canvas canvas({0, PixelFormat::alpha8}, 16, 16);
    StrokeOptions options;
    options.anti_aliasing = AntiAliasMode::none;
    options.dashes = dashes;
    EXPECT_TRUE(strokePath(canvas.allocator, canvas.surface, kOpaque, path.nodes.items(), path.nodes.length(), options));
    return {canvas.at(2, 2), canvas.at(3, 5)};
}

TEST(DashedStrokeTest, ClosedSubPathsJoinTheLastDashToTheFirst) {
    // [6, 3]: the last dash (36-40) runs on into the first (0-6) with a miter
    // at the start corner.
    const SquareResult joined = strokeDashedSquare({6, 3});
    EXPECT_EQ(joined.outerCorner, 255u);
    EXPECT_EQ(joined.edge, 255u);  // 38 along the left side: inside the last dash
    // [6, 4]: the path ends in a gap; the first dash starts with its own cap.
    const SquareResult capped = strokeDashedSquare({6, 4});
    EXPECT_EQ(capped.outerCorner, 0u);
    EXPECT_EQ(capped.edge, 0u);
}

TEST(DashedStrokeTest, CloseWithoutAnOpenSubPath) {
    using Tag = PathNode::Tag;
    const PathNode nodes[] = {{{1, 1}, {}, {}, Tag::move_to}, {{8, 1}, {}, {}, Tag::line_to},
                              {{8, 8}, {}, {}, Tag::line_to}, {{}, {}, {}, Tag::close_path},
                              {{}, {}, {}, Tag::close_path}};
    const double dashes[] = {3, 1};
    Canvas canvas({0, PixelFormat::alpha8}, 10, 10);
    StrokeOptions options;
    options.dashes = dashes;
    // The second close_path finds no open sub-path, so the dashed stroke fails with InvalidState
    // and (4, 1) stays 0. The same nodes stroked without dashes succeed and paint that pixel.
    auto r = strokePath(canvas.allocator, canvas.surface, kOpaque, nodes, 5, options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::InvalidState);
    EXPECT_EQ(canvas.at(4, 1), 0u);
    options.dashes = {};
    EXPECT_TRUE(strokePath(canvas.allocator, canvas.surface, kOpaque, nodes, 5, options));
    EXPECT_EQ(canvas.at(4, 1), 255u);
}

TEST(DashedStrokeTest, AClosedSubPathInsideAGapDrawsNothing) {
    TestingAllocator allocator;
    Path path(allocator);
    (void)path.moveTo(2, 2);
    (void)path.lineTo(6, 2);
    (void)path.lineTo(4, 6);
    (void)path.closePath();
    // With offset 2, start computes 1 − 2 = −1 and steps into the 100-long gap with 99 left. The
    // triangle's perimeter, 4 + 2·√20 ≈ 12.9, ends well inside that gap, so not even a round-cap
    // dot may appear.
    const double dashes[] = {1, 100};
    Canvas canvas({0, PixelFormat::alpha8}, 8, 8);
    StrokeOptions options;
    options.dashes = dashes;
    options.dash_offset = 2;
    options.line_cap = LineCap::round;
    ASSERT_TRUE(strokePath(canvas.allocator, canvas.surface, kOpaque, path.nodes.items(), path.nodes.length(), options));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(canvas.at(x, y), 0u);
}

TEST(DashedStrokeTest, TinyPatternsOnLongPathsEnd) {
    TestingAllocator allocator;
    Path path(allocator);
    (void)path.moveTo(-1e6, 2);
    (void)path.lineTo(1e6, 2);
    // At a period of 2e-9, even the few units on the surface hold billions of boundaries, far past
    // kMaxDashBoundaries, so this passes only if the walk stops. The 1e300 offset is reduced by
    // fmod in start.
    const double dashes[] = {1e-9, 1e-9};
    Canvas canvas({0, PixelFormat::alpha8}, 8, 4);
    StrokeOptions options;
    options.dashes = dashes;
    options.dash_offset = 1e300;
    EXPECT_TRUE(strokePath(canvas.allocator, canvas.surface, kOpaque, path.nodes.items(), path.nodes.length(), options));
}


// A dashed path that runs far off the surface draws what the same path drawn near it does,
// when the two differ by whole dash periods on every segment: the far lengths neither spend
// the stroke's boundary budget before the surface nor take time.
TEST(DashedStrokeTest, FarOffSegmentsDashLikeNearOnes) {
    using Tag = PathNode::Tag;
    struct Case {
        const char* name;
        std::vector<PathNode> far, near;
        Transform transform;
    };
    // On every segment each far path differs from its near one by whole periods of 4. For example,
    // 1e12 − 8 is a multiple of 4; for "stretched" the device difference is 1e12 − 16, which is
    // 5e11 − 8 in user units and also a multiple of 4.
    const Case cases[] = {
        {"into the surface",
         {{{-1e12, 2}, {}, {}, Tag::move_to}, {{10, 2}, {}, {}, Tag::line_to}},
         {{{-8, 2}, {}, {}, Tag::move_to}, {{10, 2}, {}, {}, Tag::line_to}}},
        {"out of the surface",
         {{{10, 2}, {}, {}, Tag::move_to}, {{-1e12, 2}, {}, {}, Tag::line_to}},
         {{{10, 2}, {}, {}, Tag::move_to}, {{-8, 2}, {}, {}, Tag::line_to}}},
        {"out and back, closed",
         {{{2, 1}, {}, {}, Tag::move_to}, {{-1e12, 1}, {}, {}, Tag::line_to}, {{-1e12, 3}, {}, {}, Tag::line_to},
          {{2, 3}, {}, {}, Tag::line_to}, {{}, {}, {}, Tag::close_path}},
         {{{2, 1}, {}, {}, Tag::move_to}, {{-8, 1}, {}, {}, Tag::line_to}, {{-8, 3}, {}, {}, Tag::line_to},
          {{2, 3}, {}, {}, Tag::line_to}, {{}, {}, {}, Tag::close_path}}},
        {"missing the surface, then crossing it",
         {{{-1e12, -50}, {}, {}, Tag::move_to}, {{-4, -50}, {}, {}, Tag::line_to}, {{-4, 2}, {}, {}, Tag::line_to},
          {{11, 2}, {}, {}, Tag::line_to}},
         {{{-12, -50}, {}, {}, Tag::move_to}, {{-4, -50}, {}, {}, Tag::line_to}, {{-4, 2}, {}, {}, Tag::line_to},
          {{11, 2}, {}, {}, Tag::line_to}}},
        // Dash lengths are in user units: twice as long on the device here.
        {"stretched",
         {{{-1e12, 2}, {}, {}, Tag::move_to}, {{11, 2}, {}, {}, Tag::line_to}},
         {{{-16, 2}, {}, {}, Tag::move_to}, {{11, 2}, {}, {}, Tag::line_to}},
         {2, 0, 0, 1, 0, 0}},
    };
    // The period is 1.5 + 2.5 = 4.
    const double dashes[] = {1.5, 2.5};
    for (const Case& c : cases) {
        std::string drawn[2];
        for (int which = 0; which < 2; ++which) {
            const std::vector<PathNode>& nodes = which == 0 ? c.far : c.near;
            Canvas canvas({0, PixelFormat::alpha8}, 12, 5);
            StrokeOptions options;
            options.anti_aliasing = AntiAliasMode::none;
            options.dashes = dashes;
            options.line_cap = LineCap::round;
            options.transform = c.transform;
            ASSERT_TRUE(strokePath(canvas.allocator, canvas.surface, kOpaque, nodes.data(), nodes.size(), options))
                << c.name;
            drawn[which] = canvas.rows();
        }
        EXPECT_EQ(drawn[0], drawn[1]) << c.name;
        // The near drawing must paint something, so equal strings cannot come from two blank
        // canvases.
        EXPECT_NE(drawn[1].find('f'), std::string::npos) << c.name;
    }
}

// Curves that leave the surface and come back: off the surface they are walked by their length alone, and the
// dashes that show must be where the same stroke puts them on a surface holding the whole curve.
TEST(DashedStrokeTest, CurvesLeavingTheSurfaceKeepTheirDashes) {
    struct Case {
        const char* name;
        PathPoint start, c1, c2, end;
        bool close;
        std::vector<double> dashes;
        double offset, width, tolerance;
        LineCap cap;
        AntiAliasMode antiAliasing;
        Transform transform;
    };
    const Case cases[] = {
        {"out to the right and back", {2, 4}, {300, 2}, {300, 200}, {10, 8}, false, {3, 2}, 0, 2, 0.1,
         LineCap::round, AntiAliasMode::default_, {}},
        {"a loop below, closed", {4, 6}, {200, 250}, {0, 250}, {12, 2}, true, {5, 1.5, 1, 1.5}, 0, 3, 0.1,
         LineCap::butt, AntiAliasMode::default_, {}},
        {"aliased, fine tolerance, offset", {1, 1}, {2, 400}, {380, 300}, {14, 7}, false, {2.5, 1}, 1.25, 2, 0.01,
         LineCap::square, AntiAliasMode::none, {}},
        {"sheared and stretched", {2, 2}, {150, 6}, {120, 160}, {6, 7}, false, {2, 1.5}, 0.5, 2, 0.1, LineCap::round,
         AntiAliasMode::supersample, {2, 0.5, 0, 1, 0, 0}},
    };
    constexpr int kSmallWidth = 16, kSmallHeight = 10;
    // Each case strokes the same path with the same options onto both canvases, so the only
    // difference between them is the surface size.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestingAllocator allocator;
        Path path(allocator);
        path.transform = c.transform;
        (void)path.moveTo(c.start.x, c.start.y);
        (void)path.curveTo(c.c1.x, c.c1.y, c.c2.x, c.c2.y, c.end.x, c.end.y);
        if (c.close) (void)path.closePath();
        StrokeOptions options;
        options.dashes = c.dashes;
        options.dash_offset = c.offset;
        options.line_width = c.width;
        options.tolerance = c.tolerance;
        options.line_cap = c.cap;
        options.anti_aliasing = c.antiAliasing;
        options.transform = c.transform;
        // Every control point fits inside 720 × 480, so each curve lies wholly on the large
        // canvas, since a cubic stays within the hull of its control points. The small canvas is
        // then matched against it.
        Canvas small({0, PixelFormat::alpha8}, kSmallWidth, kSmallHeight), whole({0, PixelFormat::alpha8}, 720, 480);
        for (Canvas* canvas : {&small, &whole})
            ASSERT_TRUE(strokePath(canvas->allocator, canvas->surface, kOpaque, path.nodes.items(), path.nodes.length(),
                                   options));
        const auto [painted, differing] = testing_support::matchCorner(small, whole);
        EXPECT_EQ(differing, 0) << small.rows();
        // Between 5 and 79 pixels must be painted: some dashes show on the small canvas, but the
        // stroke does not cover most of it.
        EXPECT_GT(painted, 4);
        EXPECT_LT(painted, kSmallWidth * kSmallHeight / 2);
    }
}

}  // namespace
}  // namespace vessa::raster
