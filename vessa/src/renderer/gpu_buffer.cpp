/*
 * Keeps one immutable-storage GL buffer that is replaced rather than resized when it must grow,
 * plus an optional buffer texture that is re-pointed at each new store. init makes the texture
 * view first and then a one-element store. sync is reserve followed by a write at offset 0, and
 * write maps only the range it fills.
 */
#include "renderer/gpu_buffer.h"

#include <algorithm>
#include <cstring>

namespace vessa {

std::expected<GpuBuffer, Error> GpuBuffer::init(const GlApi& gl, std::size_t element_size,
                                                GLenum texel_format) {
    GpuBuffer buffer;
    buffer.gl_ = &gl;
    buffer.element_size_ = element_size;
    buffer.texel_format_ = texel_format;
    if (texel_format != 0) {
        GLuint view = 0;
        gl.CreateTextures(GL_TEXTURE_BUFFER, 1, &view);
        if (view == 0) return std::unexpected(Error::MetalFailed);
        buffer.texel_view_ = GlName(gl, GlObjectType::texture, view);
    }
    if (!buffer.allocate(1)) return std::unexpected(Error::MetalFailed);
    return buffer;
}

void GpuBuffer::deinit() {
    texel_view_.reset();
    buffer_.reset();
    capacity_ = 0;
}

// Replaces the storage with room for `capacity` elements. On failure the buffer holds nothing, so the
// next sync allocates again.
bool GpuBuffer::allocate(std::size_t capacity) {
    // The old store is dropped first, so on failure buffer_ is empty and capacity_ is 0, which
    // makes reserve allocate again next time.
    buffer_.reset();
    capacity_ = 0;
    GLuint name = 0;
    gl_->CreateBuffers(1, &name);
    if (name == 0) return false;
    // Stale errors are cleared so that the GetError check below reports this storage call alone.
    clearGlErrors(*gl_);
    gl_->NamedBufferStorage(name, static_cast<GLsizeiptr>(capacity * element_size_), nullptr,
                            GL_MAP_WRITE_BIT | GL_DYNAMIC_STORAGE_BIT);
    if (gl_->GetError() != GL_NO_ERROR) {
        gl_->DeleteBuffers(1, &name);
        return false;
    }
    buffer_ = GlName(*gl_, GlObjectType::buffer, name);
    capacity_ = capacity;
    // A texture buffer view keeps reading the old store until it is re-pointed here.
    if (texel_view_) gl_->TextureBuffer(texel_view_.get(), texel_format_, name);
    return true;
}

std::expected<void, Error> GpuBuffer::sync(const void* data, std::size_t count) {
    if (auto room = reserve(count); !room) return std::unexpected(room.error());
    return write(0, data, count);
}

std::expected<bool, Error> GpuBuffer::reserve(std::size_t count) {
    if (buffer_ && capacity_ >= count) return false;
    // Double the count, at least 1: a sync of 5 into capacity 1 makes room for 10, and a count of
    // 0 with no store still makes 1.
    if (!allocate(std::max<std::size_t>(1, 2 * count))) return std::unexpected(Error::MetalFailed);
    return true;
}

std::expected<void, Error> GpuBuffer::write(std::size_t offset, const void* data, std::size_t count) {
    // offset + count must fit the capacity: offset 7 and count 2 against capacity 8 fail.
    if (!buffer_ || offset + count > capacity_) return std::unexpected(Error::MetalFailed);
    const std::size_t length = count * element_size_;
    // There is nothing to map for zero elements, so an empty sync succeeds without touching GL.
    if (length == 0) return {};
    // GL_MAP_INVALIDATE_RANGE_BIT lets the driver drop the old contents of the mapped range only;
    // elements outside it keep theirs.
    void* contents = gl_->MapNamedBufferRange(buffer_.get(), static_cast<GLintptr>(offset * element_size_),
                                              static_cast<GLsizeiptr>(length),
                                              GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
    if (contents == nullptr) return std::unexpected(Error::MetalFailed);
    std::memcpy(contents, data, length);
    // False: the store was lost while mapped (the driver says so on a mode change); the frame is redone.
    if (gl_->UnmapNamedBuffer(buffer_.get()) != GL_TRUE) return std::unexpected(Error::MetalFailed);
    return {};
}

}  // namespace vessa
