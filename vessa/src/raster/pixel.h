#pragma once

#include <cstdint>

namespace vessa::raster {

enum class PixelFormat : std::uint8_t {
    bgra32 = 0,
    bgrx32 = 1,
    rgbx32 = 2,
    rgba32 = 3,  // the canonical layout: conversions go through it
    alpha8 = 4,
    alpha4 = 5,
    alpha2 = 6,
    alpha1 = 7,
};

constexpr bool isWordFormat(PixelFormat format) {
    return static_cast<std::uint8_t>(format) <= 3;
}
constexpr bool isPackedFormat(PixelFormat format) {
    return static_cast<std::uint8_t>(format) >= 5;
}
// 32, 8, 4, 2 or 1.
int bitsPerPixel(PixelFormat format);
// The largest value one pixel of an alpha format holds (255, 15, 3, 1).
std::uint8_t alphaMax(PixelFormat format);

// One pixel value: the word of a 32-bit format, or the (low bits of the) low
// byte of an alpha format.
struct Pixel {
    std::uint32_t value = 0;
    PixelFormat format = PixelFormat::rgba32;

    std::uint32_t toRgba32() const;
    std::uint32_t toBgra32() const;
    std::uint8_t alpha8() const;
    std::uint8_t toAlpha4() const;
    std::uint8_t toAlpha2() const;
    std::uint8_t toAlpha1() const;
    // Whether the pixel covers fully: alpha 255 (or the top value of its
    // alpha format); the x formats always do.
    bool isOpaque() const;
};

// Used throughout the rasterizer to clear.
constexpr Pixel transparentPixel{0, PixelFormat::rgba32};

// Exchanges bytes 0 and 2 of a word.
constexpr std::uint32_t swapRedBlue(std::uint32_t w) {
    return (w & 0xFF00FF00u) | ((w & 0xFFu) << 16) | ((w >> 16) & 0xFFu);
}

}  // namespace vessa::raster
