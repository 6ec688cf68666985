/*
 * Turns a list of attachments into a bound GL draw framebuffer and then binds and draws steps into
 * it. beginRenderPass reuses a lone render target's framebuffer or creates one. It checks that the
 * framebuffer is complete, binds it, takes the viewport and sRGB encoding from the first
 * attachment, and clears every attachment that has a clear colour. The returned encoder keeps the
 * framebuffer until endEncoding or its destructor. encodeStep uses the encoder's GL table to set
 * program, blending, buffers, textures and samplers and then issue one instanced draw, which lands
 * in the pass only while it is still bound.
 */
#include "renderer/render_pass.h"

#include <utility>

namespace vessa {
namespace {

const GpuTexture& attachmentTexture(const RenderPassAttachment& attachment) {
    if (const auto* target = std::get_if<const RenderTarget*>(&attachment.target))
        return (*target)->texture();
    return *std::get<const GpuTexture*>(attachment.target);
}

}  // namespace

// The moved-from encoder gets framebuffer 0 and is marked ended, so its destructor returns at once
// and neither unbinds the draw framebuffer nor deletes the framebuffer this encoder now owns.
RenderPassEncoder::RenderPassEncoder(RenderPassEncoder&& other) noexcept
    : gl_(other.gl_),
      framebuffer_(std::exchange(other.framebuffer_, 0)),
      owns_framebuffer_(other.owns_framebuffer_),
      ended_(std::exchange(other.ended_, true)) {}

void RenderPassEncoder::endEncoding() {
    if (ended_) return;
    ended_ = true;
    gl_->BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    if (owns_framebuffer_ && framebuffer_ != 0) gl_->DeleteFramebuffers(1, &framebuffer_);
    framebuffer_ = 0;
}

std::expected<RenderPassEncoder, Error> beginRenderPass(const GlApi& gl,
                                                        std::span<const RenderPassAttachment> attachments) {
    // The upper bound of 8 matches the draw_buffers array below, and a non-empty span guarantees a
    // first attachment to size the viewport.
    if (attachments.empty() || attachments.size() > 8) return std::unexpected(Error::MetalFailed);

    // A render target brings its own framebuffer; any other set of attachments gets one for this pass.
    GLuint framebuffer = 0;
    bool owns_framebuffer = false;
    const auto* only_target = std::get_if<const RenderTarget*>(&attachments[0].target);
    // Only a single render-target attachment reuses the target's framebuffer; two or more
    // attachments, or a plain texture, get a framebuffer created and owned by this pass.
    if (attachments.size() == 1 && only_target != nullptr) {
        framebuffer = (*only_target)->framebuffer();
    } else {
        gl.CreateFramebuffers(1, &framebuffer);
        if (framebuffer == 0) return std::unexpected(Error::MetalFailed);
        owns_framebuffer = true;
        std::array<GLenum, 8> draw_buffers{};
        for (std::size_t i = 0; i < attachments.size(); ++i) {
            const GLenum attachment = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
            gl.NamedFramebufferTexture(framebuffer, attachment, attachmentTexture(attachments[i]).texture(),
                                       0);
            draw_buffers[i] = attachment;
        }
        gl.NamedFramebufferDrawBuffers(framebuffer, static_cast<GLsizei>(attachments.size()),
                                       draw_buffers.data());
    }
    // The encoder is built before the completeness check so that the early return destroys it,
    // which deletes an owned framebuffer instead of leaking it.
    RenderPassEncoder encoder(gl, framebuffer, owns_framebuffer);
    if (gl.CheckNamedFramebufferStatus(framebuffer, GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        return std::unexpected(Error::MetalFailed);
    }

    // Viewport and sRGB state follow the first attachment only; a 40 x 48 target gives Viewport(0,
    // 0, 40, 48), and an sRGB first attachment turns encoding on for every attachment.
    const GpuTexture& first = attachmentTexture(attachments[0]);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    gl.ClipControl(GL_UPPER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
    gl.Viewport(0, 0, static_cast<GLsizei>(first.width()), static_cast<GLsizei>(first.height()));
    if (first.pixelFormat() == PixelFormat::bgra8UnormSrgb ||
        first.pixelFormat() == PixelFormat::rgba8UnormSrgb) {
        gl.Enable(GL_FRAMEBUFFER_SRGB);
    } else {
        gl.Disable(GL_FRAMEBUFFER_SRGB);
    }
    for (std::size_t i = 0; i < attachments.size(); ++i) {
        if (!attachments[i].clear_color) continue;
        const auto& c = *attachments[i].clear_color;
        const std::array<GLfloat, 4> color = {static_cast<GLfloat>(c[0]), static_cast<GLfloat>(c[1]),
                                              static_cast<GLfloat>(c[2]), static_cast<GLfloat>(c[3])};
        gl.ClearNamedFramebufferfv(framebuffer, GL_COLOR, static_cast<GLint>(i), color.data());
    }
    return encoder;
}

void encodeStep(RenderPassEncoder& encoder, const RenderStep& step) {
    if (step.instance_count == 0 || step.pipeline == nullptr) return;
    const GlApi& gl = encoder.gl();
    const ShaderPipeline& pipeline = *step.pipeline;

    gl.UseProgram(pipeline.program());
    gl.BindVertexArray(pipeline.vertexArray());
    if (pipeline.blending()) {
        gl.Enable(GL_BLEND);
        gl.BlendEquation(GL_FUNC_ADD);
        gl.BlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        gl.Disable(GL_BLEND);
    }

    // Element 0 feeds binding 0 of the vertex array, starting first_instance strides in;
    // first_instance 3 with a 48-byte stride starts at byte 144. Element k >= 1 goes to unit
    // kBufferTextureUnitBase + k + 1, so element 1 lands on unit 10.
    for (std::size_t k = 0; k < step.buffers.size(); ++k) {
        const GpuBuffer* buffer = step.buffers[k];
        if (buffer == nullptr) continue;
        if (k == 0) {
            const auto offset = static_cast<GLintptr>(step.first_instance) * pipeline.stride();
            gl.VertexArrayVertexBuffer(pipeline.vertexArray(), 0, buffer->buffer(), offset, pipeline.stride());
        } else {
            gl.BindTextureUnit(kBufferTextureUnitBase + static_cast<GLuint>(k + 1), buffer->texelView());
        }
    }
    if (step.uniforms != nullptr) gl.BindBufferBase(GL_UNIFORM_BUFFER, 1, step.uniforms->buffer());
    for (std::size_t k = 0; k < step.textures.size(); ++k) {
        if (step.textures[k] != nullptr)
            gl.BindTextureUnit(static_cast<GLuint>(k), step.textures[k]->texture());
    }
    // The pipeline's own sampler reads texture 0 unless the step brings one; texelFetch ignores samplers.
    gl.BindSampler(0, pipeline.sampler());
    // This runs after the pipeline's sampler is set on unit 0, so a nonzero samplers[0] replaces
    // it, while a zero entry leaves the pipeline's sampler in place.
    for (std::size_t k = 0; k < step.samplers.size(); ++k) {
        if (step.samplers[k] != 0) gl.BindSampler(static_cast<GLuint>(k), step.samplers[k]);
    }

    const GLenum mode = step.primitive == PrimitiveType::triangle_strip ? GL_TRIANGLE_STRIP : GL_TRIANGLES;
    gl.DrawArraysInstanced(mode, 0, static_cast<GLsizei>(step.vertex_count),
                           static_cast<GLsizei>(step.instance_count));
}

}  // namespace vessa
