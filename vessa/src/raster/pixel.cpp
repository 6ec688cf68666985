/*
 * Converts a single Pixel between the four 32-bit word layouts and the four alpha-only formats,
 * and answers per-format size and opacity questions. Colour conversions swap bytes 0 and 2, and
 * the x layouts have their alpha forced to 255. Alpha formats widen by repeating their bits and
 * narrow by keeping their top bits. Any alpha format converted to a word gives black with that
 * alpha.
 */
#include "raster/pixel.h"

namespace vessa::raster {

int bitsPerPixel(PixelFormat format) {
    switch (format) {
    case PixelFormat::alpha8: return 8;
    case PixelFormat::alpha4: return 4;
    case PixelFormat::alpha2: return 2;
    case PixelFormat::alpha1: return 1;
    // Every 32-bit layout lands here.
    default: return 32;
    }
}

std::uint8_t alphaMax(PixelFormat format) {
    switch (format) {
    case PixelFormat::alpha4: return 15;
    case PixelFormat::alpha2: return 3;
    case PixelFormat::alpha1: return 1;
    default: return 255;
    }
}

std::uint32_t Pixel::toRgba32() const {
    switch (format) {
    case PixelFormat::bgra32: return swapRedBlue(value);
    // The x layouts carry no alpha, so the top byte is forced to 255 whatever it held.
    case PixelFormat::bgrx32: return swapRedBlue(value) | 0xFF000000u;
    case PixelFormat::rgbx32: return value | 0xFF000000u;
    case PixelFormat::rgba32: return value;
    // Alpha formats have no colour and give black with their widened alpha: 0xAB in alpha8 becomes
    // 0xAB000000.
    default: return static_cast<std::uint32_t>(alpha8()) << 24;
    }
}

std::uint32_t Pixel::toBgra32() const {
    switch (format) {
    case PixelFormat::bgra32: return value;
    case PixelFormat::bgrx32: return value | 0xFF000000u;
    case PixelFormat::rgbx32: return swapRedBlue(value) | 0xFF000000u;
    case PixelFormat::rgba32: return swapRedBlue(value);
    default: return static_cast<std::uint32_t>(alpha8()) << 24;
    }
}

std::uint8_t Pixel::alpha8() const {
    const std::uint8_t v = value & 0xFF;
    switch (format) {
    case PixelFormat::bgra32:
    case PixelFormat::rgba32: return value >> 24;
    case PixelFormat::bgrx32:
    case PixelFormat::rgbx32: return 255;
    case PixelFormat::alpha8: return v;
    // Multiplying by 17 (and by 85 below) repeats the bits so the top value maps to 255: 15 * 17 =
    // 255, 3 * 85 = 255, and 0xB becomes 0xBB.
    case PixelFormat::alpha4: return (v & 15) * 17;
    case PixelFormat::alpha2: return (v & 3) * 85;
    case PixelFormat::alpha1: return (v & 1) ? 255 : 0;
    }
    // Reached only for a format value outside the enum.
    return 0;
}

std::uint8_t Pixel::toAlpha4() const {
    const std::uint8_t v = value & 0xFF;
    switch (format) {
    case PixelFormat::alpha4: return v & 15;
    // 3 * 5 = 15, so alpha2 value 2 becomes 10.
    case PixelFormat::alpha2: return (v & 3) * 5;
    case PixelFormat::alpha1: return (v & 1) ? 15 : 0;
    // Keeps the top 4 bits of the 8-bit alpha: 0xAB gives 0xA, 0x7F gives 7.
    default: return alpha8() >> 4;
    }
}

std::uint8_t Pixel::toAlpha2() const {
    const std::uint8_t v = value & 0xFF;
    switch (format) {
    // The top two of the four bits: 0xB (1011) gives 2.
    case PixelFormat::alpha4: return (v >> 2) & 3;
    case PixelFormat::alpha2: return v & 3;
    case PixelFormat::alpha1: return (v & 1) ? 3 : 0;
    default: return alpha8() >> 6;
    }
}

std::uint8_t Pixel::toAlpha1() const {
    const std::uint8_t v = value & 0xFF;
    switch (format) {
    case PixelFormat::alpha4: return (v >> 3) & 1;
    case PixelFormat::alpha2: return (v >> 1) & 1;
    case PixelFormat::alpha1: return v & 1;
    // Keeps the top bit, so alpha 128 and above gives 1 and 127 gives 0.
    default: return alpha8() >> 7;
    }
}

bool Pixel::isOpaque() const {
    switch (format) {
    case PixelFormat::bgra32:
    case PixelFormat::rgba32: return (value >> 24) == 255;
    case PixelFormat::bgrx32:
    case PixelFormat::rgbx32: return true;
    case PixelFormat::alpha8: return (value & 0xFF) == 255;
    case PixelFormat::alpha4: return (value & 15) == 15;
    case PixelFormat::alpha2: return (value & 3) == 3;
    case PixelFormat::alpha1: return (value & 1) == 1;
    }
    return false;
}

}  // namespace vessa::raster
