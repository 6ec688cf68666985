/*
 * Turns a page capacity into the byte layout of its block, and back again. PageLayout::of places
 * the regions front to back: row words, cells, the style set, the grapheme allocator and map, the
 * string allocator, and the hyperlink set and map. Each region is sized by the SetLayout,
 * MapLayout or AllocatorLayout helper and aligned before the next one starts, and the end is
 * rounded up to kPageBlockAlignment. PageCapacity::adjust keeps that block length fixed and works
 * backwards to find how many rows of a new width fit.
 */
#include "screen/page_capacity.h"

#include <bit>

#include <fmt/format.h>

namespace vessa {
namespace {

constexpr std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

constexpr std::uint64_t alignDown(std::uint64_t value, std::uint64_t alignment) {
    return value / alignment * alignment;
}

constexpr std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// Item and value sizes of the page-local structures.
constexpr std::uint32_t kStyleItemBytes = 36;
constexpr std::uint32_t kHyperlinkItemBytes = 48;
constexpr std::uint32_t kGraphemeValueBytes = 16;
constexpr std::uint32_t kHyperlinkValueBytes = 2;
constexpr std::uint32_t kGraphemeChunkBytes = 16;
constexpr std::uint32_t kStringChunkBytes = 32;

// Each hyperlink is budgeted 48 bytes and the quotient rounds down, so the standard 192 bytes give
// 4 entries and 47 bytes give none.
std::uint64_t hyperlinkEntries(const PageCapacity& capacity) { return capacity.hyperlink_bytes / 48; }

}  // namespace

SetLayout SetLayout::of(std::uint64_t requested, std::uint32_t itemSize, std::uint32_t itemAlignment) {
    if (requested == 0) return {};
    SetLayout layout;
    // Buckets take 2 bytes each, and 13/16 of them can hold items: 128 requested styles give 128
    // buckets and 104 items at offset 256, for 256 + 104 × 36 = 4000 bytes.
    layout.tableSize = static_cast<std::uint32_t>(std::bit_ceil(requested));
    layout.itemsCapacity = static_cast<std::uint32_t>(layout.tableSize * 13 / 16);  // 0.8125
    layout.itemsOffset = static_cast<std::uint32_t>(alignUp(std::uint64_t{layout.tableSize} * 2, itemAlignment));
    layout.totalBytes = layout.itemsOffset + layout.itemsCapacity * itemSize;
    return layout;
}

MapLayout MapLayout::of(std::uint64_t count, std::uint32_t maxLoadPercent, std::uint32_t valueSize,
                        std::uint32_t valueAlignment) {
    MapLayout layout;
    if (count == 0) {
        layout.totalBytes = kHeaderBytes;
        return layout;
    }
    // (count × 100 − 1) / maxLoadPercent + 1 is the ceiling of count × 100 / maxLoadPercent, then
    // raised to a power of two: 64 hyperlink cells at 80 % need 80 slots, so 128.
    layout.capacity = static_cast<std::uint32_t>(std::bit_ceil((count * 100 - 1) / maxLoadPercent + 1));
    // The metadata starts 8-aligned (the header is 16 bytes at an 8-aligned offset), so
    // alignment relative to it is alignment in the block.
    layout.keysOffset = static_cast<std::uint32_t>(alignUp(layout.capacity, 4));
    // One metadata byte per slot comes first, then 4-byte keys, then the values at their
    // alignment: 512 grapheme slots put the keys at 512 and the values at 512 + 2048 = 2560.
    layout.valuesOffset =
        static_cast<std::uint32_t>(alignUp(layout.keysOffset + std::uint64_t{layout.capacity} * 4, valueAlignment));
    layout.totalBytes = kHeaderBytes + layout.valuesOffset + layout.capacity * valueSize;
    return layout;
}

AllocatorLayout AllocatorLayout::of(std::uint64_t bytes, std::uint32_t chunkSize) {
    AllocatorLayout layout;
    layout.chunkSize = chunkSize;
    // One 64-bit bitmap word tracks 64 chunks, so room rounds up to whole words: 16 bytes of
    // 16-byte chunks is a single chunk but still gets a full word, 8 + 64 × 16 = 1032 bytes. Zero
    // bytes give zero words and zero bytes.
    layout.words = static_cast<std::uint32_t>(ceilDiv(ceilDiv(bytes, chunkSize), 64));
    layout.chunksOffset = layout.words * 8;
    layout.totalBytes = layout.chunksOffset + layout.words * 64 * chunkSize;
    return layout;
}

PageLayout PageLayout::of(const PageCapacity& capacity) {
    PageLayout layout;
    std::uint64_t offset = 0;
    layout.rowsOffset = 0;
    // Each row takes an 8-byte row word and each cell 8 bytes: 215 rows put the cells at 1720 and
    // the styles at 1720 + 215 × 215 × 8 = 371520.
    offset = std::uint64_t{capacity.rows} * 8;
    layout.cellsOffset = offset;
    offset += std::uint64_t{capacity.rows} * capacity.cols * 8;

    layout.styles = SetLayout::of(capacity.styles, kStyleItemBytes, 4);
    layout.stylesOffset = offset;
    offset += layout.styles.totalBytes;

    offset = alignUp(offset, 8);
    layout.graphemeAlloc = AllocatorLayout::of(capacity.grapheme_bytes, kGraphemeChunkBytes);
    layout.graphemeAllocOffset = offset;
    offset += layout.graphemeAlloc.totalBytes;

    offset = alignUp(offset, 8);
    // The grapheme map gets one slot per allocator chunk at a full load: 8192 bytes make 512
    // chunks and 512 slots.
    const std::uint64_t graphemeCount =
        capacity.grapheme_bytes == 0 ? 0 : ceilDiv(capacity.grapheme_bytes, kGraphemeChunkBytes);
    layout.graphemeMap = MapLayout::of(graphemeCount, 100, kGraphemeValueBytes, 8);
    layout.graphemeMapOffset = offset;
    offset += layout.graphemeMap.totalBytes;

    offset = alignUp(offset, 8);
    layout.stringAlloc = AllocatorLayout::of(capacity.string_bytes, kStringChunkBytes);
    layout.stringAllocOffset = offset;
    offset += layout.stringAlloc.totalBytes;

    offset = alignUp(offset, 8);
    layout.hyperlinkSet = SetLayout::of(hyperlinkEntries(capacity), kHyperlinkItemBytes, 8);
    layout.hyperlinkSetOffset = offset;
    offset += layout.hyperlinkSet.totalBytes;

    offset = alignUp(offset, 4);
    // Room for 16 linked cells per hyperlink, at most 80 % full.
    layout.hyperlinkMap = MapLayout::of(hyperlinkEntries(capacity) * 16, 80, kHyperlinkValueBytes, 2);
    layout.hyperlinkMap.totalBytes = static_cast<std::uint32_t>(alignUp(layout.hyperlinkMap.totalBytes, 4));
    layout.hyperlinkMapOffset = offset;
    offset += layout.hyperlinkMap.totalBytes;

    layout.end = offset;
    // The standard capacity ends at 397664, which rounds up to 25 blocks of 16 KiB, 409600 bytes.
    layout.blockLength = alignUp(offset, kPageBlockAlignment);
    return layout;
}

std::expected<PageCapacity, Error> PageCapacity::adjust(std::optional<std::uint16_t> newCols) const {
    if (!newCols) return *this;
    const PageLayout layout = PageLayout::of(*this);
    // Lay the page-local structures out backwards from the end of the block: what is left is
    // the room for rows and cells.
    std::uint64_t available = layout.blockLength;
    const std::uint64_t tail =
        std::uint64_t{layout.hyperlinkMap.totalBytes} + layout.hyperlinkSet.totalBytes + layout.stringAlloc.totalBytes;
    if (tail > available) return std::unexpected(Error::OutOfMemory);
    // Each step mirrors the forward alignment. For the standard block: 409600 − 3120 = 406480,
    // minus 19024 grapheme bytes is 387456, and minus 4000 style bytes leaves 383456 for rows and
    // cells.
    available = alignDown(available - tail, 8);
    const std::uint64_t graphemes = std::uint64_t{layout.graphemeMap.totalBytes} + layout.graphemeAlloc.totalBytes;
    if (graphemes > available) return std::unexpected(Error::OutOfMemory);
    available = alignDown(available - graphemes, 8);
    if (layout.styles.totalBytes > available) return std::unexpected(Error::OutOfMemory);
    available -= layout.styles.totalBytes;

    if (std::uint64_t{8} * *newCols >= alignDown(available, 8) || *newCols == 0) {
        return std::unexpected(Error::OutOfMemory);
    }
    PageCapacity adjusted = *this;
    adjusted.cols = *newCols;
    // Each row costs 8 bytes per column plus its 8-byte row word, so 80 columns give 383456 / 648
    // = 591 rows. The count is capped at the 16-bit maximum.
    const std::uint64_t rows = available / (std::uint64_t{8} * *newCols + 8);
    adjusted.rows = static_cast<std::uint16_t>(rows > 0xFFFF ? 0xFFFF : rows);
    return adjusted;
}

std::string PageCapacity::format() const {
    return fmt::format(".{{ .cols = {}, .rows = {}, .styles = {}, .hyperlink_bytes = {}, .grapheme_bytes = {}, "
                       ".string_bytes = {} }}",
                       cols, rows, styles, hyperlink_bytes, grapheme_bytes, string_bytes);
}

}  // namespace vessa
