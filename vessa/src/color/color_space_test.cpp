/*
 * Checks the sRGB transfer pair in double and float against fixed points, including one on the
 * linear segment. It also checks that encoding a decoded value returns each of the 256 8-bit
 * steps.
 */
#include "color/color_space.h"

#include <gtest/gtest.h>

namespace vessa {
namespace {

TEST(ColorSpace, TransferFunctionMatchesTheSrgbCurveAndInvertsItself) {
    const struct {
        double encoded;
        double linear;
    } cases[] = {
        {0.0, 0.0},
        {0.04, 0.04 / 12.92},  // on the straight segment near black
        {0.5, 0.21404114048223255},
        {1.0, 1.0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(srgbToLinear(c.encoded), c.linear, 1e-12) << c.encoded;
        // The inverse is checked with a looser tolerance than the forward curve.
        EXPECT_NEAR(linearToSrgb(c.linear), c.encoded, 1e-9) << c.encoded;
        EXPECT_NEAR(srgbToLinear(static_cast<float>(c.encoded)), static_cast<float>(c.linear), 1e-6f) << c.encoded;
    }
    for (int step = 0; step <= 255; ++step) {
        const double encoded = step / 255.0;
        EXPECT_NEAR(linearToSrgb(srgbToLinear(encoded)), encoded, 1e-12) << step;
    }
}

}  // namespace
}  // namespace vessa
