#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory_resource>
#include <span>
#include <vector>

#include "os/errors.h"

namespace vessa::font {

// A segment of columns [x, x + width) whose lowest free row is y.
struct AtlasNode {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    friend bool operator==(const AtlasNode&, const AtlasNode&) = default;
};

// A reserved rectangle; (x, y) is its top-left pixel.
struct AtlasRegion {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const AtlasRegion&, const AtlasRegion&) = default;
};

// A square pixel buffer that glyph bitmaps are packed into with a skyline ("bottom-left") packer. It never
// frees a rectangle and never shrinks; when a glyph does not fit its owner doubles it and tries once more.
//
// Kept true after every operation: the nodes are contiguous, ordered by x and cover columns 1 to size − 2,
// so row 0, column 0, the last row and the last column stay an empty border; no two neighbouring nodes share
// a y after a reservation; reserved rectangles never overlap and pixels outside them stay zero; `modified`
// and `resized` only grow. The atlas has no lock: its owner calls reserve, set and grow under its write lock,
// while a reader may poll `modified` at any time and reads the pixels under the read lock.
class FontAtlas {
  public:
    enum class Format : std::uint8_t { grayscale = 0, rgb = 1, bgra = 2 };

    // Allocates size × size pixels and room for 64 nodes from `memory`, then clears: `modified` becomes 1, the
    // pixels zero and the skyline the single node {1, 1, size − 2}. OutOfMemory when either allocation fails.
    static std::expected<FontAtlas, Error> init(std::pmr::memory_resource& memory, std::uint32_t size, Format format);

    FontAtlas(FontAtlas&& other) noexcept;
    FontAtlas& operator=(FontAtlas&&) = delete;
    FontAtlas(const FontAtlas&) = delete;
    FontAtlas& operator=(const FontAtlas&) = delete;
    ~FontAtlas();

    // A free rectangle of width × height: {0, 0, 0, 0} for 0 × 0; AtlasFull when nothing fits (nothing changes);
    // OutOfMemory when the node list cannot grow (nothing changes).
    std::expected<AtlasRegion, Error> reserve(std::uint32_t width, std::uint32_t height);
    // Copies tightly packed rows of the atlas's format, top row first, into the region.
    void set(const AtlasRegion& region, std::span<const std::uint8_t> pixels);
    // Grows to newSize (the owner passes twice the size): rectangles keep their coordinates and a node for the
    // new columns is appended. Nothing changes for the same size or on OutOfMemory.
    std::expected<void, Error> grow(std::uint32_t newSize);

    static std::uint32_t bytesPerPixel(Format format);

    std::span<const std::uint8_t> data() const { return {data_, byteCount_}; }
    // Nothing placed since the last clear (every skyline node still on row 1): the pixels are all zero.
    bool empty() const;
    std::span<const AtlasNode> nodes() const { return nodes_; }
    std::uint64_t modified() const { return modified_.load(std::memory_order_acquire); }
    std::uint64_t resized() const { return resized_.load(std::memory_order_acquire); }
    std::uint32_t size() const { return size_; }
    Format format() const { return format_; }
    // The smallest rectangle holding every pixel set since `modified()` was `since` (all zero when none
    // was), or the whole atlas when those changes are no longer all remembered (the last 64 are). Read
    // under the read lock, like the pixels. Growing changes no pixel: the new ones are zero.
    AtlasRegion changedSince(std::uint64_t since) const;

  private:
    struct Change {
        std::uint64_t modified = 0;
        AtlasRegion region;
    };
    static constexpr std::size_t kRememberedChanges = 64;

    FontAtlas(std::pmr::memory_resource& memory, Format format);
    void release();

    std::pmr::memory_resource* memory_;
    std::uint8_t* data_ = nullptr;
    std::size_t byteCount_ = 0;
    std::pmr::vector<AtlasNode> nodes_;
    std::atomic<std::uint64_t> modified_{0};
    std::atomic<std::uint64_t> resized_{0};
    std::uint32_t size_ = 0;
    Format format_;
    // The last changes by set, oldest overwritten first; changes up to `forgotten_` are not among them.
    std::array<Change, kRememberedChanges> changes_{};
    std::size_t changeCount_ = 0;
    std::uint64_t forgotten_ = 0;
};

}  // namespace vessa::font
