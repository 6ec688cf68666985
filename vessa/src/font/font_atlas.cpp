/*
 * Packs glyph bitmaps into one square pixel buffer using a skyline: nodes_ is a list of segments
 * ordered by x, each holding the lowest free row above its span. A one-pixel border is kept empty
 * on every side. init allocates zeroed pixels and a single node. reserve places a rectangle and
 * updates the skyline, and set copies pixels into a reserved region while stamping the change.
 * changedSince uses those stamps to return the union of regions that changed after a given stamp,
 * falling back to the whole atlas once the ring of remembered changes has overwritten the entries
 * needed to answer. grow enlarges the buffer while keeping existing pixels and placements.
 */
#include "font/font_atlas.h"

#include <algorithm>

#include <cassert>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <utility>

namespace vessa::font {
namespace {

constexpr std::size_t kInitialNodes = 64;

// size × size × bytes per pixel, or nullopt when it does not fit a size_t.
std::optional<std::size_t> pixelBytes(std::uint32_t size, std::uint32_t bytesPerPixel) {
    std::size_t rows = 0;
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(std::size_t{size}, std::size_t{size}, &rows)) return std::nullopt;
    if (__builtin_mul_overflow(rows, std::size_t{bytesPerPixel}, &bytes)) return std::nullopt;
    return bytes;
}

std::uint8_t* allocatePixels(std::pmr::memory_resource& memory, std::size_t bytes) {
    try {
        // At least one byte is requested so that a zero-byte request still yields a pointer that
        // can be deallocated. release() mirrors this by deallocating 1 byte when the count is 0.
        auto* pixels = static_cast<std::uint8_t*>(memory.allocate(bytes == 0 ? 1 : bytes, 1));
        std::memset(pixels, 0, bytes);
        return pixels;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Makes room for one more node; the list is unchanged when the memory cannot be had.
bool reserveOneMore(std::pmr::vector<AtlasNode>& nodes) {
    // Reserving before a change means the later insert or push_back cannot reallocate and throw
    // after the atlas has been partly modified.
    if (nodes.size() < nodes.capacity()) return true;
    try {
        nodes.reserve(std::max<std::size_t>(kInitialNodes, nodes.capacity() * 2));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

}  // namespace

std::uint32_t FontAtlas::bytesPerPixel(Format format) {
    switch (format) {
        case Format::grayscale: return 1;
        case Format::rgb: return 3;
        case Format::bgra: return 4;
    }
    // This is reached only for a Format value outside the listed enumerators.
    return 1;
}

FontAtlas::FontAtlas(std::pmr::memory_resource& memory, Format format)
    : memory_(&memory), nodes_(&memory), format_(format) {}

// Atomics cannot be moved, so their current values are loaded instead. Exchanging data_,
// byteCount_ and size_ leaves the source empty, so its destructor's release() frees nothing.
FontAtlas::FontAtlas(FontAtlas&& other) noexcept
    : memory_(other.memory_),
      data_(std::exchange(other.data_, nullptr)),
      byteCount_(std::exchange(other.byteCount_, 0)),
      nodes_(std::move(other.nodes_)),
      modified_(other.modified_.load()),
      resized_(other.resized_.load()),
      size_(std::exchange(other.size_, 0)),
      format_(other.format_),
      changes_(other.changes_),
      changeCount_(other.changeCount_),
      forgotten_(other.forgotten_) {}

FontAtlas::~FontAtlas() { release(); }

void FontAtlas::release() {
    // The size passed must match the one used by allocatePixels, which maps 0 to 1.
    if (data_ != nullptr) memory_->deallocate(data_, byteCount_ == 0 ? 1 : byteCount_, 1);
    data_ = nullptr;
    byteCount_ = 0;
}

std::expected<FontAtlas, Error> FontAtlas::init(std::pmr::memory_resource& memory, std::uint32_t size, Format format) {
    // Below 2 pixels there is no column inside the border.
    if (size < 2) return std::unexpected(Error::InvalidArgument);
    // Both possible failures, node capacity and pixel memory, are checked before size_ is set. A
    // failed init therefore returns nothing partly built, and the temporary's destructor releases
    // whatever was allocated.
    const auto bytes = pixelBytes(size, bytesPerPixel(format));
    if (!bytes) return std::unexpected(Error::OutOfMemory);
    FontAtlas atlas(memory, format);
    try {
        atlas.nodes_.reserve(kInitialNodes);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    atlas.data_ = allocatePixels(memory, *bytes);
    if (atlas.data_ == nullptr) return std::unexpected(Error::OutOfMemory);
    atlas.byteCount_ = *bytes;
    atlas.size_ = size;
    // The clear step: zero pixels (already), one node spanning the inside of the border.
    atlas.forgotten_ = atlas.modified_.fetch_add(1, std::memory_order_release) + 1;
    // For size 512 the node starts at x = 1 with width 510, ending at 511, which is the last
    // column before the right border.
    atlas.nodes_.push_back({1, 1, size - 2});
    return atlas;
}

AtlasRegion FontAtlas::changedSince(std::uint64_t since) const {
    // Stamps below forgotten_ may belong to changes whose ring slots were overwritten, so only the
    // full atlas is a correct answer.
    if (since < forgotten_) return AtlasRegion{0, 0, size_, size_};
    std::uint32_t left = size_, top = size_, right = 0, bottom = 0;
    const std::size_t remembered = std::min(changeCount_, kRememberedChanges);
    for (std::size_t i = 0; i < remembered; ++i) {
        const Change& change = changes_[i];
        // Changes stamped at or before since, or with an empty area, are left out. For example,
        // with changes stamped 2 at {1,1,4,4} and 3 at {10,1,2,2}, changedSince(1) returns
        // {1,1,11,4} and changedSince(2) returns {10,1,2,2}.
        if (change.modified <= since || change.region.width == 0 || change.region.height == 0) continue;
        left = std::min(left, change.region.x);
        top = std::min(top, change.region.y);
        right = std::max(right, change.region.x + change.region.width);
        bottom = std::max(bottom, change.region.y + change.region.height);
    }
    // When nothing newer was found, the extremes were never updated, so an empty region is
    // returned.
    if (right <= left || bottom <= top) return AtlasRegion{};
    return AtlasRegion{left, top, right - left, bottom - top};
}

std::expected<AtlasRegion, Error> FontAtlas::reserve(std::uint32_t width, std::uint32_t height) {
    // A 0×0 request succeeds without touching the skyline.
    if (width == 0 && height == 0) return AtlasRegion{};
    if (nodes_.empty()) return std::unexpected(Error::AtlasFull);

    // Bottom-left: the position whose rectangle bottom is highest up, then the narrower node, then the first.
    // Sums are done in 64 bits so that no width or height can wrap past the limit.
    const std::uint64_t limit = size_ - 1;
    std::uint64_t bestBottom = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t bestWidth = std::numeric_limits<std::uint32_t>::max();
    std::optional<std::size_t> bestIndex;
    std::uint32_t bestX = 0;
    std::uint32_t bestY = 0;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        const AtlasNode& node = nodes_[i];
        // The limit is size_ − 1, so a rectangle may end no later than the start of the right and
        // bottom border.
        if (std::uint64_t{node.x} + width > limit) continue;
        std::uint32_t y = node.y;
        std::uint32_t remaining = width;
        bool fits = true;
        // The rectangle rests on the highest node it spans. The walk starts at node i and takes
        // each node's y until the requested width is covered.
        for (std::size_t j = i; j < nodes_.size(); ++j) {
            y = std::max(y, nodes_[j].y);
            if (std::uint64_t{y} + height > limit) {
                fits = false;
                break;
            }
            remaining = remaining > nodes_[j].width ? remaining - nodes_[j].width : 0;
            if (remaining == 0) break;
        }
        if (!fits) continue;
        const std::uint64_t bottom = std::uint64_t{y} + height;
        // Ties on the bottom go to the narrower starting node. Because the comparison is strict,
        // an equal width keeps the earlier index.
        if (bottom < bestBottom || (bottom == bestBottom && node.width > 0 && node.width < bestWidth)) {
            bestBottom = bottom;
            bestWidth = node.width;
            bestIndex = i;
            bestX = node.x;
            bestY = y;
        }
    }
    if (!bestIndex) return std::unexpected(Error::AtlasFull);
    // Nodes are checked before insertion so that a failure here leaves the skyline unchanged.
    if (!reserveOneMore(nodes_)) return std::unexpected(Error::OutOfMemory);

    // For example, on a fresh 64-pixel atlas a 10×4 request picks x = 1, y = 1. It inserts
    // {1,5,10} in front of the old node, which the loop below cuts to {11,1,52}. The method
    // returns {1,1,10,4}.
    const AtlasNode placed{bestX, bestY + height, width};
    nodes_.insert(nodes_.begin() + static_cast<std::ptrdiff_t>(*bestIndex), placed);

    // Cut the nodes that the new one covers.
    const std::uint32_t right = placed.x + placed.width;
    std::size_t k = *bestIndex + 1;
    while (k < nodes_.size()) {
        AtlasNode& node = nodes_[k];
        // The loop stops at the first node that starts at or past the new right edge, or that
        // keeps some width after trimming. Nodes that are fully covered are erased.
        if (node.x >= right) break;
        const std::uint32_t shrink = right - node.x;
        node.x = right;
        node.width = node.width > shrink ? node.width - shrink : 0;
        if (node.width > 0) break;
        nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(k));
    }

    // Merge neighbours of equal height.
    for (std::size_t i = 0; i + 1 < nodes_.size();) {
        if (nodes_[i].y == nodes_[i + 1].y) {
            nodes_[i].width += nodes_[i + 1].width;
            nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(i + 1));
        } else {
            ++i;
        }
    }
    return AtlasRegion{bestX, bestY, width, height};
}

void FontAtlas::set(const AtlasRegion& region, std::span<const std::uint8_t> pixels) {
    const std::size_t depth = bytesPerPixel(format_);
    const std::size_t rowBytes = std::size_t{region.width} * depth;
    // These bounds and size checks are asserts, so they apply only in builds where assert is
    // active.
    assert(std::uint64_t{region.x} + region.width <= size_ && std::uint64_t{region.y} + region.height <= size_);
    assert(pixels.size() >= rowBytes * region.height);
    for (std::uint32_t row = 0; rowBytes != 0 && row < region.height; ++row) {
        // The row stride is size_ × depth. A zero-width region copies nothing but is still
        // recorded as a change.
        const std::size_t target = (std::size_t{region.y + row} * size_ + region.x) * depth;
        std::memcpy(data_ + target, pixels.data() + row * rowBytes, rowBytes);
    }
    Change& slot = changes_[changeCount_ % kRememberedChanges];
    // When the ring is full, the slot about to be overwritten holds the oldest remembered stamp,
    // and forgotten_ rises to it.
    if (changeCount_ >= kRememberedChanges) forgotten_ = std::max(forgotten_, slot.modified);
    ++changeCount_;
    slot = Change{modified_.fetch_add(1, std::memory_order_release) + 1, region};
}

bool FontAtlas::empty() const {
    // True when every skyline segment still sits on row 1, meaning no reservation has raised any
    // part of it.
    return std::ranges::all_of(nodes_, [](const AtlasNode& node) { return node.y == 1; });
}

std::expected<void, Error> FontAtlas::grow(std::uint32_t newSize) {
    if (newSize == size_) return {};
    // Shrinking would cut reserved rectangles off.
    if (newSize < size_) return std::unexpected(Error::InvalidArgument);
    // Node capacity and the new buffer are both obtained before the old buffer is released. An
    // allocation failure therefore leaves the atlas at its old size and contents.
    if (!reserveOneMore(nodes_)) return std::unexpected(Error::OutOfMemory);
    const std::uint32_t depth = bytesPerPixel(format_);
    const auto bytes = pixelBytes(newSize, depth);
    if (!bytes) return std::unexpected(Error::OutOfMemory);
    std::uint8_t* pixels = allocatePixels(*memory_, *bytes);
    if (pixels == nullptr) return std::unexpected(Error::OutOfMemory);

    // Rows 1 to s − 2 keep their place; the border rows are empty and need no copy.
    const std::uint32_t oldSize = size_;
    // Rows are copied one by one because the stride changes from oldSize to newSize. The new
    // buffer is already zeroed, so the added area needs no clearing.
    for (std::uint32_t row = 1; row + 1 < oldSize; ++row) {
        std::memcpy(pixels + std::size_t{row} * newSize * depth, data_ + std::size_t{row} * oldSize * depth,
                    std::size_t{oldSize} * depth);
    }
    release();
    data_ = pixels;
    byteCount_ = *bytes;
    size_ = newSize;

    // The counters are bumped with release ordering only after data_, byteCount_ and size_ hold
    // their new values.
    modified_.fetch_add(1, std::memory_order_release);
    // The new segment starts at the old right border column, oldSize − 1, and runs to newSize − 1.
    // The old border column thereby becomes usable space.
    nodes_.push_back({oldSize - 1, 1, newSize - oldSize});
    modified_.fetch_add(1, std::memory_order_release);
    resized_.fetch_add(1, std::memory_order_release);
    return {};
}

}  // namespace vessa::font
