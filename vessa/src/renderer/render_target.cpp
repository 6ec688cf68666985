#include "renderer/render_target.h"

namespace vessa {

std::expected<RenderTarget, Error> RenderTarget::init(const MetalApi& api, std::uint32_t width,
                                                      std::uint32_t height, std::shared_ptr<FrameSurface> surface) {
    auto texture = GpuTexture::init({&api.gl, api.pixelFormat(), api.max_texture_size}, width, height);
    if (!texture) return std::unexpected(texture.error());
    RenderTarget target;
    target.gl_ = &api.gl;
    target.texture_ = std::move(*texture);
    GLuint framebuffer = 0;
    api.gl.CreateFramebuffers(1, &framebuffer);
    if (framebuffer == 0) return std::unexpected(Error::MetalFailed);
    target.framebuffer_ = GlName(api.gl, GlObjectType::framebuffer, framebuffer);
    api.gl.NamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, target.texture_.texture(), 0);
    if (api.gl.CheckNamedFramebufferStatus(framebuffer, GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        return std::unexpected(Error::MetalFailed);
    }
    if (surface) {
        // The shared copy keeps describing the frame in it until this target's first frame is read back.
        target.surface_ = std::move(surface);
        return target;
    }
    target.surface_ = std::make_shared<FrameSurface>();
    target.surface_->width = width;
    target.surface_->height = height;
    return target;
}

void RenderTarget::deinit() {
    framebuffer_.reset();
    texture_.deinit();
    surface_.reset();
}

void RenderTarget::readBack(bool pixels) {
    if (!surface_ || texture_.texture() == 0) return;
    std::lock_guard lock(surface_->lock);
    surface_->width = texture_.width();
    surface_->height = texture_.height();
    if (!pixels) return;
    const std::size_t length = std::size_t{texture_.width()} * texture_.height() * 4;
    surface_->bgra.resize(length);
    gl_->PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl_->PixelStorei(GL_PACK_ROW_LENGTH, 0);
    // GL_BGRA of an sRGB texture gives the stored bytes: no conversion happens on the way out.
    gl_->GetTextureImage(texture_.texture(), 0, GL_BGRA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(length),
                         surface_->bgra.data());
}

}  // namespace vessa
