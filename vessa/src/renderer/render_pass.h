#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>

#include "os/errors.h"
#include "renderer/gl_api.h"
#include "renderer/gpu_buffer.h"
#include "renderer/gpu_texture.h"
#include "renderer/render_target.h"
#include "renderer/shaders.h"

namespace vessa {

// Buffers at index 2 and up are read as buffer textures on texture unit base + index, above the units
// the textures of a step take.
inline constexpr GLuint kBufferTextureUnitBase = 8;

enum class PrimitiveType : std::uint8_t {
    triangle = 3,
    triangle_strip = 4,
};

// One draw.
struct RenderStep {
    const ShaderPipeline* pipeline = nullptr;
    // Uniform binding 1; absent: whatever an earlier step of the pass bound stays.
    const GpuBuffer* uniforms = nullptr;
    // Element 0: the per-instance vertex buffer; element k >= 1: buffer index k + 1. Null elements are
    // skipped.
    std::span<const GpuBuffer* const> buffers;
    // Element k at texture unit k. Null elements are skipped.
    std::span<const GpuTexture* const> textures;
    // Element k at sampler unit k; 0 is absent.
    std::span<const GLuint> samplers;
    PrimitiveType primitive = PrimitiveType::triangle;
    std::uint32_t vertex_count = 0;
    std::uint32_t instance_count = 0;
    // The instance of the per-instance buffer the draw starts at.
    std::uint32_t first_instance = 0;
};

struct RenderPassAttachment {
    std::variant<const GpuTexture*, const RenderTarget*> target;
    std::optional<std::array<double, 4>> clear_color;  // none: the attachment keeps its contents
};

// An open render pass: draws go to its attachments until endEncoding.
class RenderPassEncoder {
  public:
    RenderPassEncoder(RenderPassEncoder&& other) noexcept;
    RenderPassEncoder& operator=(RenderPassEncoder&&) = delete;
    RenderPassEncoder(const RenderPassEncoder&) = delete;
    RenderPassEncoder& operator=(const RenderPassEncoder&) = delete;
    ~RenderPassEncoder() { endEncoding(); }

    // Ends the pass; later calls do nothing.
    void endEncoding();

    const GlApi& gl() const { return *gl_; }

  private:
    friend std::expected<RenderPassEncoder, Error> beginRenderPass(const GlApi&,
                                                                   std::span<const RenderPassAttachment>);
    RenderPassEncoder(const GlApi& gl, GLuint framebuffer, bool owns_framebuffer)
        : gl_(&gl), framebuffer_(framebuffer), owns_framebuffer_(owns_framebuffer) {}

    const GlApi* gl_;
    GLuint framebuffer_;
    bool owns_framebuffer_;
    bool ended_ = false;
};

// Opens a pass over the attachments (each cleared when it has a clear colour, else loaded) in the context
// current on this thread. Coordinates keep the renderer's y-down convention: clip y +1, fragment y 0 and
// memory row 0 are the top. sRGB attachments are encoded on store. MetalFailed when the attachments
// cannot form a complete framebuffer.
std::expected<RenderPassEncoder, Error> beginRenderPass(const GlApi& gl,
                                                        std::span<const RenderPassAttachment> attachments);

// Binds what the step names and draws it; nothing when its instance count is 0.
void encodeStep(RenderPassEncoder& encoder, const RenderStep& step);

}  // namespace vessa
