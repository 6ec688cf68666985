#pragma once

#include <cstddef>
#include <expected>
#include <span>

#include "os/errors.h"
#include "renderer/gl_api.h"

namespace vessa {

// A GPU buffer of elements of one size that grows to twice the asked count when too small and never
// shrinks. Buffers the shaders read per cell are also seen as a buffer texture of `texel_format`, which
// follows the storage when it is replaced. Every call needs the context that made the buffer current.
class GpuBuffer {
  public:
    // A buffer of capacity 1. `texel_format`: the internal format of the buffer texture, or 0 for none.
    static std::expected<GpuBuffer, Error> init(const GlApi& gl, std::size_t element_size,
                                                GLenum texel_format = 0);

    // Copies `count` elements from `data`, making room first. MetalFailed when the storage cannot be
    // made or written (the contents could not be reached); the next sync tries again.
    std::expected<void, Error> sync(const void* data, std::size_t count);
    template <typename T>
    std::expected<void, Error> sync(std::span<const T> elements) {
        return sync(elements.data(), elements.size());
    }

    // Makes room for `count` elements the way sync does; true when the storage was replaced, so that what
    // it held is gone. MetalFailed when no storage can be made.
    std::expected<bool, Error> reserve(std::size_t count);
    // Copies `count` elements from `data` into elements [offset, offset + count), which must lie within
    // the capacity; the rest of the buffer keeps its contents. MetalFailed as sync.
    std::expected<void, Error> write(std::size_t offset, const void* data, std::size_t count);

    void deinit();

    GLuint buffer() const { return buffer_.get(); }
    GLuint texelView() const { return texel_view_.get(); }
    std::size_t capacity() const { return capacity_; }
    std::size_t elementSize() const { return element_size_; }

  private:
    bool allocate(std::size_t capacity);

    const GlApi* gl_ = nullptr;
    GlName buffer_;
    GlName texel_view_;
    GLenum texel_format_ = 0;
    std::size_t element_size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace vessa
