/*
 * Checks both threshold functions and Dither sampling. The ordered values must form one Bayer
 * permutation per 8 × 8 tile and wrap with the coordinates. The blue-noise table must hold each
 * rank once, with even blocks and wide neighbour differences. The tests also check that scaled
 * noise stays under half a step and that each source kind and the none type deliver the expected
 * lanes.
 */
#include "raster/dither.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "raster/blue_noise_table.h"
#include "raster/testing_allocator.h"

namespace vessa::raster {
namespace {

// Builds a Dither over a single pixel source, narrowing the depth to its 8-bit field.
Dither pixelDither(Pixel p, DitherType type, int depth) {
    Dither d;
    d.source.kind = DitherSource::Kind::pixel;
    d.source.pixel = p;
    d.type = type;
    d.depth = std::uint8_t(depth);
    return d;
}

TEST(DitherTest, OrderedThresholdsFollowTheBayerMatrix) {
    struct Case {
        int x, y, v;
    };
    // Each expected index v maps to (v − 31.5) / 64. The cases (8, 8), (−8, 0) and (9, 0) check
    // the period of 8, including at negative coordinates.
    const Case cases[] = {{0, 0, 0}, {1, 0, 48}, {0, 1, 32}, {1, 1, 16}, {2, 0, 12}, {8, 8, 0},
                          {-8, 0, 0}, {9, 0, 48}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(orderedNoise(c.x, c.y), (c.v - 31.5f) / 64.0f) << c.x << "," << c.y;
    // The 64 values of one 8 x 8 tile are 0..63 once each.
    std::vector<int> seen;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) seen.push_back(int(std::lround(orderedNoise(x, y) * 64 + 31.5f)));
    std::sort(seen.begin(), seen.end());
    for (int i = 0; i < 64; ++i) EXPECT_EQ(seen[i], i);
}

TEST(DitherTest, BlueNoiseTableIsARankMatrixWithEvenBlocks) {
    std::vector<int> count(4096);
    // A count of one in each of the 4096 slots means the table is a permutation of 0..4095.
    for (int i = 0; i < 4096; ++i) ++count[kBlueNoiseTable[i]];
    EXPECT_TRUE(std::all_of(count.begin(), count.end(), [](int c) { return c == 1; }));

    // Averages of the 8 x 8 blocks stay close to the mean 2047.5.
    for (int bx = 0; bx < 8; ++bx)
        for (int by = 0; by < 8; ++by) {
            double sum = 0;
            for (int x = 0; x < 8; ++x)
                for (int y = 0; y < 8; ++y) sum += kBlueNoiseTable[(bx * 8 + x) * 64 + by * 8 + y];
            EXPECT_NEAR(sum / 64, 2047.5, 200) << bx << "," << by;
        }
    // Neighbours differ more than in a random arrangement (mean 4096/3).
    double diff = 0;
    for (int x = 0; x < 64; ++x)
        for (int y = 0; y < 64; ++y)
            diff += std::abs(kBlueNoiseTable[x * 64 + y] - kBlueNoiseTable[x * 64 + (y + 1) % 64]);
    EXPECT_GT(diff / 4096, 4096.0 / 3 * 1.1);
    // Indexing wraps on the low six bits.
    EXPECT_EQ(blueNoise(64, 5), blueNoise(0, 5));
    // −1 & 63 is 63, so negative coordinates wrap the same way as positive ones.
    EXPECT_EQ(blueNoise(-1, 5), blueNoise(63, 5));
    EXPECT_EQ(blueNoise(3, -64), blueNoise(3, 0));
}

TEST(DitherTest, NoiseIsUnderHalfAStepAtDepthEight) {
    for (DitherType type : {DitherType::ordered, DitherType::blue_noise}) {
        // An opaque pixel with every channel 0x80. At depth 8, any threshold times 1/255 stays
        // below 0.5/255.
        const Dither d = pixelDither({0xFF808080, PixelFormat::rgba32}, type, 8);
        for (int y = 0; y < 64; y += 7) {
            ColorBatch out = d.sampleBlock(0, y);
            for (int i = 0; i < 16; ++i) {
                EXPECT_LT(std::fabs(out.planes[0][i] - 128.0f / 255.0f), 0.5f / 255.0f);
                EXPECT_GT(out.planes[3][i], 1.0f - 0.5f / 255.0f);  // positive noise clamps at 1
                EXPECT_LE(out.planes[3][i], 1.0f);
            }
        }
    }
}

TEST(DitherTest, DepthOneSpreadsMidGreyAcrossTheRange) {
    Dither d;
    d.source.kind = DitherSource::Kind::color_value;
    d.source.color = {ColorValue::Tag::rgb, {0.5f, 0.5f, 0.5f, 0}, {}};
    d.type = DitherType::ordered;
    d.depth = 1;
    float lo = 1, hi = 0;
    for (int y = 0; y < 8; ++y) {
        ColorBatch out = d.sampleBlock(0, y);
        // Eight rows of 16 lanes cover two full Bayer tiles, so indices 0 and 63 both appear. With
        // a step of 1 they give 0.5 ∓ 0.4921875.
        for (int i = 0; i < 16; ++i) lo = std::min(lo, out.planes[1][i]), hi = std::max(hi, out.planes[1][i]);
    }
    EXPECT_NEAR(lo, 0.0078125f, 1e-6);
    EXPECT_NEAR(hi, 0.9921875f, 1e-6);
}

TEST(DitherTest, SourcesAndTheNoneType) {
    // A premultiplied pixel becomes straight colour.
    ColorBatch out;
    // A pixel source ignores count 3 and fills all 16 lanes, so lane 15 can be checked.
    pixelDither({0x80400080, PixelFormat::rgba32}, DitherType::none, 8).sampleSpan(out, 0, 0, 3);
    EXPECT_FLOAT_EQ(out.planes[0][15], 1.0f);   // 0x80·255/0x80
    EXPECT_FLOAT_EQ(out.planes[2][15], 127.0f / 255.0f);  // ⌊0x40·255/0x80⌋
    EXPECT_FLOAT_EQ(out.planes[3][15], 128.0f / 255.0f);

    // A transparent source still receives noise in the positive lanes.
    pixelDither({0, PixelFormat::rgba32}, DitherType::ordered, 8).sampleSpan(out, 0, 0, 16);
    EXPECT_EQ(out.planes[3][0], 0.0f);  // v = 0: negative noise, clamped
    EXPECT_GT(out.planes[3][1], 0.0f);  // v = 48
    EXPECT_GT(out.planes[0][1], 0.0f);

    // none delivers a float colour exactly, out-of-range values included.
    Dither raw;
    raw.source.kind = DitherSource::Kind::color_value;
    raw.source.color.tag = ColorValue::Tag::float_color;
    raw.source.color.color = {1.5f, -0.25f, 0.5f, 1, ColorSpace::linear_rgb};
    // The type defaults to none, so sampleSpan returns before any clamp.
    raw.sampleSpan(out, 0, 0, 16);
    EXPECT_EQ(out.planes[0][7], 1.5f);
    EXPECT_EQ(out.planes[1][7], -0.25f);

    // A gradient fills lanes below count; the rest hold only clamped noise.
    TestingAllocator allocator;
    Gradient g = Gradient::makeLinear(allocator, 0, 0, 100, 0);
    ASSERT_TRUE(g.addStop(0, {1, 1, 1, 1, ColorSpace::linear_rgb}));
    Dither grad;
    grad.source.kind = DitherSource::Kind::gradient;
    grad.source.gradient = &g;
    grad.type = DitherType::ordered;
    grad.depth = 8;
    // Only five lanes get gradient colour, but noise is still added to all 16.
    grad.sampleSpan(out, 0, 0, 5);
    for (int i = 0; i < 5; ++i) EXPECT_GT(out.planes[3][i], 0.99f);
    for (int i = 5; i < 16; ++i) EXPECT_LE(out.planes[3][i], 0.5f / 255.0f);
}

}  // namespace
}  // namespace vessa::raster
