/*
 * Tests Gradient: parameter at pixel centres for each kind and for radial edge cases, findStops'
 * search and padding, sampleSpan's mixing and its clearing of unused lanes, and addStop's ordering
 * and out-of-memory result. TestingAllocator supplies the memory for the stops and checks that it
 * is freed, and opaque builds a linear_rgb colour with alpha 1.
 */
#include "raster/gradient.h"

#include <gtest/gtest.h>

#include <cmath>

#include "raster/testing_allocator.h"

namespace vessa::raster {
namespace {

FloatColor opaque(float r, float g, float b) { return {r, g, b, 1, ColorSpace::linear_rgb}; }


TEST(GradientTest, LinearParameterUsesPixelCentres) {
    TestingAllocator allocator;
    Gradient g = Gradient::makeLinear(allocator, 0, 0, 10, 0);
    // Pixel 4 has its centre at 4.5, giving 0.45. Pixel -3 clamps to 0 and pixel 12 to 1.
    EXPECT_FLOAT_EQ(g.parameter(4, 0), 0.45f);
    EXPECT_EQ(g.parameter(-3, 7), 0.0f);
    EXPECT_EQ(g.parameter(12, 0), 1.0f);
    // An axis of zero length gives no colour.
    EXPECT_EQ(Gradient::makeLinear(allocator, 3, 3, 3, 3).parameter(3, 3), -1.0f);

    // A transform maps pixel space into gradient space first.
    g.transform = {2, 0, 0, 1, 0, 0};
    // Pixel 2 has its centre at 2.5, which the transform maps to x = 5, giving 5/10 = 0.5.
    EXPECT_FLOAT_EQ(g.parameter(2, 0), 0.5f);
}

TEST(GradientTest, RadialParameterCases) {
    TestingAllocator allocator;
    EXPECT_EQ(Gradient::makeRadial(allocator, 0, 0, 0, 5, 5, 0).parameter(1, 1), -1.0f);
    // Concentric circles r0 0, r1 10: t is the distance over 10.
    Gradient concentric = Gradient::makeRadial(allocator, 0.5, 0.5, 0, 0.5, 0.5, 10);
    // The centre of pixel 5, (5.5, 0.5), lies 5 from the centre, giving 5/10; pixel 40 lies past
    // the outer circle and clamps to 1.
    EXPECT_FLOAT_EQ(concentric.parameter(5, 0), 0.5f);
    EXPECT_EQ(concentric.parameter(40, 0), 1.0f);
    // a = 0 (cdx² = dr²): t = c / 2b.
    Gradient touching = Gradient::makeRadial(allocator, 0, 0.5, 0, 10, 0.5, 10);
    ASSERT_EQ(touching.radial.a, 0);
    // Pixel centre (5.5, 0.5): pdx 5.5, b = 55, c = 30.25 -> t = 0.275.
    EXPECT_FLOAT_EQ(touching.parameter(5, 0), 0.275f);
    // Behind the inner circle a cone would need a negative radius.
    Gradient cone = Gradient::makeRadial(allocator, 0.5, 0.5, 5, 10.5, 0.5, 1);
    // At pixel 40 the shrinking circle would need a negative radius to reach the point, so there
    // is no colour; pixel 5 still has one.
    EXPECT_EQ(cone.parameter(40, 0), -1.0f);
    EXPECT_GE(cone.parameter(5, 0), 0.0f);
}

TEST(GradientTest, ConicParameterGrowsClockwise) {
    TestingAllocator allocator;
    Gradient g = Gradient::makeConic(allocator, 0.5, 0.5, 0);
    EXPECT_FLOAT_EQ(g.parameter(0, 1), 0.25f);
    EXPECT_EQ(g.parameter(1, 0), 0.0f);
    // Pixel (-1, 0) is at offset (-1, 0), an angle of π, giving 0.5; pixel (0, -1) is at -π/2,
    // which wraps to 3π/2 and gives 0.75.
    EXPECT_FLOAT_EQ(g.parameter(-1, 0), 0.5f);
    EXPECT_FLOAT_EQ(g.parameter(0, -1), 0.75f);
    Gradient turned = Gradient::makeConic(allocator, 0.5, 0.5, M_PI / 2);
    // A start angle of π/2 moves the pixel that gave 0.25 above to 0.
    EXPECT_EQ(turned.parameter(0, 1), 0.0f);
}

TEST(GradientTest, FindStopsBisectsAndPads) {
    const FloatColor a = opaque(1, 0, 0), b = opaque(0, 1, 0), c = opaque(0, 0, 1), d = opaque(1, 1, 1);
    const ColorStop twoStops[] = {{a, 0.2f}, {b, 0.8f}};
    struct Case {
        float t;
        FloatColor c0, c1;
        float weight;
    };
    // With stops at 0.2 and 0.8: 0.1 / 0.2 = 0.5; (0.5 - 0.2) / 0.6 = 0.5; 0.9 - 0.8 = 0.1; and
    // 1.5 clamps to 1, giving 1 - 0.8 = 0.2.
    const Case cases[] = {
        {0.1f, a, a, 0.5f}, {0.5f, a, b, 0.5f}, {0.9f, b, b, 0.1f}, {1.5f, b, b, 0.2f},
    };
    for (const auto& k : cases) {
        const StopPair pair = Gradient::findStops(twoStops, k.t);
        // One channel tells a from b: a has c0 = 1 and b has c1 = 1.
        EXPECT_EQ(pair.color0.c0, k.c0.c0) << k.t;
        EXPECT_EQ(pair.color1.c1, k.c1.c1) << k.t;
        EXPECT_NEAR(pair.weight, k.weight, 1e-6) << k.t;
    }
    // A hard edge at 0.5: the search stops on the third-to-fourth segment.
    const ColorStop hard[] = {{a, 0}, {b, 0.5f}, {c, 0.5f}, {d, 1}};
    const StopPair edge = Gradient::findStops(hard, 0.5f);
    EXPECT_EQ(edge.color0.c2, 1.0f);  // c
    EXPECT_EQ(edge.color1.c0, 1.0f);  // d
    EXPECT_EQ(edge.weight, 0.0f);
    // No colour for negative t or no stops.
    EXPECT_EQ(Gradient::findStops(hard, -1).color0.alpha, 0);
    EXPECT_EQ(Gradient::findStops({}, 0.5f).color1.alpha, 0);
}

TEST(GradientTest, SampleSpanMixesAndClearsUnusedLanes) {
    TestingAllocator allocator;
    Gradient ramp = Gradient::makeLinear(allocator, 0, 0, 16, 0);
    ASSERT_TRUE(ramp.addStop(1, opaque(1, 1, 1)));
    ASSERT_TRUE(ramp.addStop(0, opaque(0, 0, 0)));  // added out of order: kept sorted
    ASSERT_EQ(ramp.stops[0].offset, 0);
    IntColorBatch out;
    // Offset 4 and count 5 sample pixels 4 to 8 at t = (4 + i + 0.5) / 16, which should land
    // within 1 of t·255.
    ramp.sampleSpan(out, 0, 0, 4, 5);
    for (int i = 0; i < 5; ++i) {
        const int expected = int(std::round((4 + i + 0.5) / 16.0 * 255));
        EXPECT_NEAR(out.planes[red][i], expected, 1) << i;
        EXPECT_EQ(out.planes[alpha][i], 255);
    }
    // Lanes from count up must be zero in all four planes.
    for (int i = 5; i < 16; ++i)
        for (int p = 0; p < 4; ++p) EXPECT_EQ(out.planes[p][i], 0);

    Gradient single = Gradient::makeConic(allocator, 0, 0, 0);
    ASSERT_TRUE(single.addStop(0.3f, {0, 1, 0, 0.5f, ColorSpace::linear_rgb}));
    // With one stop at 0.3, any t gives that stop's colour on both sides of the pair, so every
    // lane is the same whatever the weight.
    single.sampleSpan(out, -8, -8, 0, 16);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(out.planes[green][i], 128);  // q(1)·q(0.5)/255 = 255·128/255
        EXPECT_EQ(out.planes[alpha][i], 128);
    }

    const Gradient none = Gradient::makeLinear(allocator, 0, 0, 1, 0);
    none.sampleSpan(out, 0, 0, 0, 16);
    // With no stops every lane is transparent.
    EXPECT_EQ(out.planes[alpha][0], 0);
}

TEST(GradientTest, AddStopReportsOutOfMemory) {
    // Allocation 1 fails, so the first addStop reports OutOfMemory and adds no stop, and the
    // second addStop gets its memory.
    TestingAllocator failing(1);
    {
        Gradient g = Gradient::makeLinear(failing, 0, 0, 1, 0);
        auto added = g.addStop(0.5f, opaque(1, 1, 1));
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error(), Error::OutOfMemory);
        EXPECT_EQ(g.stops.length(), 0u);
        // The next stop gets memory; the gradient frees it when it goes.
        ASSERT_TRUE(g.addStop(0.5f, opaque(1, 1, 1)));
        EXPECT_EQ(failing.liveBlocks(), 1u);
    }
    EXPECT_EQ(failing.liveBlocks(), 0u);
    EXPECT_EQ(failing.mismatches(), 0);
}

}  // namespace
}  // namespace vessa::raster
