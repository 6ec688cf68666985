#pragma once

#include <cstdint>

#include "raster/allocator.h"
#include "raster/errors.h"
#include "raster/pixel.h"
#include "raster/pixel_stride.h"

namespace vessa::raster {

// A rectangular pixel buffer in one PixelFormat. Packed formats run their rows
// together with no padding, so a row may start in the middle of a byte. A
// surface made by init keeps its allocator and frees its pixels when it goes;
// moving it hands the pixels over and leaves the source empty.
struct PixelSurface {
    PixelSurface() = default;
    PixelSurface(PixelSurface&& other) noexcept;
    PixelSurface& operator=(PixelSurface&& other) noexcept;
    PixelSurface(const PixelSurface&) = delete;
    PixelSurface& operator=(const PixelSurface&) = delete;
    ~PixelSurface();

    void* data = nullptr;
    std::uint64_t length = 0;  // words for the 32-bit formats, bytes otherwise
    std::int32_t width = 0;
    std::int32_t height = 0;
    PixelFormat format = PixelFormat::rgba32;

    // Every pixel set to `initial`, whose format the surface takes.
    static Result<PixelSurface> init(Allocator& allocator, Pixel initial, std::int32_t width,
                                     std::int32_t height);
    // The same pixels without owning them, to read them under other
    // dimensions or from another block; it must not outlive this surface.
    PixelSurface view() const;

    // len pixels from (x, y); empty when (x, y) lies outside. The length is
    // not clipped to the row.
    PixelStride stride(std::int32_t x, std::int32_t y, std::uint64_t len) const;
    // Sets len pixels from (x, y) to p converted to the surface format.
    void fillRun(std::int32_t x, std::int32_t y, std::uint64_t len, Pixel p);

    std::uint32_t* words() const { return static_cast<std::uint32_t*>(data); }
    std::uint8_t* bytes() const { return static_cast<std::uint8_t*>(data); }
    // The stored value of pixel (x, y): the word, or the alpha-format value.
    std::uint32_t pixelAt(std::int32_t x, std::int32_t y) const;
    std::uint64_t storageBytes() const;

private:
    void release();

    Allocator* allocator_ = nullptr;  // null: the pixels are not owned
};

}  // namespace vessa::raster
