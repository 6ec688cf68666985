/*
 * Builds and tears down the GPU resources of a three-slot frame chain: one pair of font atlas
 * textures shared by every slot, and per slot a FrameState of one-element buffers, an optional
 * pair of custom-shader textures and a 1 x 1 render target that reads back into one shared
 * surface. Each init creates its parts in order and returns the first error at once, discarding
 * the partly built local. frame_sema governs tear-down: drain and releaseFrames both take all
 * kFrameCount permits before touching any frame. releaseFrames gives the permits back, while drain
 * keeps them and marks the chain defunct.
 */
#include "renderer/swap_chain.h"

#include <utility>

#include "renderer/shader_records.h"
#include "renderer/shaders.h"

namespace vessa {

std::expected<CustomShaderState, Error> CustomShaderState::init(const MetalApi& api) {
    CustomShaderState state;
    auto uniforms = GpuBuffer::init(api.gl, kGlobalsSize);
    if (!uniforms) return std::unexpected(uniforms.error());
    state.uniforms = std::move(*uniforms);
    // Both ping-pong textures use the API's attachment format and start at 1 x 1; resize later
    // gives them their real size.
    const GpuTextureOptions options{&api.gl, api.pixelFormat(), api.max_texture_size};
    auto back = GpuTexture::init(options, 1, 1);
    if (!back) return std::unexpected(back.error());
    state.back = std::move(*back);
    auto front = GpuTexture::init(options, 1, 1);
    if (!front) return std::unexpected(front.error());
    state.front = std::move(*front);
    auto sampler = createLinearSampler(api.gl, false);
    if (!sampler) return std::unexpected(sampler.error());
    state.sampler = std::move(*sampler);
    return state;
}

std::expected<void, Error> CustomShaderState::resize(const MetalApi& api, std::uint32_t width,
                                                     std::uint32_t height) {
    const GpuTextureOptions options{&api.gl, api.pixelFormat(), api.max_texture_size};
    auto first = GpuTexture::init(options, width, height);
    if (!first) return std::unexpected(first.error());
    auto second = GpuTexture::init(options, width, height);
    // Returning drops the first new texture; the old pair is untouched.
    if (!second) return std::unexpected(second.error());
    back = std::move(*first);
    front = std::move(*second);
    return {};
}

void CustomShaderState::deinit() {
    back.deinit();
    front.deinit();
    sampler.reset();
    uniforms.deinit();
}

std::expected<FrameState, Error> FrameState::init(const MetalApi& api, bool custom_shaders,
                                                  std::shared_ptr<FrameSurface> surface) {
    FrameState frame;
    const GlApi& gl = api.gl;
    auto uniforms = GpuBuffer::init(gl, sizeof(Uniforms));
    if (!uniforms) return std::unexpected(uniforms.error());
    frame.uniforms = std::move(*uniforms);
    auto cells_fg = GpuBuffer::init(gl, sizeof(CellTextVertexIn));
    if (!cells_fg) return std::unexpected(cells_fg.error());
    frame.cells_fg = std::move(*cells_fg);
    // Element size 4 with GL_RGBA8UI lets the background buffer be sampled as a buffer texture of
    // one unsigned RGBA8 texel per cell.
    auto cells_bg = GpuBuffer::init(gl, 4, GL_RGBA8UI);
    if (!cells_bg) return std::unexpected(cells_bg.error());
    frame.cells_bg = std::move(*cells_bg);
    auto bg_image_buffer = GpuBuffer::init(gl, sizeof(BgImageVertexIn));
    if (!bg_image_buffer) return std::unexpected(bg_image_buffer.error());
    frame.bg_image_buffer = std::move(*bg_image_buffer);
    // Without custom shaders the optional stays empty and no custom textures or sampler are made.
    if (custom_shaders) {
        auto state = CustomShaderState::init(api);
        if (!state) return std::unexpected(state.error());
        frame.custom_shader_state.emplace(std::move(*state));
    }
    // The target starts 1 x 1 and shares `surface` with the other slots.
    auto target = RenderTarget::init(api, 1, 1, std::move(surface));
    if (!target) return std::unexpected(target.error());
    frame.target = std::move(*target);
    return frame;
}

std::expected<FontAtlasTextures, Error> FontAtlasTextures::init(const MetalApi& api) {
    FontAtlasTextures atlases;
    // The grayscale atlas is single-channel r8Unorm, while the colour atlas uses the same sRGB
    // BGRA format as the targets.
    auto grayscale = GpuTexture::init({&api.gl, PixelFormat::r8Unorm, api.max_texture_size}, 1, 1);
    if (!grayscale) return std::unexpected(grayscale.error());
    atlases.grayscale = std::move(*grayscale);
    auto color = GpuTexture::init({&api.gl, PixelFormat::bgra8UnormSrgb, api.max_texture_size}, 1, 1);
    if (!color) return std::unexpected(color.error());
    atlases.color = std::move(*color);
    return atlases;
}

std::expected<std::unique_ptr<SwapChain>, Error> SwapChain::init(const MetalApi& api, bool custom_shaders) {
    // Returned on the heap because a std::counting_semaphore can be neither copied nor moved. If a
    // later slot fails, the unique_ptr destroys the chain and its destructor calls deinit. Drain
    // then returns at once, since no permit has been taken yet.
    auto chain = std::make_unique<SwapChain>();
    auto atlases = FontAtlasTextures::init(api);
    if (!atlases) return std::unexpected(atlases.error());
    chain->atlases.emplace(std::move(*atlases));
    for (auto& slot : chain->frames) {
        // Every slot receives chain->surface, so all three targets read back into one
        // FrameSurface.
        auto frame = FrameState::init(api, custom_shaders, chain->surface);
        if (!frame) return std::unexpected(frame.error());
        slot.emplace(std::move(*frame));
    }
    return chain;
}

void SwapChain::drain() {
    // Without this guard, a second call would block forever, because drain never gives back the
    // permits it takes.
    if (defunct) return;
    defunct = true;
    // Every frame slot back means the GPU is done with every frame's resources.
    for (std::size_t i = 0; i < kFrameCount; ++i) frame_sema.acquire();
}

void SwapChain::releaseFrames(const MetalApi& api) {
    // After drain the permits are still held and this acquire loop would never finish, so a
    // defunct chain is left as it is.
    if (defunct) return;
    // Every slot taken: the GPU and the completion thread are done with every frame.
    for (std::size_t i = 0; i < kFrameCount; ++i) frame_sema.acquire();
    {
        GlContext::Current current(api.context);
        // Buffers, targets and atlases are remade only when the context could be made current.
        // Otherwise they keep what they had, though the surface copy below is still emptied.
        if (current.ok()) {
            for (auto& slot : frames) {
                // Custom-shader state is made again by the frame that needs it.
                if (auto fresh = FrameState::init(api, false, surface)) slot = std::move(*fresh);
            }
            // The fresh atlases have their modified counters at 0, which is why the next frame
            // uploads both atlases again.
            if (auto placeholders = FontAtlasTextures::init(api)) atlases = std::move(*placeholders);
        }
    }
    {
        // The reset happens under the surface's own lock, so a reader holding that lock sees
        // either the old frame or one of width 0, height 0 and no bytes.
        std::lock_guard lock(surface->lock);
        surface->width = 0;
        surface->height = 0;
        // Swapping with an empty temporary frees the vector's storage, which clear() would keep as
        // capacity.
        std::vector<std::uint8_t>().swap(surface->bgra);
    }
    // Giving back every permit makes the chain drawable again; unlike drain, releaseFrames leaves
    // defunct false.
    frame_sema.release(kFrameCount);
}

void SwapChain::deinit() {
    // Draining first ensures no frame is in flight when its resources go. On a second call drain
    // returns early and the resets find empty optionals.
    drain();
    for (auto& frame : frames) frame.reset();
    atlases.reset();
}

}  // namespace vessa
