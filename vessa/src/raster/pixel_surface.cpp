/*
 * Owns and addresses the storage of a PixelSurface. init checks the size, allocates words or
 * bytes, and fills every pixel with the initial value. The move operations and release hand over
 * or free the block, and view makes a copy that does not own it. Pixels are addressed by the
 * linear index y * width + x, so a packed row runs on from the previous one without padding.
 * stride and fillRun turn (x, y) into a pointer and, for packed formats, a slot inside a byte.
 * fillRun converts its pixel with valueFor before writing, and pixelAt reads the stored value
 * back.
 */
#include "raster/pixel_surface.h"

#include <cstring>
#include <utility>

namespace vessa::raster {

namespace {

// Packed formats round up to whole bytes: 9 alpha4 pixels need (36 + 7) / 8 = 5 bytes.
std::uint64_t storageLength(PixelFormat format, std::uint64_t pixels) {
    switch (format) {
    case PixelFormat::alpha8: return pixels;
    case PixelFormat::alpha4: return (pixels * 4 + 7) / 8;
    case PixelFormat::alpha2: return (pixels * 2 + 7) / 8;
    case PixelFormat::alpha1: return (pixels + 7) / 8;
    default: return pixels;
    }
}

// The value a surface of `format` stores for p.
std::uint32_t valueFor(PixelFormat format, Pixel p) {
    switch (format) {
    case PixelFormat::bgra32: return p.toBgra32();
    case PixelFormat::rgba32: return p.toRgba32();
    case PixelFormat::bgrx32:
    case PixelFormat::rgbx32: {
        // The same x layout keeps the word whole, top byte included.
        if (p.format == format) return p.value;
        // True when source and target share a byte order. rgba32 into bgrx32 does not, so
        // 0x7F332211 swaps to 0x7F112233 and masking gives 0x00112233.
        const bool sameOrder =
            (format == PixelFormat::bgrx32) == (p.format == PixelFormat::bgra32 ||
                                                p.format == PixelFormat::bgrx32);
        // An alpha-only source has no colour and stores 0 in an x layout.
        if (!isWordFormat(p.format)) return 0;
        return (sameOrder ? p.value : swapRedBlue(p.value)) & 0x00FFFFFFu;
    }
    case PixelFormat::alpha8: return p.alpha8();
    case PixelFormat::alpha4: return p.toAlpha4();
    case PixelFormat::alpha2: return p.toAlpha2();
    case PixelFormat::alpha1: return p.toAlpha1();
    }
    return 0;
}

// Builds a byte with every packed slot set to v: alpha4 0xA gives 0xAA, alpha2 2 gives 0xAA,
// alpha1 1 gives 0xFF.
std::uint8_t replicated(PixelFormat format, std::uint8_t v) {
    switch (format) {
    case PixelFormat::alpha4: return (v & 15) * 0x11;
    case PixelFormat::alpha2: return (v & 3) * 0x55;
    default: return (v & 1) ? 0xFF : 0x00;
    }
}

}  // namespace

Result<PixelSurface> PixelSurface::init(Allocator& allocator, Pixel initial, std::int32_t width,
                                        std::int32_t height) {
    // Width is checked first, so when both are invalid the result is InvalidWidth; nothing is
    // allocated on either error.
    if (width < 1) return std::unexpected(Error::InvalidWidth);
    if (height < 1) return std::unexpected(Error::InvalidHeight);
    PixelSurface surface;
    surface.width = width;
    surface.height = height;
    surface.format = initial.format;
    // The product is taken in 64 bits, so two int32 sizes cannot overflow it.
    surface.length = storageLength(initial.format, std::uint64_t(width) * std::uint64_t(height));
    // Sizes whose byte count does not fit the address space cannot be had.
    if (surface.length > (std::uint64_t(1) << 60)) return std::unexpected(Error::OutOfMemory);
    // Alignment is 4 for word formats and 1 otherwise; release passes the same size and alignment
    // back.
    surface.data = allocator.allocate(surface.storageBytes(), isWordFormat(initial.format) ? 4 : 1);
    if (surface.data == nullptr) return std::unexpected(Error::OutOfMemory);
    // The allocator is recorded only once the block exists, so a failed init owns nothing.
    surface.allocator_ = &allocator;

    const std::uint8_t v = initial.value & 0xFF;
    if (isWordFormat(initial.format)) {
        for (std::uint64_t i = 0; i < surface.length; ++i) surface.words()[i] = initial.value;
    } else if (initial.format == PixelFormat::alpha8) {
        std::memset(surface.data, v, surface.length);
    } else {
        // Filling whole bytes also sets the unused slots after the last pixel.
        std::memset(surface.data, replicated(initial.format, v), surface.length);
    }
    return surface;
}

// The source keeps its format but loses its data and allocator, so its destructor frees nothing.
PixelSurface::PixelSurface(PixelSurface&& other) noexcept
    : data(std::exchange(other.data, nullptr)),
      length(std::exchange(other.length, 0)),
      width(std::exchange(other.width, 0)),
      height(std::exchange(other.height, 0)),
      format(other.format),
      allocator_(std::exchange(other.allocator_, nullptr)) {}

PixelSurface& PixelSurface::operator=(PixelSurface&& other) noexcept {
    if (this != &other) {
        // Frees this surface's own block first. The self-check stops self-assignment from freeing
        // the pixels it is about to keep.
        release();
        data = std::exchange(other.data, nullptr);
        length = std::exchange(other.length, 0);
        width = std::exchange(other.width, 0);
        height = std::exchange(other.height, 0);
        format = other.format;
        allocator_ = std::exchange(other.allocator_, nullptr);
    }
    return *this;
}

PixelSurface::~PixelSurface() { release(); }

void PixelSurface::release() {
    // A view or a moved-from surface has no allocator and frees nothing.
    if (data != nullptr && allocator_ != nullptr) allocator_->deallocate(data, storageBytes(), isWordFormat(format) ? 4 : 1);
    data = nullptr;
    length = 0;
    allocator_ = nullptr;
}

// allocator_ stays null, so destroying the view leaves the pixels alone.
PixelSurface PixelSurface::view() const {
    PixelSurface borrowed;
    borrowed.data = data;
    borrowed.length = length;
    borrowed.width = width;
    borrowed.height = height;
    borrowed.format = format;
    return borrowed;
}

std::uint64_t PixelSurface::storageBytes() const {
    return isWordFormat(format) ? length * 4 : length;
}

PixelStride PixelSurface::stride(std::int32_t x, std::int32_t y, std::uint64_t len) const {
    PixelStride result;
    result.format = format;
    // Only the start is checked; the returned count may run past the row or the surface.
    if (x < 0 || y < 0 || x >= width || y >= height) return result;
    // Linear index across rows: (1, 2) on a 4-wide surface is 9.
    const std::uint64_t i = std::uint64_t(y) * std::uint64_t(width) + std::uint64_t(x);
    result.count = len;
    if (isWordFormat(format)) {
        result.data = words() + i;
    } else if (format == PixelFormat::alpha8) {
        result.data = bytes() + i;
    } else {
        const int bits = bitsPerPixel(format);
        const std::uint64_t perByte = 8 / bits;
        result.data = bytes() + i / perByte;
        result.offset = std::uint8_t(i % perByte);
        // Counts the bytes spanned from the first pixel's slot: alpha2 with offset 3 and len 3
        // covers ((3 + 3) * 2 + 7) / 8 = 2 bytes.
        result.byteLength = ((len + result.offset) * bits + 7) / 8;
    }
    return result;
}

void PixelSurface::fillRun(std::int32_t x, std::int32_t y, std::uint64_t len, Pixel p) {
    // Only the start is checked; len is clipped neither to the row nor to the surface.
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    const std::uint32_t value = valueFor(format, p);
    const std::uint64_t s = std::uint64_t(y) * std::uint64_t(width) + std::uint64_t(x);
    if (isWordFormat(format)) {
        std::uint32_t* w = words() + s;
        for (std::uint64_t i = 0; i < len; ++i) w[i] = value;
        return;
    }
    if (format == PixelFormat::alpha8) {
        // value is the alpha8 byte that valueFor produced.
        std::memset(bytes() + s, int(value), len);
        return;
    }
    const std::uint64_t perByte = 8 / bitsPerPixel(format);
    const std::uint64_t e = s + len;
    // e is one past the last pixel. A run ending on a byte boundary gets a lastByte just beyond
    // its data, and the loops below write nothing there.
    const std::uint64_t firstByte = s / perByte, lastByte = e / perByte;
    if (firstByte > lastByte) fatalBug("invalid range for paint (start > end)");
    // A run inside one byte is written pixel by pixel.
    if (firstByte == lastByte) {
        for (std::uint64_t p2 = s; p2 < e; ++p2) writePackedPixel(bytes(), format, p2, value);
        return;
    }
    // Whole bytes in between get the replicated value; the partial bytes at
    // both ends keep the pixels outside the run.
    for (std::uint64_t b = firstByte + 1; b < lastByte; ++b) bytes()[b] = replicated(format, value);
    // Example: an alpha1 run from 5 for 27 pixels gives e = 32. Bytes 1 to 3 become 0xFF above,
    // pixels 5..7 of byte 0 are written here, and the last loop writes nothing, so byte 4 is
    // untouched.
    for (std::uint64_t p2 = s; p2 < (firstByte + 1) * perByte; ++p2)
        writePackedPixel(bytes(), format, p2, value);
    for (std::uint64_t p2 = lastByte * perByte; p2 < e; ++p2)
        writePackedPixel(bytes(), format, p2, value);
}

// There is no bounds check, so x and y must lie inside the surface.
std::uint32_t PixelSurface::pixelAt(std::int32_t x, std::int32_t y) const {
    const std::uint64_t i = std::uint64_t(y) * std::uint64_t(width) + std::uint64_t(x);
    if (isWordFormat(format)) return words()[i];
    if (format == PixelFormat::alpha8) return bytes()[i];
    return readPackedPixel(bytes(), format, i);
}

}  // namespace vessa::raster
