/*
 * Checks Pixel's conversions from each format to rgba32, bgra32 and every alpha width, and its
 * opacity test, against worked values.
 */
#include "raster/pixel.h"

#include <gtest/gtest.h>

namespace vessa::raster {
namespace {

struct ConversionCase {
    Pixel pixel;
    std::uint32_t rgba32, bgra32;
    std::uint8_t alpha8, alpha4, alpha2, alpha1;
};

// One row per source format; the 32-bit rows carry a distinct byte in every
// position so a wrong swap or a lost byte shows.
TEST(PixelTest, ConvertsEveryFormatToEveryOther) {
    // bgra32 0xC0112233 swaps to 0xC0332211. The rgba32 alpha 0x7F stays below 128, so its alpha1
    // is 0. alpha4 0xFB and 0x36 show that only the low nibble counts, widening to 0xBB and 0x66.
    // alpha2 0xFE is 2, giving 0xAA and alpha4 10. alpha1 0xFE has bit 0 clear, so every result is
    // 0.
    const ConversionCase cases[] = {
        {{0xC0112233, PixelFormat::bgra32}, 0xC0332211, 0xC0112233, 0xC0, 0xC, 3, 1},
        {{0x40112233, PixelFormat::bgrx32}, 0xFF332211, 0xFF112233, 255, 15, 3, 1},
        {{0x00112233, PixelFormat::rgbx32}, 0xFF112233, 0xFF332211, 255, 15, 3, 1},
        {{0x7F112233, PixelFormat::rgba32}, 0x7F112233, 0x7F332211, 0x7F, 7, 1, 0},
        {{0xAB, PixelFormat::alpha8}, 0xAB000000, 0xAB000000, 0xAB, 0xA, 2, 1},
        {{0xFB, PixelFormat::alpha4}, 0xBB000000, 0xBB000000, 0xBB, 0xB, 2, 1},
        {{0x36, PixelFormat::alpha4}, 0x66000000, 0x66000000, 0x66, 6, 1, 0},
        {{0xFE, PixelFormat::alpha2}, 0xAA000000, 0xAA000000, 0xAA, 10, 2, 1},
        {{0x01, PixelFormat::alpha2}, 0x55000000, 0x55000000, 0x55, 5, 1, 0},
        {{0x03, PixelFormat::alpha1}, 0xFF000000, 0xFF000000, 255, 15, 3, 1},
        {{0xFE, PixelFormat::alpha1}, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "format " << int(c.pixel.format) << " value " << std::hex
                                        << c.pixel.value);
        EXPECT_EQ(c.pixel.toRgba32(), c.rgba32);
        EXPECT_EQ(c.pixel.toBgra32(), c.bgra32);
        EXPECT_EQ(c.pixel.alpha8(), c.alpha8);
        EXPECT_EQ(c.pixel.toAlpha4(), c.alpha4);
        EXPECT_EQ(c.pixel.toAlpha2(), c.alpha2);
        EXPECT_EQ(c.pixel.toAlpha1(), c.alpha1);
    }
}

TEST(PixelTest, OpacityFollowsTheTopValueOfEachFormat) {
    // Word formats with alpha must hold 255, the x layouts count as opaque even with a zero word,
    // and alpha formats need their top value.
    EXPECT_TRUE((Pixel{0xFF000000, PixelFormat::rgba32}.isOpaque()));
    EXPECT_FALSE((Pixel{0xFE000000, PixelFormat::bgra32}.isOpaque()));
    EXPECT_TRUE((Pixel{0x00000000, PixelFormat::bgrx32}.isOpaque()));
    EXPECT_TRUE((Pixel{15, PixelFormat::alpha4}.isOpaque()));
    EXPECT_FALSE((Pixel{2, PixelFormat::alpha2}.isOpaque()));
    EXPECT_TRUE((Pixel{1, PixelFormat::alpha1}.isOpaque()));
}

}  // namespace
}  // namespace vessa::raster
