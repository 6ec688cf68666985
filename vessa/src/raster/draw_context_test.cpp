/*
 * Exercises DrawContext end to end on small canvases. It covers the default fields, filling and
 * then stroking one square path, the floor on arc tolerance, and how dithering wraps the pattern
 * and spreads half alpha over two levels of a 2-bit surface.
 */
#include "raster/draw_context.h"

#include <gtest/gtest.h>

#include <set>

#include "raster/raster_test_support.h"

namespace vessa::raster {
namespace {

using testing_support::Canvas;

TEST(DrawContextTest, Defaults) {
    Canvas canvas({0, PixelFormat::rgba32}, 4, 4);
    DrawContext context = DrawContext::create(canvas.allocator, canvas.surface);
    EXPECT_EQ(context.pattern.kind, Pattern::Kind::opaque_pixel);
    EXPECT_EQ(context.pattern.pixel.value, 0xFF000000u);
    EXPECT_EQ(context.pattern.pixel.format, PixelFormat::rgba32);
    EXPECT_EQ(context.line_width, 2.0);
    EXPECT_EQ(context.miter_limit, 10.0);
    EXPECT_EQ(context.tolerance, 0.1);
    EXPECT_EQ(context.path.tolerance, 0.1);
    EXPECT_TRUE(context.transform.isIdentity());
    EXPECT_EQ(context.anti_aliasing, AntiAliasMode::default_);
    EXPECT_EQ(context.dither, DitherType::none);
    EXPECT_EQ(context.fill_rule, FillRule::non_zero);
    EXPECT_EQ(context.line_cap, LineCap::butt);
    EXPECT_EQ(context.line_join, LineJoin::miter);
    EXPECT_EQ(context.op, CompositeOperator::src_over);
    EXPECT_FALSE(context.precise);
    EXPECT_FALSE(context.hairline);
    // An empty path fills successfully and paints nothing.
    EXPECT_TRUE(context.fill());
    EXPECT_TRUE(context.stroke());
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(canvas.at(x, y), 0u);
}

// Fill leaves the path in place, so stroke reads the same square.
TEST(DrawContextTest, FillThenStrokeTheSamePath) {
    Canvas canvas({0, PixelFormat::rgba32}, 12, 12);
    DrawContext context = DrawContext::create(canvas.allocator, canvas.surface);
    ASSERT_TRUE(context.moveTo(3, 3));
    ASSERT_TRUE(context.lineTo(9, 3));
    ASSERT_TRUE(context.lineTo(9, 9));
    ASSERT_TRUE(context.lineTo(3, 9));
    ASSERT_TRUE(context.closePath());
    context.pattern = Pattern::ofPixel({0xFF0000FF, PixelFormat::rgba32});
    ASSERT_TRUE(context.fill());
    context.pattern = Pattern::ofPixel({0xFF00FF00, PixelFormat::rgba32});
    ASSERT_TRUE(context.stroke());
    EXPECT_EQ(canvas.at(6, 6), 0xFF0000FFu);  // fill inside
    // The width-2 stroke reaches one pixel past each edge at 3, and the miter join covers the
    // corner pixel (2, 2) while leaving (1, 1) untouched.
    EXPECT_EQ(canvas.at(2, 2), 0xFF00FF00u);  // stroke (width 2, miter) outside the corner
    EXPECT_EQ(canvas.at(3, 6), 0xFF00FF00u);
    EXPECT_EQ(canvas.at(1, 1), 0u);
    // Every block allocated during fill or stroke has been released again.
    EXPECT_EQ(canvas.allocator.liveBlocks(), 2u);  // the surface and the path
}

TEST(DrawContextTest, ArcToleranceHasAFloor) {
    Canvas canvas({0, PixelFormat::alpha8}, 4, 4);
    DrawContext context = DrawContext::create(canvas.allocator, canvas.surface);
    // Without the floor, zero would be the tolerance the arc is split with.
    context.path.tolerance = 0;
    ASSERT_TRUE(context.arc(0, 0, 10, 0, 2 * M_PI));
    int curves = 0;
    for (const auto& node : context.path.nodes.span()) curves += node.tag == PathNode::Tag::curve_to;
    EXPECT_EQ(curves, 6);  // ratio 0.001 / 10 picks pi/3 per half turn
}

TEST(DrawContextTest, DitheringWrapsThePattern) {
    Canvas canvas({0, PixelFormat::alpha2}, 8, 8);
    DrawContext context = DrawContext::create(canvas.allocator, canvas.surface);
    context.dither = DitherType::ordered;
    // src replaces the destination with the dithered value instead of blending over it.
    context.op = CompositeOperator::src;
    context.pattern = Pattern::ofPixel({128, PixelFormat::alpha8});
    const Pattern paint = context.paint();
    ASSERT_EQ(paint.kind, Pattern::Kind::dither);
    // The depth comes from the alpha2 surface, not from the alpha8 pixel.
    EXPECT_EQ(paint.dither.depth, 2);
    EXPECT_EQ(paint.dither.source.kind, DitherSource::Kind::pixel);
    EXPECT_EQ(paint.dither.source.pixel.value, 128u);
    ASSERT_TRUE(context.moveTo(0, 0));
    ASSERT_TRUE(context.lineTo(8, 0));
    ASSERT_TRUE(context.lineTo(8, 8));
    ASSERT_TRUE(context.lineTo(0, 8));
    ASSERT_TRUE(context.closePath());
    ASSERT_TRUE(context.fill());
    // Half alpha on a 2-bit surface spreads over neighbouring levels.
    std::set<std::uint32_t> levels;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) levels.insert(canvas.at(x, y));
    // 128/255 × 3 ≈ 1.506 levels, and a threshold of at most ±0.492 levels keeps it between about
    // 1.01 and 2.0, so only levels 1 and 2 appear.
    EXPECT_EQ(levels, (std::set<std::uint32_t>{1, 2}));

    DrawContext plain = DrawContext::create(canvas.allocator, canvas.surface);
    // With dither at its default of none, paint returns the pattern unchanged.
    EXPECT_EQ(plain.paint().kind, Pattern::Kind::opaque_pixel);
}

}  // namespace
}  // namespace vessa::raster
