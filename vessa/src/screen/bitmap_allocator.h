#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "screen/page_capacity.h"

namespace vessa {

// Finds a run of n set bits (free chunks) in the words and clears it. Runs of up to 64 never
// cross a word; longer runs start at the free top bits of a word. Returns word × 64 + bit.
std::optional<std::uint64_t> findFreeRun(std::uint64_t* words, std::uint32_t count, std::uint64_t n);

// A chunk allocator in a page block: a bitmap of u64 words (1 = free) followed by the chunks.
class BitmapAllocator {
public:
    BitmapAllocator() = default;
    BitmapAllocator(std::uint32_t offset, const AllocatorLayout& layout)
        : bitmapOffset_(offset), chunksOffset_(offset + layout.chunksOffset), words_(layout.words),
          chunkSize_(layout.chunkSize) {}

    void init(std::byte* base);

    // Offset in the block of a run of chunks holding byteCount bytes, or none.
    std::optional<std::uint32_t> alloc(std::byte* base, std::uint64_t byteCount) {
        if (byteCount == 0) return std::nullopt;
        if (byteCount <= chunkSize_) return allocChunk(base);
        return allocRun(base, byteCount);
    }
    void free(std::byte* base, std::uint32_t offset, std::uint64_t byteCount);

    std::uint32_t chunkSize() const { return chunkSize_; }
    std::uint32_t words() const { return words_; }
    std::uint32_t chunksOffset() const { return chunksOffset_; }
    std::uint32_t hint() const { return hint_; }
    std::uint64_t chunksFor(std::uint64_t byteCount) const { return (byteCount + chunkSize_ - 1) / chunkSize_; }
    // Free chunks, for accounting checks.
    std::uint64_t freeChunks(const std::byte* base) const;

private:
    std::uint64_t* bitmap(std::byte* base) const { return reinterpret_cast<std::uint64_t*>(base + bitmapOffset_); }
    // One chunk (most graphemes): the lowest free one from the hint on, the one findFreeRun
    // would take, without its general run search.
    std::optional<std::uint32_t> allocChunk(std::byte* base) {
        std::uint64_t* words = bitmap(base);
        for (std::uint32_t i = hint_ < words_ ? hint_ : words_; i < words_; ++i) {
            if (words[i] == 0) continue;
            const auto bit = static_cast<std::uint64_t>(std::countr_zero(words[i]));
            words[i] &= words[i] - 1;
            hint_ = i;
            while (hint_ < words_ && words[hint_] == 0) ++hint_;
            return static_cast<std::uint32_t>(chunksOffset_ + (std::uint64_t{i} * 64 + bit) * chunkSize_);
        }
        return std::nullopt;
    }
    std::optional<std::uint32_t> allocRun(std::byte* base, std::uint64_t byteCount);

    std::uint32_t bitmapOffset_ = 0;
    std::uint32_t chunksOffset_ = 0;
    std::uint32_t words_ = 0;
    std::uint32_t chunkSize_ = 16;
    std::uint32_t hint_ = 0;
};

}  // namespace vessa
