#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "os/errors.h"
#include "renderer/gl_api.h"
#include "renderer/metal_device.h"

namespace vessa {

// Bytes per pixel of a format. Format 0, or a format whose size is not known, stops the program: either
// means the value was never set or the memory holding it is corrupt.
std::uint32_t bytesPerPixel(PixelFormat format);

struct GpuTextureOptions {
    const GlApi* gl = nullptr;
    PixelFormat pixel_format = PixelFormat::invalid;
    std::uint32_t max_size = 8192;  // larger widths or heights are refused
};

// A 2D texture of one level. Rows are stored top row first, as the renderer's memory rows are everywhere.
class GpuTexture {
  public:
    // A width x height texture, filled from `pixels` (width x bytes per pixel per row, rows packed) when
    // given. MetalFailed when a side is 0 or over the maximum, or the texture cannot be made.
    static std::expected<GpuTexture, Error> init(
        const GpuTextureOptions& options, std::uint32_t width, std::uint32_t height,
        std::optional<std::span<const std::uint8_t>> pixels = std::nullopt);

    // Overwrites the whole texture in place.
    void replace(std::span<const std::uint8_t> pixels);
    // Overwrites the rectangle (x, y, width, height) from `pixels`, rows of `rowPixels` pixels of which the
    // rectangle's start at its x and y: a part of a larger image of the texture's format.
    void replaceRegion(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                       std::span<const std::uint8_t> pixels, std::uint32_t rowPixels);
    void deinit();

    GLuint texture() const { return texture_.get(); }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::uint32_t bytesPerPixel() const { return bytes_per_pixel_; }
    PixelFormat pixelFormat() const { return pixel_format_; }

  private:
    const GlApi* gl_ = nullptr;
    GlName texture_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t bytes_per_pixel_ = 0;
    PixelFormat pixel_format_ = PixelFormat::invalid;
};

// The font atlas formats, numbered as the font system numbers them; the renderer takes grayscale and BGRA
// atlases only (an RGB atlas, 1, is refused).
enum class AtlasFormat : std::uint8_t {
    grayscale = 0,  // one byte per pixel
    bgra = 2,       // four bytes per pixel, premultiplied, sRGB-encoded
};

// A square font atlas as the renderer reads it.
struct AtlasPixels {
    std::span<const std::uint8_t> data;  // size x size pixels
    std::uint32_t size = 0;
    AtlasFormat format = AtlasFormat::grayscale;
    // The only pixels that differ from what the texture holds (x, y, width, height), when that is known;
    // the rest of the texture, grown or not, then keeps what it holds (zero where it grew).
    std::optional<std::array<std::uint32_t, 4>> changed;
};

// Brings `texture` up to date with `atlas`: a new size x size texture when the atlas grew past it
// (grayscale to R8, BGRA to sRGB BGRA), then the atlas copied in: only its changed rectangle when known,
// with what the old texture held copied over on the GPU, else all of it. An atlas format other than the
// two known ones stops the program. Returns the bytes sent; MetalFailed when the new texture cannot be made.
std::expected<std::size_t, Error> syncAtlasTexture(const MetalApi& api, const AtlasPixels& atlas,
                                                   GpuTexture& texture);

}  // namespace vessa
