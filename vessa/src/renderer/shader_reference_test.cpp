// The CPU reference that the GPU's frames are checked against must itself be right.
#include "renderer/shader_reference.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace vessa::reference {
namespace {

// Pairs of encoded and linear values; 0.04045 is where the linear segment meets the curve, so it
// maps to 0.04045 / 12.92.
TEST(ColorReference, TransferFunctions) {
    struct Case {
        double encoded;
        double linear;
    };
    const Case cases[] = {
        {0.0, 0.0}, {0.04045, 0.04045 / 12.92}, {0.5, 0.214041140}, {1.0, 1.0}, {0.2, 0.033104767},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(linearize(c.encoded), c.linear, 1e-8) << c.encoded;
        EXPECT_NEAR(unlinearize(c.linear), c.encoded, 1e-6) << c.linear;
    }
    // The linear segment below the threshold of the inverse.
    EXPECT_DOUBLE_EQ(unlinearize(0.003), 0.003 * 12.92);
}

TEST(ColorReference, ContrastRatios) {
    const Rgba white{1, 1, 1, 1};
    const Rgba black{0, 0, 0, 1};
    // (1 + 0.05) / (0 + 0.05) = 21, whichever order the colours come in.
    EXPECT_DOUBLE_EQ(contrastRatio(white, black), 21.0);
    EXPECT_DOUBLE_EQ(contrastRatio(black, white), 21.0);
    EXPECT_DOUBLE_EQ(contrastRatio(white, white), 1.0);
    EXPECT_NEAR(luminance({0, 1, 0, 1}), 0.7152, 1e-12);
}

// The grey whose contrast against white equals its contrast against black, to the last bit.
Rgba tieGrey() {
    // Equal ratios mean 1.05 / (l + 0.05) = (l + 0.05) / 0.05, so (l + 0.05)^2 = 0.0525. Rounding
    // makes this only a start, corrected one representable step at a time.
    double l = std::sqrt(0.0525) - 0.05;
    for (int step = 0; step < 1000; ++step) {
        const Rgba grey{l, l, l, 1};
        const double white = contrastRatio({1, 1, 1, 1}, grey);
        const double black = contrastRatio({0, 0, 0, 1}, grey);
        if (white == black) return grey;
        // A larger ratio against white means the grey is too dark, so l steps up; otherwise it
        // steps down.
        l = std::nextafter(l, white > black ? 1.0 : 0.0);
    }
    ADD_FAILURE() << "no exact tie found";
    return {l, l, l, 1};
}

TEST(ColorReference, ContrastedColor) {
    struct Case {
        std::string name;
        double min;
        Rgba fg, bg, expected;
    };
    const Rgba dark_grey{0.1, 0.1, 0.1, 1};
    const Rgba tie = tieGrey();
    // Dark grey against black gives 0.15 / 0.05 = 3, below 4.5, so white wins. The tie grey
    // against itself gives 1, below 21, and the strict comparison picks black. White on black
    // gives exactly 21, which is not below 21.
    const Case cases[] = {
        {"enough contrast keeps the colour", 4.5, {1, 1, 1, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}},
        {"too little on dark turns white", 4.5, dark_grey, {0, 0, 0, 1}, {1, 1, 1, 1}},
        {"too little on light turns black", 4.5, {0.8, 0.8, 0.8, 1}, {1, 1, 1, 1}, {0, 0, 0, 1}},
        {"white and black tie: black", 21, tie, tie, {0, 0, 0, 1}},
        {"a ratio of exactly the minimum is enough", 21, {1, 1, 1, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(contrastedColor(c.min, c.fg, c.bg), c.expected) << c.name;
}

TEST(ColorReference, LoadColorPremultipliesInTheRequestedEncoding) {
    struct Case {
        Bytes4 bytes;
        bool p3, linear;
        Rgba expected;
    };
    const double half = 128 / 255.0;
    // With full alpha and no linear blending, the bytes come back unchanged. Half alpha on white
    // gives 128/255 in both modes, because white decodes to 1.
    const Case cases[] = {
        {{255, 0, 0, 255}, false, false, {1, 0, 0, 1}},
        {{128, 128, 128, 255}, false, true, {linearize(half), linearize(half), linearize(half), 1}},
        {{255, 255, 255, 128}, false, false, {half, half, half, half}},
        {{255, 255, 255, 128}, false, true, {half, half, half, half}},
        // Display P3 input gives the same values as sRGB: the output is sRGB on this platform.
        {{128, 64, 32, 200}, true, false, loadColor({128, 64, 32, 200}, false, false)},
        {{128, 64, 32, 200}, true, true, loadColor({128, 64, 32, 200}, false, true)},
    };
    for (const Case& c : cases) {
        const Rgba got = loadColor(c.bytes, c.p3, c.linear);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-9);
    }
}

TEST(ColorReference, LinearCorrectionLeavesNearLuminancesAlone) {
    struct Case {
        std::string name;
        Rgba color, bg;
        double coverage, expected;
    };
    // White on black at coverage 0.5 mixes to 0.5 encoded, then decodes to linearize(0.5). Black
    // on white gives 1 - linearize(0.5). At full coverage the mix is fg's own luminance, so the
    // result is 1.
    const Case cases[] = {
        {"white on black", {1, 1, 1, 1}, {0, 0, 0, 1}, 0.5, linearize(0.5)},
        {"black on white", {0, 0, 0, 1}, {1, 1, 1, 1}, 0.5, 1 - linearize(0.5)},
        {"luminances 0.0005 apart keep the raw coverage",
         {0.5005, 0.5005, 0.5005, 1},
         {0.5, 0.5, 0.5, 1},
         0.3,
         0.3},
        {"luminances just over 0.001 apart are corrected",
         {0.5011, 0.5011, 0.5011, 1},
         {0.5, 0.5, 0.5, 1},
         0.3,
         (linearize(unlinearize(0.5011) * 0.3 + unlinearize(0.5) * 0.7) - 0.5) / 0.0011},
        {"full coverage stays full", {1, 0, 0, 1}, {0, 0, 1, 1}, 1.0, 1.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(linearCorrectedCoverage(c.color, c.bg, c.coverage), c.expected, 1e-9) << c.name;
}

TEST(BgImageReference, FitTimesPosition) {
    // A 40 x 20 screen and a 10 x 10 image.
    const std::array<double, 2> screen = {40, 20};
    const std::array<double, 2> image = {10, 10};
    struct Fit {
        std::uint8_t bits;
        std::array<double, 2> drawn;
    };
    // Contain: min(40/10, 20/10) = 2, giving 20 x 20. Cover: max = 4, giving 40 x 40. Stretch
    // takes the screen size. No fit keeps 10 x 10.
    const Fit fits[] = {
        {BG_IMAGE_CONTAIN, {20, 20}},
        {BG_IMAGE_COVER, {40, 40}},
        {BG_IMAGE_STRETCH, {40, 20}},
        {BG_IMAGE_NO_FIT, {10, 10}},
    };
    for (const Fit& fit : fits) {
        const double mid_x = (screen[0] - fit.drawn[0]) / 2;
        const double mid_y = (screen[1] - fit.drawn[1]) / 2;
        const double end_x = screen[0] - fit.drawn[0];
        const double end_y = screen[1] - fit.drawn[1];
        // Index = row * 3 + column, with left, centre and right in each of the top, middle and
        // bottom rows.
        const std::array<std::array<double, 2>, 9> offsets = {{
            {0, 0},
            {mid_x, 0},
            {end_x, 0},
            {0, mid_y},
            {mid_x, mid_y},
            {end_x, mid_y},
            {0, end_y},
            {mid_x, end_y},
            {end_x, end_y},
        }};
        // All position values 0 to 15, so the values past the nine named ones are covered too.
        for (std::uint8_t position = 0; position < 16; ++position) {
            SCOPED_TRACE(::testing::Message() << "fit " << int(fit.bits) << " position " << int(position));
            const BgImagePlacement placement = bgImagePlacement(screen, image, fit.bits | position);
            // Positions past the nine named ones are centred.
            const auto expected = position < 9 ? offsets[position] : offsets[BG_IMAGE_MC];
            EXPECT_DOUBLE_EQ(placement.offset[0], expected[0]);
            EXPECT_DOUBLE_EQ(placement.offset[1], expected[1]);
            EXPECT_DOUBLE_EQ(placement.scale[0], image[0] / fit.drawn[0]);
            EXPECT_DOUBLE_EQ(placement.scale[1], image[1] / fit.drawn[1]);
        }
    }
}

TEST(BgImageReference, RepeatFoldsIntoTheImage) {
    struct Case {
        double t, size, expected;
    };
    // Negative and whole multiples of the size must fold into [0, 10): -13 gives 7, and -10 and 10
    // give 0.
    const Case cases[] = {{3, 10, 3},   {13, 10, 3}, {-3, 10, 7}, {-13, 10, 7},
                          {-10, 10, 0}, {0, 10, 0},  {10, 10, 0}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(repeatCoordinate(c.t, c.size), c.expected) << c.t;
}

}  // namespace
}  // namespace vessa::reference
