#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "os/errors.h"

namespace vessa {

// Every page block is a multiple of this, and pooled blocks are aligned to it.
inline constexpr std::size_t kPageBlockAlignment = 16 * 1024;
// The block length of a page laid out for the standard capacity; the page pool hands out
// blocks of exactly this size.
inline constexpr std::size_t kStandardPageBytes = 409'600;

// What a page block is laid out to hold.
struct PageCapacity {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    std::uint16_t styles = 0;
    std::uint16_t hyperlink_bytes = 0;
    std::uint32_t grapheme_bytes = 0;
    std::uint32_t string_bytes = 0;

    static constexpr PageCapacity standard() { return {215, 215, 128, 192, 8192, 2048}; }
    // One 16 KiB block with little room besides the cells, for test programs: their short runs
    // make and check such pages cheaply, cross page boundaries often and grow pages often.
    static constexpr PageCapacity small() { return {40, 24, 16, 192, 512, 256}; }

    // The same block length with a new column count and as many rows as fit.
    std::expected<PageCapacity, Error> adjust(std::optional<std::uint16_t> newCols = std::nullopt) const;

    // ".{ .cols = 80, .rows = 591, ... }" for the log.
    std::string format() const;

    bool operator==(const PageCapacity&) const = default;
};

// Sizes of a refcounted set inside a page block.
struct SetLayout {
    std::uint32_t tableSize = 0;      // buckets, a power of two
    std::uint32_t itemsOffset = 0;    // relative to the set's start
    std::uint32_t itemsCapacity = 0;  // ids 0 .. itemsCapacity - 1
    std::uint32_t totalBytes = 0;

    static SetLayout of(std::uint64_t requested, std::uint32_t itemSize, std::uint32_t itemAlignment);
};

// Sizes of an offset hash map inside a page block.
struct MapLayout {
    std::uint32_t capacity = 0;       // slots, a power of two (0: header only)
    std::uint32_t keysOffset = 0;     // relative to the first metadata byte
    std::uint32_t valuesOffset = 0;   // relative to the first metadata byte
    std::uint32_t totalBytes = 0;     // header included

    static constexpr std::uint32_t kHeaderBytes = 16;
    static MapLayout of(std::uint64_t count, std::uint32_t maxLoadPercent, std::uint32_t valueSize,
                        std::uint32_t valueAlignment);
};

// Sizes of a chunk allocator inside a page block.
struct AllocatorLayout {
    std::uint32_t words = 0;
    std::uint32_t chunkSize = 0;
    std::uint32_t chunksOffset = 0;  // relative to the bitmap
    std::uint32_t totalBytes = 0;

    static AllocatorLayout of(std::uint64_t bytes, std::uint32_t chunkSize);
};

// Offsets of every region of a page block laid out for one capacity. Offsets are computed in
// 64 bits so that a capacity too big for 32-bit offsets can be recognised.
struct PageLayout {
    std::uint64_t rowsOffset = 0;
    std::uint64_t cellsOffset = 0;
    std::uint64_t stylesOffset = 0;
    SetLayout styles;
    std::uint64_t graphemeAllocOffset = 0;
    AllocatorLayout graphemeAlloc;
    std::uint64_t graphemeMapOffset = 0;  // the map header; metadata follows it
    MapLayout graphemeMap;
    std::uint64_t stringAllocOffset = 0;
    AllocatorLayout stringAlloc;
    std::uint64_t hyperlinkSetOffset = 0;
    SetLayout hyperlinkSet;
    std::uint64_t hyperlinkMapOffset = 0;
    MapLayout hyperlinkMap;
    std::uint64_t end = 0;
    std::uint64_t blockLength = 0;

    static PageLayout of(const PageCapacity& capacity);
    bool fitsOffsets() const { return blockLength <= 0xFFFF'FFFFull; }
};

}  // namespace vessa
