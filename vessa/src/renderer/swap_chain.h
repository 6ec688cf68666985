#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <semaphore>

#include "os/errors.h"
#include "renderer/gpu_buffer.h"
#include "renderer/gpu_texture.h"
#include "renderer/metal_device.h"
#include "renderer/pixel_bands.h"
#include "renderer/render_target.h"

namespace vessa {

// The two textures the custom-shader passes ping-pong between, their sampler and their uniforms.
struct CustomShaderState {
    GpuTexture back;
    GpuTexture front;  // the latest pass output, the next pass's input
    GlName sampler;
    GpuBuffer uniforms;  // one Globals record

    // 1 x 1 textures in the attachment format, a linear clamp-to-edge sampler, the Globals buffer. On
    // failure nothing made so far remains. MetalFailed.
    static std::expected<CustomShaderState, Error> init(const MetalApi& api);

    // Makes both new textures first; only when both exist are the old ones replaced (the first new one
    // becomes the back texture). On failure the old pair stays.
    std::expected<void, Error> resize(const MetalApi& api, std::uint32_t width, std::uint32_t height);
    void deinit();
};

// Everything one frame in flight draws with.
struct FrameState {
    GpuBuffer uniforms;  // one Uniforms
    GpuBuffer cells_fg;  // CellTextVertexIn, all glyph lists
    GpuBuffer cells_bg;  // per-cell background colours, also read as a buffer texture
    // What the cell buffers hold: the version of each list they were given (for list y + 1 also the
    // backgrounds of row y), and where each list's glyphs start in cells_fg; empty before the first upload.
    std::vector<std::uint64_t> uploaded_versions;
    std::vector<std::uint32_t> uploaded_glyph_offsets;
    RenderTarget target;
    std::uint64_t target_generation = 0;
    // Where the target differs from the last frame drawn (by whichever slot): the frames drawn since this
    // slot last drew changed these rows. Whole until the slot first draws.
    PixelBands stale = PixelBands::wholeFrame();
    GpuBuffer bg_image_buffer;  // one BgImageVertexIn
    std::uint64_t bg_image_generation = 0;
    std::optional<CustomShaderState> custom_shader_state;

    // `surface`: the memory copy shared by the surface's slots.
    static std::expected<FrameState, Error> init(const MetalApi& api, bool custom_shaders,
                                                 std::shared_ptr<FrameSurface> surface);
};

// The surface's copies of the font grid's atlases, with the atlas counters they were last uploaded at. One
// pair serves every frame slot: GL runs an upload after the draws sent before it, which sample what they were
// sent with, and an atlas only ever gains glyphs.
struct FontAtlasTextures {
    GpuTexture grayscale;
    std::uint64_t grayscale_modified = 0;
    GpuTexture color;
    std::uint64_t color_modified = 0;

    // 1 x 1 placeholders until an atlas holds a glyph. MetalFailed.
    static std::expected<FontAtlasTextures, Error> init(const MetalApi& api);
};

// Three frame slots, the font atlases they draw with, and the semaphore that bounds the frames in flight.
class SwapChain {
  public:
    static constexpr std::size_t kFrameCount = 3;

    // Frames whose custom-shader state exists only when `custom_shaders`. MetalFailed.
    static std::expected<std::unique_ptr<SwapChain>, Error> init(const MetalApi& api, bool custom_shaders);

    SwapChain() = default;
    SwapChain(const SwapChain&) = delete;
    SwapChain& operator=(const SwapChain&) = delete;
    ~SwapChain() { deinit(); }

    // Waits until no frame is in flight and takes every slot, so none is drawn again. Safe to call twice.
    void drain();
    // Drains, then releases every frame's resources (with the context current). Safe to call twice.
    void deinit();
    // For a surface nobody sees: waits until no frame is in flight, then gives every slot a fresh 1 x 1
    // target and one-element buffers, the atlases their 1 x 1 placeholders (uploaded again at the next
    // frame), and empties the read-back copy, which the host may still hold: it then describes a frame of
    // no pixels. What cannot be made afresh is kept. Takes the context itself, after the slots.
    void releaseFrames(const MetalApi& api);

    std::array<std::optional<FrameState>, kFrameCount> frames;
    std::optional<FontAtlasTextures> atlases;
    // The one memory copy every slot's frames are read back into: the latest frame read back.
    std::shared_ptr<FrameSurface> surface = std::make_shared<FrameSurface>();
    std::counting_semaphore<kFrameCount> frame_sema{kFrameCount};
    std::size_t frame_index = 0;
    bool defunct = false;
};

}  // namespace vessa
