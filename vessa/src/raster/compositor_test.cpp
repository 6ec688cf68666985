/*
 * Drives compositeSpan on small one-row surfaces and checks the stored pixels. The cases cover run
 * lengths around the block size, operation lists whose none operands chain results, the storage
 * rules of each format, operators that only the precise path supports, and dither, gradient and
 * stride operands. Each test builds its surface through FilledCanvas, composes operations with
 * operation, then reads pixels back through pixelAt or the raw bytes.
 */
#include "raster/compositor.h"

#include <gtest/gtest.h>

#include <vector>

#include "raster/pixel_surface.h"
#include "raster/testing_allocator.h"

namespace vessa::raster {
namespace {

using Op = CompositeOperator;

// Holds the allocator and the surface it backs. The allocator is declared first, so it is built
// before init uses it and destroyed after the surface; init's result is unwrapped with value()
// rather than checked.
struct FilledCanvas {
    TestingAllocator allocator;
    PixelSurface surface;
    FilledCanvas(Pixel initial, int w, int h = 1) { surface = PixelSurface::init(allocator, initial, w, h).value(); }
};

CompositeOperation operation(CompositeParam dst, CompositeParam src, Op op) { return {dst, src, op}; }

TEST(CompositorTest, RunLengthsAroundTheBlockSize) {
    // n covers an empty run, a single pixel, lengths just under, at and over 16, and one over 32,
    // so both partial and whole blocks are hit; the run starts at x = 3, and 3 + 33 stays inside
    // the 60-pixel row.
    for (std::uint64_t n : {0u, 1u, 15u, 16u, 17u, 33u}) {
        SCOPED_TRACE(n);
        FilledCanvas canvas({0x11111111, PixelFormat::rgba32}, 60);
        const auto op = operation(CompositeParam::none(), CompositeParam::ofPixel({0xFF0000FF, PixelFormat::rgba32}),
                                  Op::src);
        compositeSpan(canvas.surface.stride(3, 0, n), &op, 1, false);
        for (int x = 0; x < 60; ++x) {
            // Every pixel outside [3, 3 + n) must keep the fill, so a store past either end of the
            // run shows up here.
            const bool inside = x >= 3 && std::uint64_t(x) < 3 + n;
            EXPECT_EQ(canvas.surface.pixelAt(x, 0), inside ? 0xFF0000FFu : 0x11111111u) << x;
        }
    }
}

TEST(CompositorTest, CoverageListScalesThePaintThenComposites) {
    FilledCanvas canvas({0xFFFFFFFF, PixelFormat::rgba32}, 20);
    // The first op scales the paint by coverage 128, so 0xC8 · 128 / 255 ≈ 100. The second op's
    // none source takes that result and puts it over the white destination: a 100 channel gives
    // 100 + 255 · 155 / 255 = 255 and a zero channel gives 155 (0x9B), hence 0xFF9B9BFF.
    const CompositeOperation ops[] = {
        operation(CompositeParam::ofPixel({0xC80000C8, PixelFormat::rgba32}),
                  CompositeParam::ofPixel({128, PixelFormat::alpha8}), Op::dst_in),
        operation(CompositeParam::none(), CompositeParam::none(), Op::src_over),
    };
    compositeSpan(canvas.surface.stride(0, 0, 20), ops, 2, false);
    for (int x = 0; x < 20; ++x) EXPECT_EQ(canvas.surface.pixelAt(x, 0), 0xFF9B9BFFu) << x;
}

TEST(CompositorTest, NoneDestinationReadsThePixelsBeforeTheCall) {
    FilledCanvas canvas({0x40302010, PixelFormat::rgba32}, 18);
    // First result 1,2,3,4 in every lane; then plus onto the destination:
    // the untouched destination, not the first result.
    const CompositeOperation ops[] = {
        operation(CompositeParam::none(), CompositeParam::ofPixel({0x04030201, PixelFormat::rgba32}), Op::src),
        operation(CompositeParam::none(), CompositeParam::none(), Op::plus),
    };
    compositeSpan(canvas.surface.stride(0, 0, 18), ops, 2, false);
    // Adding 0x04030201 to 0x40302010 lane by lane gives 0x44332211; reading the first result as
    // the destination would have given 0x08060402 instead.
    for (int x = 0; x < 18; ++x) EXPECT_EQ(canvas.surface.pixelAt(x, 0), 0x44332211u) << x;
}

TEST(CompositorTest, StoresEachFormatByItsRules) {
    struct Case {
        PixelFormat format;
        std::uint32_t initial;
        Pixel paint;
        Op op;
        std::uint32_t stored;
    };
    // The top byte of both x formats stores as 0 whatever the initial value; bgrx32 reverses the
    // three colour bytes while rgbx32 keeps them. The packed alpha cases keep the top bits of the
    // 8-bit value (192 >> 6 = 3, 191 >> 6 = 2, 128 >> 7 = 1, 15 >> 4 = 0). The alpha8 case is
    // alpha 80 over 100: 80 + 100 − 8000 / 255 = 149 in integer arithmetic.
    const Case cases[] = {
        {PixelFormat::bgrx32, 0x00000000, {0x80402010, PixelFormat::rgba32}, Op::src, 0x00102040},
        {PixelFormat::rgbx32, 0xFF000000, {0x80402010, PixelFormat::rgba32}, Op::src, 0x00402010},
        // An x format reads back opaque: dst_in by it keeps the paint.
        {PixelFormat::bgra32, 0x00000000, {0x80402010, PixelFormat::rgba32}, Op::src, 0x80102040},
        {PixelFormat::alpha8, 100, {0x50000000, PixelFormat::rgba32}, Op::src_over, 80 + 100 - 80 * 100 / 255},
        {PixelFormat::alpha1, 1, {127, PixelFormat::alpha8}, Op::src, 0},
        {PixelFormat::alpha1, 0, {128, PixelFormat::alpha8}, Op::src, 1},
        {PixelFormat::alpha4, 0, {255, PixelFormat::alpha8}, Op::src, 15},
        {PixelFormat::alpha4, 7, {15, PixelFormat::alpha8}, Op::src, 0},
        {PixelFormat::alpha2, 0, {192, PixelFormat::alpha8}, Op::src, 3},
        {PixelFormat::alpha2, 0, {191, PixelFormat::alpha8}, Op::src, 2},
    };
    for (const auto& c : cases) {
        // Each case runs on both paths over 20 pixels, and pixels 0 and 19 are checked so that the
        // first and last pixels of the run agree.
        for (bool precise : {false, true}) {
            SCOPED_TRACE(::testing::Message() << int(c.format) << (precise ? " precise" : " int"));
            FilledCanvas canvas({c.initial, c.format}, 20);
            const auto op = operation(CompositeParam::none(), CompositeParam::ofPixel(c.paint), c.op);
            compositeSpan(canvas.surface.stride(0, 0, 20), &op, 1, precise);
            EXPECT_EQ(canvas.surface.pixelAt(0, 0), c.stored);
            EXPECT_EQ(canvas.surface.pixelAt(19, 0), c.stored);
        }
    }
    // Alpha of an x format reads as 255.
    FilledCanvas x({0x00FFFFFF, PixelFormat::bgrx32}, 4);
    // Copying a bgrx32 stride into alpha8 shows that its alpha reads as 255, even though the
    // stored top byte is 0.
    FilledCanvas out({0, PixelFormat::alpha8}, 4);
    const auto copyAlpha = operation(CompositeParam::none(), CompositeParam::ofStride(x.surface.stride(0, 0, 4)), Op::src);
    compositeSpan(out.surface.stride(0, 0, 4), &copyAlpha, 1, false);
    EXPECT_EQ(out.surface.pixelAt(2, 0), 255u);
}

TEST(CompositorTest, PreciseOnlyOperatorsNeedThePrecisePath) {
    // On the integer path each of these operators leaves the pixel at 0. The precise path, given
    // the same operands, stores an opaque pixel whose colour bytes are not all zero.
    for (Op op : {Op::color_dodge, Op::color_burn, Op::soft_light, Op::hue, Op::saturation, Op::color, Op::luminosity}) {
        SCOPED_TRACE(int(op));
        FilledCanvas intPath({0xFF808080, PixelFormat::rgba32}, 3);
        const auto composite = operation(CompositeParam::none(), CompositeParam::ofPixel({0xFF4080C0, PixelFormat::rgba32}), op);
        compositeSpan(intPath.surface.stride(0, 0, 3), &composite, 1, false);
        EXPECT_EQ(intPath.surface.pixelAt(1, 0), 0u);
        FilledCanvas precisePath({0xFF808080, PixelFormat::rgba32}, 3);
        compositeSpan(precisePath.surface.stride(0, 0, 3), &composite, 1, true);
        EXPECT_EQ(precisePath.surface.pixelAt(1, 0) >> 24, 255u);
        EXPECT_NE(precisePath.surface.pixelAt(1, 0) & 0xFFFFFF, 0u);
    }
}

TEST(CompositorTest, PreciseHalfStoresAsRoundedUp) {
    // A constant colour with alpha 0.5 gives 0.5 · 255 = 127.5, which must store as 128 on both
    // paths. Pixel 16 of the 17-pixel run is checked as well as pixel 0.
    Dither half;
    half.source.kind = DitherSource::Kind::color_value;
    half.source.color = {ColorValue::Tag::rgba, {1, 1, 1, 0.5f}, {}};
    for (bool precise : {false, true}) {
        FilledCanvas canvas({0, PixelFormat::alpha8}, 17);
        const auto op = operation(CompositeParam::none(), CompositeParam::ofDither(half, 0, 0), Op::src);
        compositeSpan(canvas.surface.stride(0, 0, 17), &op, 1, precise);
        EXPECT_EQ(canvas.surface.pixelAt(0, 0), 128u);
        EXPECT_EQ(canvas.surface.pixelAt(16, 0), 128u);
    }
}

TEST(CompositorTest, PackedRunsKeepTheRestOfTheirBytes) {
    // alpha2 packs four pixels per byte, with pixel 0 in the lowest two bits, and 0b01 marks each
    // untouched pixel. Storing 255 (3) into pixels 1..5 turns slots 1–3 of byte 0 and slots 0–1 of
    // byte 1 into 0b11, while pixel 0 and pixels 6–7 keep 0b01.
    FilledCanvas canvas({0, PixelFormat::alpha2}, 12);
    canvas.surface.bytes()[0] = 0b01'01'01'01;
    canvas.surface.bytes()[1] = 0b01'01'01'01;
    const auto op = operation(CompositeParam::none(), CompositeParam::ofPixel({255, PixelFormat::alpha8}), Op::src);
    compositeSpan(canvas.surface.stride(1, 0, 5), &op, 1, false);  // pixels 1..5
    EXPECT_EQ(canvas.surface.bytes()[0], 0b11'11'11'01);
    EXPECT_EQ(canvas.surface.bytes()[1], 0b01'01'11'11);
}

TEST(CompositorTest, GradientOperandsSampleEachPixel) {
    TestingAllocator allocator;
    // A cone that ends in a point: far behind it no circle has a positive radius.
    Gradient g = Gradient::makeRadial(allocator, 10.5, 0.5, 5, 20.5, 0.5, 1);
    // With a single stop, every point the gradient covers gets that colour, so pixel 10, whose
    // centre is the start circle's centre, reads opaque white.
    ASSERT_TRUE(g.addStop(0, {1, 1, 1, 1, ColorSpace::linear_rgb}));
    for (bool precise : {false, true}) {
        FilledCanvas canvas({0xFF00FF00, PixelFormat::rgba32}, 40);
        const auto op = operation(CompositeParam::none(), CompositeParam::ofGradient(&g, 0, 0), Op::src);
        compositeSpan(canvas.surface.stride(0, 0, 40), &op, 1, precise);
        EXPECT_EQ(canvas.surface.pixelAt(10, 0), 0xFFFFFFFFu);
        EXPECT_EQ(canvas.surface.pixelAt(39, 0), 0u);  // negative radius: transparent
    }
    // Per-pixel colours along a linear ramp, across a block boundary.
    Gradient ramp = Gradient::makeLinear(allocator, 0, 0, 32, 0);
    ASSERT_TRUE(ramp.addStop(0, {0, 0, 0, 1, ColorSpace::linear_rgb}));
    ASSERT_TRUE(ramp.addStop(1, {1, 0, 0, 1, ColorSpace::linear_rgb}));
    FilledCanvas canvas({0, PixelFormat::rgba32}, 32);
    const auto op = operation(CompositeParam::none(), CompositeParam::ofGradient(&ramp, 0, 0), Op::src);
    compositeSpan(canvas.surface.stride(0, 0, 32), &op, 1, false);
    // Pixel x is sampled at its centre x + 0.5, so its low byte should be within 1 of (x + 0.5) /
    // 32 · 255: about 4 at pixel 0 and 251 at pixel 31.
    for (int x = 0; x < 32; ++x) EXPECT_NEAR(int(canvas.surface.pixelAt(x, 0) & 0xFF), (x + 0.5) / 32 * 255, 1) << x;
}

TEST(CompositorTest, StrideOperandsActAsAMask) {
    FilledCanvas mask({0, PixelFormat::alpha8}, 20);
    // The mask bytes x · 13 run from 0 to 247, so none of them wraps.
    for (int x = 0; x < 20; ++x) mask.surface.bytes()[x] = std::uint8_t(x * 13);
    FilledCanvas canvas({0, PixelFormat::alpha8}, 20);
    // dst_in scales opaque 255 by the mask value, and src_over of that onto a zero destination
    // stores it unchanged, so each pixel should read back as x · 13.
    const CompositeOperation ops[] = {
        operation(CompositeParam::ofPixel({255, PixelFormat::alpha8}), CompositeParam::ofStride(mask.surface.stride(0, 0, 20)),
                  Op::dst_in),
        operation(CompositeParam::none(), CompositeParam::none(), Op::src_over),
    };
    compositeSpan(canvas.surface.stride(0, 0, 20), ops, 2, false);
    for (int x = 0; x < 20; ++x) EXPECT_EQ(canvas.surface.pixelAt(x, 0), std::uint32_t(x * 13)) << x;
}

}  // namespace
}  // namespace vessa::raster
