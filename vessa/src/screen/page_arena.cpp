#include "screen/page_arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "screen/page_memory.h"

namespace vessa {
namespace {

bool slotUsed(const std::vector<std::uint64_t>& used, std::size_t slot) { return (used[slot / 64] >> (slot % 64)) & 1; }

void markSlots(std::vector<std::uint64_t>& used, std::size_t first, std::size_t count, bool value) {
    for (std::size_t slot = first; slot < first + count; ++slot) {
        const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
        if (value) {
            used[slot / 64] |= bit;
        } else {
            used[slot / 64] &= ~bit;
        }
    }
}

}  // namespace

std::byte* mapAligned(std::size_t length, std::size_t alignment, int extraFlags) {
    const std::size_t mapped = length + alignment;
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | extraFlags, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    auto* start = static_cast<std::byte*>(raw);
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(start);
    const std::size_t head = (alignment - address % alignment) % alignment;
    if (head > 0) munmap(start, head);
    const std::size_t tail = mapped - head - length;
    if (tail > 0) munmap(start + head + length, tail);
    return start + head;
}

PageArena::PageArena(std::size_t rangeBytes) : rangeBytes_(rangeBytes) {}

PageArena::~PageArena() {
    for (const Range& range : ranges_) munmap(range.base, rangeBytes_);
}

std::size_t PageArena::ranges() const {
    const std::lock_guard lock(mutex_);
    return ranges_.size();
}

std::byte* PageArena::take(std::size_t length, bool largePages) {
    if (length == 0 || length > largestBlock()) return nullptr;
    const std::size_t slots = (length + kSlotBytes - 1) / kSlotBytes;
    const std::lock_guard lock(mutex_);
    for (Range& range : ranges_) {
        if (slotsPerRange() - range.usedSlots < slots) continue;
        if (std::byte* block = takeFrom(range, slots, largePages)) return block;
    }
    if (!reserveRange()) return nullptr;
    return takeFrom(ranges_.back(), slots, largePages);
}

std::byte* PageArena::takeFrom(Range& range, std::size_t slots, bool largePages) {
    // First fit from the start: blocks stay packed low, where the huge pages already are.
    std::size_t run = 0;
    for (std::size_t slot = 0; slot < slotsPerRange(); ++slot) {
        if (slot % 64 == 0 && range.used[slot / 64] == ~std::uint64_t{0}) {
            // 64 used slots at once: the blocks below the free space are passed quickly.
            slot += 63;
            run = 0;
            continue;
        }
        if (slotUsed(range.used, slot)) {
            run = 0;
            continue;
        }
        if (++run < slots) continue;
        const std::size_t first = slot + 1 - slots;
        markSlots(range.used, first, slots, true);
        range.usedSlots += slots;
        settlePieces(range, first, slots, largePages);
        return range.base + first * kSlotBytes;
    }
    return nullptr;
}

void PageArena::settlePieces(Range& range, std::size_t firstSlot, std::size_t slots, bool largePages) {
    constexpr std::size_t kSlotsPerPiece = kHugePageBytes / kSlotBytes;
    constexpr std::size_t kSmallPieces = kSmallPageBytes / kHugePageBytes;
    const std::size_t lastPiece = (firstSlot + slots - 1) / kSlotsPerPiece;
    for (std::size_t piece = std::max(firstSlot / kSlotsPerPiece, kSmallPieces); piece <= lastPiece; ++piece) {
        if (piece >= 64) break;  // past what the mask holds: small pages
        const std::uint64_t bit = std::uint64_t{1} << piece;
        if ((range.decidedPieces & bit) != 0) continue;
        // Settled before the block is first written: the fault that follows takes the page size.
        range.decidedPieces |= bit;
#ifdef MADV_HUGEPAGE
        // Without the advice (or with huge pages switched off) the piece simply keeps small pages.
        if (largePages) (void)madvise(range.base + piece * kHugePageBytes, kHugePageBytes, MADV_HUGEPAGE);
#endif
    }
}

bool PageArena::reserveRange() {
    // The range is only address space until a block in it is written.
    std::byte* base = mapAligned(rangeBytes_, kHugePageBytes, MAP_NORESERVE);
    if (base == nullptr) return false;
    Range range;
    range.base = base;
    range.used.assign((slotsPerRange() + 63) / 64, 0);
    ranges_.push_back(std::move(range));
    return true;
}

bool PageArena::give(std::byte* block, std::size_t length) {
    const std::size_t slots = (length + kSlotBytes - 1) / kSlotBytes;
    const std::lock_guard lock(mutex_);
    for (auto range = ranges_.begin(); range != ranges_.end(); ++range) {
        if (block < range->base || block >= range->base + rangeBytes_) continue;
        range->usedSlots -= slots;
        if (range->usedSlots == 0) {
            munmap(range->base, rangeBytes_);
            ranges_.erase(range);
            return true;
        }
        // Given back to the system, the block's memory reads as zeros when it is handed out again.
        if (!releasePageMemory(block, slots * kSlotBytes)) std::memset(block, 0, slots * kSlotBytes);
        markSlots(range->used, static_cast<std::size_t>(block - range->base) / kSlotBytes, slots, false);
        return true;
    }
    return false;
}

}  // namespace vessa
