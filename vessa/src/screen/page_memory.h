#pragma once

#include <cstddef>
#include <cstdint>

namespace vessa {

// Where a page list gets its memory: 16 KiB-aligned, zero-filled blocks for pages, and plain
// allocations for nodes, pins and compressed page bytes. Tests pass one that fails on demand.
class PageMemory {
public:
    virtual ~PageMemory() = default;

    // A zero-filled block of length bytes (a multiple of 16 KiB) aligned to 16 KiB, or null.
    virtual std::byte* mapBlock(std::size_t length) = 0;
    virtual void unmapBlock(std::byte* block, std::size_t length) = 0;
    // As mapBlock, for a page list that takes at most `headroom` more bytes of blocks before it reuses
    // its oldest: memory held in huge pages is used only where the list will fill them.
    virtual std::byte* mapBlockWithin(std::size_t length, std::uint64_t headroom) {
        (void)headroom;
        return mapBlock(length);
    }

    // General memory aligned for any object, or null.
    virtual void* allocate(std::size_t bytes) = 0;
    virtual void deallocate(void* memory, std::size_t bytes) = 0;

    // The operating system's page allocator and the heap.
    static PageMemory& system();
};

// Tells the system that a block's contents are no longer needed: it may reclaim the physical
// pages, which then read back as zeros. False when neither form of the advice was taken.
bool madviseReusable(std::byte* block, std::size_t length);

// Gives a block's physical pages back to the system at once; they read back as zeros. False when the
// system refused (the block is unchanged then).
bool releasePageMemory(std::byte* block, std::size_t length);

// Gives the physical pages of a block that stays unwritten for a while (a compressed page's) back to
// the system at once, as releasePageMemory, and keeps the block in small pages from then on: memory
// held in a huge page is counted whole while any of it is in use, and the system would otherwise
// fill the released pages again to make one. False when the system refused the release.
bool releaseIdlePageMemory(std::byte* block, std::size_t length);

// Tells the system that a block released with madviseReusable is about to be written again.
// Linux needs no such notice: a write simply keeps the page.
void madviseReusePageMemory(std::byte* block, std::size_t length);

}  // namespace vessa
