/*
 * Tests both composite paths through their public entry points. It checks fixed single-pixel
 * vectors with hand-worked expected values, zero-alpha and opaque edge cases for the precise-only
 * blends, and a sweep holding the integer path to the f32 path within a rounding margin. It also
 * checks lane independence and the operator classification counts. intOne and preciseOne copy one
 * pixel pair into all 16 lanes and read back lane 0, so each case exercises the full vector width.
 */
#include "raster/composite_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vessa::raster {
namespace {

using Op = CompositeOperator;

struct Px {
    int c, a;  // one colour value (all three planes) and alpha
};

// Composites one pixel pair in every lane and returns lane 0 (red) and alpha.
Px intOne(Op op, Px s, Px d) {
    // Every colour plane receives the same value, so reading only red is enough.
    IntColorBatch src, dst, out;
    for (int i = 0; i < 16; ++i) {
        for (int c = 0; c < 3; ++c) src.planes[c][i] = s.c, dst.planes[c][i] = d.c;
        src.planes[alpha][i] = s.a, dst.planes[alpha][i] = d.a;
    }
    compositeInt(out, dst, src, op);
    return {out.planes[red][0], out.planes[alpha][0]};
}

struct FPx {
    float c, a;
};

// f32 twin of intOne; planes 0 and 3 are read back as colour and alpha.
FPx preciseOne(Op op, FPx s, FPx d) {
    ColorBatch src, dst, out;
    for (int i = 0; i < 16; ++i) {
        for (int c = 0; c < 3; ++c) src.planes[c][i] = s.c, dst.planes[c][i] = d.c;
        src.planes[3][i] = s.a, dst.planes[3][i] = d.a;
    }
    compositePrecise(out, dst, src, op);
    return {out.planes[0][0], out.planes[3][0]};
}

TEST(CompositeKernelsTest, IntegerVectors) {
    struct Case {
        Op op;
        Px s, d, expected;
    };
    // src_over with Sa=255 returns the source exactly, and with Sa=0 leaves the destination
    // unchanged; clear gives transparent black.
    const Case cases[] = {
        {Op::src_over, {3, 18}, {32, 200}, {32, 204}},
        {Op::src_over, {100, 255}, {7, 90}, {100, 255}},
        {Op::src_over, {0, 0}, {7, 90}, {7, 90}},
        {Op::plus, {200, 200}, {100, 100}, {255, 255}},
        {Op::exclusion, {18, 61}, {55, 172}, {65, 61 + 172 - 61 * 172 / 255}},
        {Op::clear, {10, 20}, {30, 40}, {0, 0}},
        {Op::dst_in, {0, 128}, {255, 255}, {128, 128}},
        // overlay at 2·Dc = Da takes the first formula:
        // ⌊20·155/255⌋ + ⌊50·(255−40)/255⌋ + ⌊2·20·50/255⌋ = 12 + 42 + 7
        {Op::overlay, {20, 40}, {50, 100}, {61, 40 + 100 - 4000 / 255}},
        // hard_light at 2·Sc = Sa likewise: ⌊20·155/255⌋ + ⌊50·215/255⌋ + ⌊2000/255⌋
        {Op::hard_light, {20, 40}, {50, 100}, {12 + 42 + 7, 125}},
        {Op::difference, {40, 100}, {60, 120}, {40 + 60 - 2 * 18, 100 + 120 - 47}},
    };
    for (const auto& c : cases) {
        const Px got = intOne(c.op, c.s, c.d);
        EXPECT_EQ(got.c, c.expected.c) << "op " << int(c.op);
        EXPECT_EQ(got.a, c.expected.a) << "op " << int(c.op);
    }
    // Operators that isPreciseOnly names give 0 colour and 0 alpha on the integer path, even for
    // non-trivial inputs.
    for (Op op : {Op::color_dodge, Op::color_burn, Op::soft_light, Op::hue, Op::saturation, Op::color,
                  Op::luminosity}) {
        const Px got = intOne(op, {100, 200}, {50, 150});
        EXPECT_EQ(got.c, 0);
        EXPECT_EQ(got.a, 0);
    }
}

TEST(CompositeKernelsTest, PreciseVectors) {
    struct Case {
        Op op;
        FPx s, d, expected;
    };
    // color_burn with Dc = Da takes the Cb = 1 branch. Luminosity of a black source over white
    // yields 0, and white over black yields 1. color_dodge here has B = 1, so 0 + 0.25 + 0.5 =
    // 0.75.
    const Case cases[] = {
        {Op::color_burn, {0, 0.5f}, {1, 1}, {1.0f, 1}},
        {Op::color_burn, {0, 0.5f}, {0.5f, 1}, {0.25f, 1}},
        {Op::plus, {0.75f, 0.75f}, {0.5f, 0.5f}, {1, 1}},
        {Op::luminosity, {0, 1}, {1, 1}, {0, 1}},
        {Op::luminosity, {1, 1}, {0, 1}, {1, 1}},
        {Op::src_over, {0.25f, 0.5f}, {1, 1}, {0.75f, 1}},
        {Op::color_dodge, {0.25f, 0.5f}, {0.5f, 1}, {0.25f * 0 + 0.5f * 0.5f + 0.5f * 1.0f, 1}},
    };
    for (const auto& c : cases) {
        const FPx got = preciseOne(c.op, c.s, c.d);
        EXPECT_NEAR(got.c, c.expected.c, 1e-6) << "op " << int(c.op);
        EXPECT_NEAR(got.a, c.expected.a, 1e-6) << "op " << int(c.op);
    }
}

// Exercises the guarded divisions in dodge, burn, soft light and the non-separable path: a zero
// alpha on either side must reduce the result to the other side alone.
TEST(CompositeKernelsTest, BlendsAtZeroAlphaStayFinite) {
    for (Op op : {Op::color_dodge, Op::color_burn, Op::soft_light, Op::hue, Op::saturation, Op::color,
                  Op::luminosity}) {
        SCOPED_TRACE(int(op));
        // Da = 0: the source comes through.
        FPx got = preciseOne(op, {0.3f, 0.6f}, {0, 0});
        EXPECT_NEAR(got.c, 0.3f, 1e-6);
        EXPECT_NEAR(got.a, 0.6f, 1e-6);
        // Sa = 0: the destination stays.
        got = preciseOne(op, {0, 0}, {0.2f, 0.9f});
        EXPECT_NEAR(got.c, 0.2f, 1e-6);
        EXPECT_NEAR(got.a, 0.9f, 1e-6);
        got = preciseOne(op, {0, 0}, {0, 0});
        EXPECT_EQ(got.c, 0);
        EXPECT_EQ(got.a, 0);
        // Opaque extremes never produce NaN or infinity either.
        for (float sc : {0.0f, 1.0f})
            for (float dc : {0.0f, 1.0f}) {
                got = preciseOne(op, {sc, 1}, {dc, 1});
                EXPECT_TRUE(std::isfinite(got.c));
            }
    }
}

// Every operator the integer path computes, over a sweep of premultiplied
// inputs: the result is in range and within the rounding of its floored
// terms of the same operator computed in f32.
TEST(CompositeKernelsTest, IntegerPathAgreesWithPrecisePath) {
    // 8 alphas × 4 colours gives 32 premultiplied values (colour ≤ alpha) and 1024 ordered pairs,
    // which is exactly 64 batches of 16.
    std::vector<Px> values;
    for (int a : {0, 1, 17, 64, 128, 200, 254, 255})
        for (int c : {0, a / 3, a / 2, a}) values.push_back({c, a});
    std::vector<std::pair<Px, Px>> pairs;
    for (const Px& s : values)
        for (const Px& d : values) pairs.push_back({s, d});

    // Covers the 28 enumerated operators, skipping the seven the integer path does not compute.
    for (int opBits = 0; opBits < 28; ++opBits) {
        const Op op = Op(opBits);
        if (isPreciseOnly(op)) continue;
        SCOPED_TRACE(opBits);
        for (std::size_t start = 0; start < pairs.size(); start += 16) {
            // Zero-initialized, so any lanes past the last pair would composite transparent black
            // in both paths.
            IntColorBatch si{}, di{}, ri;
            ColorBatch sf{}, df{}, rf;
            for (int i = 0; i < 16 && start + i < pairs.size(); ++i) {
                const auto& [s, d] = pairs[start + i];
                // Different colours per plane so a plane mix-up shows.
                const int sColours[3] = {s.c, s.a - s.c, s.a / 4};
                const int dColours[3] = {d.c, d.a / 2, d.a - d.c};
                for (int c = 0; c < 3; ++c) {
                    si.planes[c][i] = sColours[c], di.planes[c][i] = dColours[c];
                    sf.planes[c][i] = sColours[c] / 255.0f, df.planes[c][i] = dColours[c] / 255.0f;
                }
                si.planes[alpha][i] = s.a, di.planes[alpha][i] = d.a;
                sf.planes[3][i] = s.a / 255.0f, df.planes[3][i] = d.a / 255.0f;
            }
            compositeInt(ri, di, si, op);
            compositePrecise(rf, df, sf, op);
            for (int i = 0; i < 16 && start + i < pairs.size(); ++i) {
                for (int c = 0; c < 4; ++c) {
                    const int got = ri.planes[c][i];
                    // Checked first so that a lane whose unsigned result wrapped past 8 bits fails
                    // with its lane and plane reported.
                    ASSERT_LE(got, 255) << "lane " << i << " plane " << c;
                    const double exact = rf.planes[c][i] * 255.0;
                    // Each floored term loses less than 1.
                    EXPECT_LE(got, exact + 6.01) << "lane " << i << " plane " << c;
                    EXPECT_GE(got, exact - 6.01) << "lane " << i << " plane " << c;
                }
            }
        }
    }
}

// Composites 16 different pixels together with overlay, then each pixel broadcast alone, and
// requires lane i of the joint result to equal lane 0 of the solo result.
TEST(CompositeKernelsTest, LanesDoNotInfluenceEachOther) {
    IntColorBatch s, d, together, alone;
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 4; ++c) s.planes[c][i] = (i * 37 + c * 11) % 128, d.planes[c][i] = (i * 53 + c) % 200;
    // Overwrites the alpha plane filled above. The colours stay below 128 and 200, so every lane
    // is a valid premultiplied pixel.
    for (int i = 0; i < 16; ++i) s.planes[alpha][i] = 128 + i, d.planes[alpha][i] = 200 + i;
    compositeInt(together, d, s, Op::overlay);
    for (int lane = 0; lane < 16; ++lane) {
        IntColorBatch s1, d1;
        for (int i = 0; i < 16; ++i)
            for (int c = 0; c < 4; ++c) s1.planes[c][i] = s.planes[c][lane], d1.planes[c][i] = d.planes[c][lane];
        compositeInt(alone, d1, s1, Op::overlay);
        for (int c = 0; c < 4; ++c) EXPECT_EQ(together.planes[c][lane], alone.planes[c][0]);
    }
}

// Pins the two classifications at 7 and 4 of the 28 operators, and confirms that operatorFromBits
// ignores bit 5 (value 32).
TEST(CompositeKernelsTest, OperatorClasses) {
    int preciseOnly = 0, unbounded = 0;
    for (int op = 0; op < 28; ++op) {
        preciseOnly += isPreciseOnly(Op(op));
        unbounded += isUnbounded(Op(op));
    }
    EXPECT_EQ(preciseOnly, 7);
    EXPECT_EQ(unbounded, 4);
    EXPECT_EQ(operatorFromBits(3 | 32), Op::src_over);
}

}  // namespace
}  // namespace vessa::raster
