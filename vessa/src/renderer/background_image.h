#pragma once
// The configured background image: its file read, its type recognised, PNG and JPEG decoded, and its
// pixels kept as one GPU image beside the terminal images.

#include <cstdint>
#include <expected>
#include <memory_resource>
#include <optional>
#include <span>
#include <string_view>

#include "os/errors.h"
#include "renderer/images.h"
#include "renderer/metal_device.h"
#include "renderer/renderer_derived_config.h"

namespace vessa {

enum class BackgroundImageType : std::uint8_t { png, jpeg, gif, bmp, qoi, webp };

// "png", "jpeg", "gif", "bmp", "qoi", "webp".
std::string_view backgroundImageTypeName(BackgroundImageType type);

// The type from the first bytes, else from the file name's extension (ASCII case ignored); none when
// neither tells.
std::optional<BackgroundImageType> detectBackgroundImageType(std::span<const std::uint8_t> bytes,
                                                             std::string_view path);

inline constexpr std::uint64_t kMaxJpegPixelBytes = 4'294'967'296;

// RGBA pixels of a JPEG file. Failures are logged in scope wuffs_jpeg ("decode err=", or a pixel size over
// `max_bytes`) and give WuffsError or FileTooBig; OutOfMemory.
std::expected<PendingPixels, Error> decodeJpegRgba(std::pmr::memory_resource* allocator,
                                                   std::span<const std::uint8_t> bytes,
                                                   std::uint64_t max_bytes = kMaxJpegPixelBytes);

// The RGBA pixels of a background image file's bytes; every failure is logged and gives none.
std::optional<PendingPixels> decodeBackgroundImage(std::pmr::memory_resource* allocator,
                                                   std::span<const std::uint8_t> bytes, std::string_view path,
                                                   std::uint64_t max_jpeg_bytes = kMaxJpegPixelBytes);

struct BackgroundImage {
    std::optional<Image> image;  // present or not

    // (Re)loads the configured image; none configured unloads the present one. Never fails: every
    // failure is logged and leaves the image as it was.
    void load(std::pmr::memory_resource* allocator, const std::optional<RendererDerivedConfig::Path>& configured);

    // The frame's step for it: an unloading image is released and forgotten, a pending or replaced one
    // uploaded (its error returned).
    std::expected<void, Error> sync(std::pmr::memory_resource* allocator, const MetalApi& api);

    void deinit();
};

}  // namespace vessa
