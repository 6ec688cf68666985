#pragma once
// The renderer's side of terminal images: GPU image entries with their upload lifecycle, and the per-frame
// list of placements to draw, rebuilt from the active screen's image storage.

#include <cstdint>
#include <expected>
#include <memory_resource>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "os/errors.h"
#include "renderer/gpu_texture.h"
#include "renderer/metal_device.h"

namespace vessa {

class TerminalState;
class ImageStorage;
struct GraphicsPlacement;
struct PlacementKey;
class ShaderPipeline;
class RenderPassEncoder;
class GpuBuffer;

inline constexpr std::uint8_t kImageKindKitty = 0;
inline constexpr std::uint8_t kImageKindOverlay = 1;

struct ImageKey {
    std::uint32_t id = 0;
    std::uint8_t kind = kImageKindKitty;  // the overlay's id is always 0

    bool operator==(const ImageKey&) const = default;
};

struct ImageKeyHash {
    std::size_t operator()(const ImageKey& key) const;
};

enum class ImagePixelFormat : std::uint8_t { gray = 0, gray_alpha = 1, rgb = 2, bgr = 3, rgba = 4, bgra = 5 };

std::uint32_t imageBytesPerPixel(ImagePixelFormat format);

// Pixels waiting for upload, not premultiplied. A width or height of 0 holds no buffer.
struct PendingPixels {
    std::pmr::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ImagePixelFormat format = ImagePixelFormat::rgba;

    // A copy of `bytes` (bytes per pixel x width x height of them) on `allocator`. OutOfMemory.
    static std::expected<PendingPixels, Error> copyOf(std::pmr::memory_resource* allocator,
                                                      std::span<const std::uint8_t> bytes, std::uint32_t width,
                                                      std::uint32_t height, ImagePixelFormat format);
};

// One GPU-side image. Which of pixels and texture it holds follows its state.
class Image {
  public:
    enum class State : std::uint8_t {
        pending = 0,         // pixels
        replace = 1,         // texture, pixels
        ready = 2,           // texture
        unload_pending = 3,  // pixels
        unload_ready = 4,    // texture
        unload_replace = 5,  // texture, pixels
    };

    static Image makePending(PendingPixels pixels);

    State state() const { return state_; }
    bool holdsPixels() const;
    bool holdsTexture() const;
    bool unloading() const;
    const PendingPixels& pending() const { return pixels_; }
    const GpuTexture* texture() const { return texture_ ? &*texture_ : nullptr; }

    // The generation of the data it was last prepared from (0: none).
    std::uint64_t generation = 0;

    // Drops the pixels it holds; an image with a texture becomes `replace`, any other `pending`.
    void markForReplace(PendingPixels pixels);
    // pending, replace and ready move to their unload state; unload states stay.
    void markForUnload();
    // The held pixels become RGBA. OutOfMemory; the image is unchanged on failure.
    std::expected<void, Error> convertToRgba(std::pmr::memory_resource* allocator);
    // A texture of the (converted) pixels replaces whatever the image held: state `ready`.
    // UploadFailed when the texture cannot be made (over the maximum size among the causes); the image
    // keeps its state and pixels.
    std::expected<void, Error> upload(std::pmr::memory_resource* allocator, const MetalApi& api);
    // Frees the pixels and releases the texture it holds.
    void deinit();

  private:
    State state_ = State::pending;
    PendingPixels pixels_;
    std::optional<GpuTexture> texture_;
};

// One image draw.
struct ImagePlacement {
    std::uint32_t image_id = 0;
    std::uint8_t image_kind = kImageKindKitty;
    std::int32_t x = 0;  // grid column of the top-left cell
    std::int32_t y = 0;  // viewport row of the top-left cell
    std::int32_t z = 0;
    std::uint32_t width = 0;  // destination, pixels
    std::uint32_t height = 0;
    std::uint32_t cell_offset_x = 0;
    std::uint32_t cell_offset_y = 0;
    std::uint32_t source_x = 0;
    std::uint32_t source_y = 0;
    std::uint32_t source_width = 0;
    std::uint32_t source_height = 0;

    bool operator==(const ImagePlacement&) const = default;
};

// Placements with z below this are drawn under the cell backgrounds.
inline constexpr std::int32_t kImageBelowBackgroundZ = -1'073'741'824;

struct ImageState {
    std::unordered_map<ImageKey, Image, ImageKeyHash> images;
    std::vector<ImagePlacement> kitty_placements;  // sorted by z
    std::vector<ImagePlacement> overlay_placements;
    std::uint32_t bg_end = 0;    // first placement with z >= kImageBelowBackgroundZ
    std::uint32_t text_end = 0;  // first placement with z >= 0
    bool kitty_virtual = false;  // virtual placements exist: rebuild every frame

    // Makes the entry under `key` hold a copy of `pixels` for `generation` (an unchanged generation copies
    // nothing), converted to RGBA. OutOfMemory (an existing entry is then unloaded, a new one removed), or
    // the conversion's error (logged).
    std::expected<void, Error> prepareImage(std::pmr::memory_resource* allocator, ImageKey key,
                                            std::uint64_t generation, std::span<const std::uint8_t> pixels,
                                            std::uint32_t width, std::uint32_t height, ImagePixelFormat format);
    Image* lookup(ImageKey key);
    // The virtual placement with `placement_id`, or without one the image's virtual placement with the
    // smallest placement id.
    static const GraphicsPlacement* findVirtualPlacement(const ImageStorage& storage, std::uint32_t image_id,
                                                         std::optional<std::uint32_t> placement_id);
    // Frees every image and clears the lists.
    void deinit();
};

// Rebuilds the placement lists for the active screen of `terminal`. The terminal is locked by the caller.
void prepareImages(ImageState& state, std::pmr::memory_resource* allocator, TerminalState& terminal,
                   std::uint32_t cell_width, std::uint32_t cell_height);

// Prepares the placement's image (its current animation frame) and appends one placement at (x, y).
std::expected<void, Error> prepareKittyPlacement(ImageState& state, std::pmr::memory_resource* allocator,
                                                 TerminalState& terminal, std::uint32_t image_id,
                                                 const GraphicsPlacement& placement, std::int64_t x,
                                                 std::int64_t y);

// The index of a row/column diacritic in the placeholder table, or none.
std::optional<std::uint32_t> placeholderDiacriticIndex(std::uint32_t codepoint);

// Moves image animations on to the frames due at `now_ns` (monotonic nanoseconds). `epoch_ns` is set on
// first use; the result is the next deadline in milliseconds since the epoch, or none when no image waits.
std::optional<std::uint64_t> stepImageAnimations(ImageStorage& storage, std::optional<std::uint64_t>& epoch_ns,
                                                 std::uint64_t now_ns);

enum class ImageLayer : std::uint8_t { below_background = 0, below_text = 1, above_text = 2, overlay = 3 };

// Draws the layer's placements in an open pass with the image pipeline, binding `uniforms` first when
// given; without them the pass's uniforms stay bound.
void drawImages(ImageState& state, const MetalApi& api, const ShaderPipeline& pipeline,
                RenderPassEncoder& encoder, ImageLayer layer, const GpuBuffer* uniforms = nullptr);

// Frame drawing's step for the image map: unload states are released and removed, pending and replace
// uploaded (a failure is logged and tried again next frame).
void syncImageTextures(ImageState& state, std::pmr::memory_resource* allocator, const MetalApi& api);

}  // namespace vessa
