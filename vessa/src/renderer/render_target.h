#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "os/errors.h"
#include "renderer/gpu_texture.h"
#include "renderer/io_surface_layer.h"
#include "renderer/metal_device.h"

namespace vessa {

// What a frame is drawn into: a texture in the attachment format (sRGB-encoded on store when the format is
// sRGB) with a framebuffer of the renderer's context, and the memory copy that the layer shows.
class RenderTarget {
  public:
    // `surface`: the memory copy this target shares with the other frame slots of its surface, which then
    // describes the frame read back last; none gives the target one of its own, of its size. Errors:
    // MetalFailed when the texture or a complete framebuffer cannot be made.
    static std::expected<RenderTarget, Error> init(const MetalApi& api, std::uint32_t width, std::uint32_t height,
                                                   std::shared_ptr<FrameSurface> surface = nullptr);

    // Rows of pixels [top, bottom), row 0 on top.
    struct Rows {
        std::uint32_t top = 0;
        std::uint32_t bottom = 0;
    };

    // Gives `surface()` this target's size and, with `pixels`, copies the drawn pixels into it as stored
    // (BGRA, row 0 on top), all under the surface's lock, adding what it copied to the surface's damage.
    // `changed`: the only rows that differ from the frame the surface holds, when it holds one of this
    // size; only they are copied then. The pixels are needed only when the host shares no context with
    // the renderer.
    void readBack(bool pixels = true, std::optional<Rows> changed = std::nullopt);
    void deinit();

    const GpuTexture& texture() const { return texture_; }
    GLuint framebuffer() const { return framebuffer_.get(); }
    bool srgb() const { return texture_.pixelFormat() == PixelFormat::bgra8UnormSrgb; }
    std::uint32_t width() const { return texture_.width(); }
    std::uint32_t height() const { return texture_.height(); }
    // The frame as the layer holds it; it outlives the target while the layer shows it. Shared by the slots
    // of a surface, it holds the latest frame read back: a frame the host maps is whole, never the one it
    // was presented with once a newer one is read back.
    const std::shared_ptr<FrameSurface>& surface() const { return surface_; }

  private:
    const GlApi* gl_ = nullptr;
    GpuTexture texture_;
    GlName framebuffer_;
    std::shared_ptr<FrameSurface> surface_;
};

}  // namespace vessa
