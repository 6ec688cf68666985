/*
 * Unit tests for the colour code. They cover clamping and hue wrapping of client colours,
 * conversions between linear RGB, sRGB and HSL, premultiplied mixing including the fully
 * transparent case, the four hue methods, and 8-bit rounding. mixOne fills all 16 lanes with one
 * pair, so every mix also checks that the lanes agree.
 */
#include "raster/color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vessa::raster {
namespace {

FloatColor linear(float r, float g, float b, float a = 1) {
    return {r, g, b, a, ColorSpace::linear_rgb};
}

// Mixes one pair in lane 0 (the other lanes copy it, so all lanes must agree).
ColorBatch mixOne(ColorSpace space, HueMethod hue, FloatColor from, FloatColor to, float w) {
    FloatColor f[16], t[16];
    float weights[16];
    for (int i = 0; i < 16; ++i) f[i] = from, t[i] = to, weights[i] = w;
    ColorBatch out = interpolateColors(std::uint8_t(space), std::uint8_t(hue), f, t, weights);
    for (int i = 1; i < 16; ++i)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(out.planes[c][i], out.planes[c][0]);
    return out;
}

TEST(ColorTest, ColorValuesClampAndNormalise) {
    struct Case {
        ColorValue value;
        FloatColor expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    using Tag = ColorValue::Tag;
    // A NaN channel becomes 1 because fmin prefers the number. A hue of 360 stays 360, while 720
    // and −720 wrap to 0.
    const Case cases[] = {
        {{Tag::rgb, {1.5f, -0.2f, 0.5f, 0}, {}}, {1, 0, 0.5f, 1, ColorSpace::linear_rgb}},
        {{Tag::rgba, {nan, 0.25f, 0.5f, 2}, {}}, {1, 0.25f, 0.5f, 1, ColorSpace::linear_rgb}},
        {{Tag::srgba, {0.1f, 0.2f, 0.3f, -1}, {}}, {0.1f, 0.2f, 0.3f, 0, ColorSpace::srgb}},
        {{Tag::hsl, {-90, 0.5f, 2}, {}}, {270, 0.5f, 1, 1, ColorSpace::hsl}},
        {{Tag::hsl, {360, 0, 0}, {}}, {360, 0, 0, 1, ColorSpace::hsl}},
        {{Tag::hsla, {720, 0, 0, 0.5f}, {}}, {0, 0, 0, 0.5f, ColorSpace::hsl}},
        {{Tag::hsl, {-720, 0, 0}, {}}, {0, 0, 0, 1, ColorSpace::hsl}},
    };
    for (const auto& c : cases) {
        const FloatColor got = c.value.toFloatColor();
        EXPECT_FLOAT_EQ(got.c0, c.expected.c0);
        EXPECT_FLOAT_EQ(got.c1, c.expected.c1);
        EXPECT_FLOAT_EQ(got.c2, c.expected.c2);
        EXPECT_FLOAT_EQ(got.alpha, c.expected.alpha);
        EXPECT_EQ(got.space, c.expected.space);
    }
    // A float_color passes through unclamped.
    ColorValue raw{Tag::float_color, {}, {2, -1, 0.5f, 3, ColorSpace::srgb}};
    EXPECT_EQ(raw.toFloatColor().c0, 2);
    EXPECT_EQ(raw.toFloatColor().c1, -1);
}

TEST(ColorTest, ConvertsBetweenSpaces) {
    struct Case {
        FloatColor in;
        FloatColor linear;
    };
    // A hue of −120 wraps to 240 and so gives blue.
    const Case hslCases[] = {
        {{0, 1, 0.5f, 1, ColorSpace::hsl}, linear(1, 0, 0)},
        {{120, 1, 0.5f, 1, ColorSpace::hsl}, linear(0, 1, 0)},
        {{240, 1, 0.5f, 0.25f, ColorSpace::hsl}, linear(0, 0, 1, 0.25f)},
        {{-120, 1, 0.5f, 1, ColorSpace::hsl}, linear(0, 0, 1)},
        {{0.5f, 0.5f, 0.5f, 1, ColorSpace::srgb},
         linear(std::pow(0.5f, 2.2f), std::pow(0.5f, 2.2f), std::pow(0.5f, 2.2f))},
    };
    for (const auto& c : hslCases) {
        const FloatColor got = c.in.toLinear();
        EXPECT_NEAR(got.c0, c.linear.c0, 1e-6);
        EXPECT_NEAR(got.c1, c.linear.c1, 1e-6);
        EXPECT_NEAR(got.c2, c.linear.c2, 1e-6);
        EXPECT_EQ(got.alpha, c.linear.alpha);
        EXPECT_EQ(got.space, ColorSpace::linear_rgb);
    }
    // Grey has no spread between max and min, so its hue and saturation are 0.
    const FloatColor grey = linear(0.5f, 0.5f, 0.5f).toHsl();
    EXPECT_EQ(grey.c0, 0);
    EXPECT_EQ(grey.c1, 0);
    EXPECT_EQ(grey.c2, 0.5f);
    const FloatColor magenta = linear(1, 0, 1).toHsl();
    EXPECT_FLOAT_EQ(magenta.c0, 300);
    // 0.2176376 is close to 0.5 raised to 2.2, so encoding brings it back near 0.5, and 1 stays
    // exactly 1.
    const FloatColor encoded = linear(0.2176376f, 1, 0).toSrgb();
    EXPECT_NEAR(encoded.c0, 0.5f, 1e-5);
    EXPECT_EQ(encoded.c1, 1);
    // Round trip through HSL.
    const FloatColor back = linear(0.2f, 0.6f, 0.4f, 0.5f).toHsl().toLinear();
    EXPECT_NEAR(back.c0, 0.2f, 1e-6);
    EXPECT_NEAR(back.c1, 0.6f, 1e-6);
    EXPECT_NEAR(back.c2, 0.4f, 1e-6);
}

TEST(ColorTest, MixesPremultiplied) {
    // Red with transparent black keeps its red at half alpha.
    ColorBatch mix = mixOne(ColorSpace::linear_rgb, HueMethod::shorter, linear(1, 0, 0, 1),
                            linear(0, 0, 0, 0), 0.5f);
    // Alpha mixes to 0.5, and premultiplied red 0.5 divided by that alpha gives 1.
    EXPECT_EQ(mix.planes[3][0], 0.5f);
    EXPECT_EQ(mix.planes[0][0], 1.0f);

    FloatColor f[16], t[16];
    float w[16];
    for (int i = 0; i < 16; ++i) f[i] = linear(1, 0, 0, 1), t[i] = linear(0, 0, 0, 0), w[i] = 0.5f;
    IntColorBatch q = interpolateColorsInt(0, 0, f, t, w);
    // q(0.5) = 128, and red becomes 255·128/255 = 128.
    EXPECT_EQ(q.planes[alpha][0], 128);
    EXPECT_EQ(q.planes[red][0], 128);
    EXPECT_EQ(q.planes[green][0], 0);

    // Black and white in srgb meet at 0.5 encoded, 0.2176 linear: 55.
    for (int i = 0; i < 16; ++i) f[i] = linear(0, 0, 0), t[i] = linear(1, 1, 1);
    q = interpolateColorsInt(1, 0, f, t, w);
    EXPECT_EQ(q.planes[red][5], 55);
    EXPECT_EQ(q.planes[blue][5], 55);
    EXPECT_EQ(q.planes[alpha][5], 255);

    // Two transparent colours give zeros, not NaN.
    mix = mixOne(ColorSpace::srgb, HueMethod::shorter, linear(1, 1, 1, 0), linear(0.5f, 1, 1, 0), 0.3f);
    // Both alphas are 0, so the mixed alpha is 0 and the zero branch is taken for every channel.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(mix.planes[c][0], 0) << c;

    // Equal colours stay themselves at every weight.
    for (float weight : {0.0f, 0.3f, 1.0f}) {
        for (ColorSpace space : {ColorSpace::linear_rgb, ColorSpace::srgb}) {
            mix = mixOne(space, HueMethod::shorter, linear(0.25f, 0.5f, 0.75f, 0.5f),
                         linear(0.25f, 0.5f, 0.75f, 0.5f), weight);
            EXPECT_NEAR(mix.planes[0][0], 0.25f, 1e-6);
            EXPECT_NEAR(mix.planes[1][0], 0.5f, 1e-6);
            EXPECT_NEAR(mix.planes[2][0], 0.75f, 1e-6);
            EXPECT_EQ(mix.planes[3][0], 0.5f);
        }
    }
}

TEST(ColorTest, HueMethodsPickTheirWayRoundTheCircle) {
    auto hsl = [](float h) { return FloatColor{h, 1, 0.5f, 1, ColorSpace::hsl}; };
    struct HueCase {
        HueMethod method;
        float h0, h1, w, hue;
    };
    // Longer from 120 to 120 has d 0 and goes a full turn: 120 + 0.25·360 = 210. Longer from 10 to
    // 100 moves −270 and reaches −125 at weight 0.5, which is 235. Increasing from 300 to 60 moves
    // +120 and lands on 0.
    const HueCase hues[] = {
        {HueMethod::shorter, 0, 240, 0.5f, 300}, {HueMethod::longer, 0, 240, 0.5f, 120},
        {HueMethod::increasing, 300, 60, 0.5f, 0}, {HueMethod::decreasing, 60, 300, 0.5f, 0},
        {HueMethod::increasing, 60, 300, 0.5f, 180}, {HueMethod::decreasing, 300, 60, 0.5f, 180},
        {HueMethod::longer, 120, 120, 0.25f, 210},   {HueMethod::longer, 10, 100, 0.5f, 235},
        {HueMethod::shorter, 350, 10, 0.5f, 0},      {HueMethod::shorter, 10, 350, 0.25f, 5},
    };
    for (const auto& c : hues) {
        SCOPED_TRACE(::testing::Message() << int(c.method) << " " << c.h0 << "->" << c.h1);
        ColorBatch mix = mixOne(ColorSpace::hsl, c.method, hsl(c.h0), hsl(c.h1), c.w);
        // Expected hues go through toLinear because the mix returns linear RGB.
        const FloatColor expected = FloatColor{c.hue, 1, 0.5f, 1, ColorSpace::hsl}.toLinear();
        EXPECT_NEAR(mix.planes[0][0], expected.c0, 1e-5);
        EXPECT_NEAR(mix.planes[1][0], expected.c1, 1e-5);
        EXPECT_NEAR(mix.planes[2][0], expected.c2, 1e-5);
    }
}

TEST(ColorTest, QuantisesHalvesAwayFromZero) {
    EXPECT_EQ(quantize255(0.5f), 128);
    EXPECT_EQ(quantize255(-0.1f), 0);
    EXPECT_EQ(quantize255(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(quantize255(1.5f), 255);
    EXPECT_EQ(quantize255(1.0f), 255);
    // Rounding absorbs any float error in 2/255·255.
    EXPECT_EQ(quantize255(2.0f / 255.0f), 2);
}

}  // namespace
}  // namespace vessa::raster
