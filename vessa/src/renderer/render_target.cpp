/*
 * Builds a render target from a GPU texture and a framebuffer that draws into it, then copies
 * finished frames into a memory surface that other slots may share. init makes the texture,
 * attaches it as colour attachment 0 and checks that the framebuffer is complete before it picks a
 * surface. readBack locks that surface and sets its size. It then copies either the changed rows
 * or, when the surface held a frame of another size or none was given, all rows, and records what
 * it copied as damage. deinit lets go of the framebuffer, the texture and the target's reference
 * to the surface.
 */
#include "renderer/render_target.h"

#include <algorithm>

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
    // GL never hands out zero as a framebuffer name, so zero means none was created.
    if (framebuffer == 0) return std::unexpected(Error::MetalFailed);
    target.framebuffer_ = GlName(api.gl, GlObjectType::framebuffer, framebuffer);
    api.gl.NamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, target.texture_.texture(), 0);
    // Checked in the draw role the target is used in; drawing into an incomplete framebuffer
    // fails.
    if (api.gl.CheckNamedFramebufferStatus(framebuffer, GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        return std::unexpected(Error::MetalFailed);
    }
    if (surface) {
        // The shared copy keeps describing the frame in it until this target's first frame is read back.
        target.surface_ = std::move(surface);
        return target;
    }
    // The target's own surface starts at its size with no bytes, so its first readBack copies
    // every row, because the size of bgra does not match.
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

void RenderTarget::readBack(bool pixels, std::optional<Rows> changed) {
    // Nothing to do after deinit, or when no texture exists.
    if (!surface_ || texture_.texture() == 0) return;
    std::lock_guard lock(surface_->lock);
    const std::uint32_t width = texture_.width();
    const std::uint32_t height = texture_.height();
    // Four bytes per BGRA pixel, computed in size_t so the product cannot wrap at 32 bits: 1920 ×
    // 1080 gives 8,294,400 bytes.
    const std::size_t length = std::size_t{width} * height * 4;
    // The rows left alone must be this frame's: the surface holds the frame before it, of this size.
    const bool whole = !changed || surface_->width != width || surface_->height != height ||
                       surface_->bgra.size() != length;
    surface_->width = width;
    surface_->height = height;
    // Without pixels, only the size and a full-height damage are recorded, and no bytes are
    // copied.
    if (!pixels) {
        surface_->addDamage(0, height);
        return;
    }
    Rows rows{0, height};
    // Changed rows are clamped to the height: at height 100, {90, 120} becomes {90, 100}, and
    // {100, 120} becomes empty and returns just below.
    if (!whole) rows = {std::min(changed->top, height), std::min(changed->bottom, height)};
    if (rows.top >= rows.bottom) return;
    // resize keeps the bytes already there, and the rows not copied must stay the previous
    // frame's.
    surface_->bgra.resize(length);
    // Rows are packed with no padding, which matches the offsets below, where row r starts at r ×
    // width × 4.
    gl_->PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl_->PixelStorei(GL_PACK_ROW_LENGTH, 0);
    // Byte offset of the first copied row: top 10 at width 800 gives 32,000.
    const std::size_t first = std::size_t{rows.top} * width * 4;
    const std::size_t count = std::size_t{rows.bottom - rows.top} * width * 4;
    // GL_BGRA of an sRGB texture gives the stored bytes: no conversion happens on the way out.
    gl_->GetTextureSubImage(texture_.texture(), 0, 0, static_cast<GLint>(rows.top), 0, static_cast<GLsizei>(width),
                            static_cast<GLsizei>(rows.bottom - rows.top), 1, GL_BGRA, GL_UNSIGNED_BYTE,
                            static_cast<GLsizei>(count), surface_->bgra.data() + first);
    surface_->addDamage(rows.top, rows.bottom);
}

}  // namespace vessa
