#include "renderer/render_target.h"

#include <utility>

namespace vessa {

std::expected<RenderTarget, Error> RenderTarget::init(const MetalApi& api, std::uint32_t width, std::uint32_t height) {
    auto texture = GpuTexture::init({&api.gl, api.pixelFormat(), api.max_texture_size}, width, height);
    if (!texture) return std::unexpected(texture.error());
    RenderTarget target;
    target.gl_ = &api.gl;
    target.texture_ = std::move(*texture);
    api.gl.CreateFramebuffers(1, &target.framebuffer_);
    if (target.framebuffer_ == 0) return std::unexpected(Error::MetalFailed);
    api.gl.NamedFramebufferTexture(target.framebuffer_, GL_COLOR_ATTACHMENT0, target.texture_.texture(), 0);
    if (api.gl.CheckNamedFramebufferStatus(target.framebuffer_, GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        return std::unexpected(Error::MetalFailed);
    }
    target.surface_ = std::make_shared<FrameSurface>();
    target.surface_->width = width;
    target.surface_->height = height;
    return target;
}

RenderTarget::RenderTarget(RenderTarget&& other) noexcept
    : gl_(other.gl_),
      texture_(std::move(other.texture_)),
      framebuffer_(std::exchange(other.framebuffer_, 0)),
      surface_(std::move(other.surface_)) {}

RenderTarget& RenderTarget::operator=(RenderTarget&& other) noexcept {
    if (this != &other) {
        deinit();
        gl_ = other.gl_;
        texture_ = std::move(other.texture_);
        framebuffer_ = std::exchange(other.framebuffer_, 0);
        surface_ = std::move(other.surface_);
    }
    return *this;
}

void RenderTarget::deinit() {
    if (framebuffer_ != 0) gl_->DeleteFramebuffers(1, &framebuffer_);
    framebuffer_ = 0;
    texture_.deinit();
    surface_.reset();
}

void RenderTarget::readBack() {
    if (!surface_ || texture_.texture() == 0) return;
    std::lock_guard lock(surface_->lock);
    const std::size_t length = std::size_t{texture_.width()} * texture_.height() * 4;
    surface_->bgra.resize(length);
    gl_->PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl_->PixelStorei(GL_PACK_ROW_LENGTH, 0);
    // GL_BGRA of an sRGB texture gives the stored bytes: no conversion happens on the way out.
    gl_->GetTextureImage(texture_.texture(), 0, GL_BGRA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(length),
                         surface_->bgra.data());
}

}  // namespace vessa
