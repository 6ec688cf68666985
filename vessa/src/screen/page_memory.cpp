#include "screen/page_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "screen/page_arena.h"
#include "screen/page_capacity.h"

namespace vessa {
namespace {

// Blocks from the arena start on its slots, so every slot start must be a block alignment.
static_assert(PageArena::kSlotBytes % kPageBlockAlignment == 0);

class SystemPageMemory final : public PageMemory {
public:
    std::byte* mapBlock(std::size_t length) override { return mapBlockWithin(length, UINT64_MAX); }

    std::byte* mapBlockWithin(std::size_t length, std::uint64_t headroom) override {
        std::byte* block = arena_.take(length, headroom >= PageArena::kHugePageBytes + length);
        if (block == nullptr) block = mapAligned(length, kPageBlockAlignment);
        if (block == nullptr) return nullptr;
        // A page's cells are all written as its rows fill: fault the block in with one call
        // rather than one fault per 4 KiB on the hot print path. Kernels without the advice
        // fault lazily as before.
#ifdef MADV_POPULATE_WRITE
        (void)madvise(block, length, MADV_POPULATE_WRITE);
#endif
        return block;
    }

    void unmapBlock(std::byte* block, std::size_t length) override {
        if (!arena_.give(block, length)) munmap(block, length);
    }

    void* allocate(std::size_t bytes) override { return ::operator new(bytes, std::nothrow); }
    void deallocate(void* memory, std::size_t) override { ::operator delete(memory); }

private:
    PageArena arena_;
};

}  // namespace

PageMemory& PageMemory::system() {
    // Never destroyed: page lists owned by other static objects may outlive this one.
    static auto* memory = new SystemPageMemory();
    return *memory;
}

bool madviseReusable(std::byte* block, std::size_t length) {
#ifdef MADV_FREE
    if (madvise(block, length, MADV_FREE) == 0) return true;
#endif
    return madvise(block, length, MADV_DONTNEED) == 0;
}

bool releasePageMemory(std::byte* block, std::size_t length) { return madvise(block, length, MADV_DONTNEED) == 0; }

bool releaseIdlePageMemory(std::byte* block, std::size_t length) {
#ifdef MADV_NOHUGEPAGE
    // Asked first: released pages of a range that may be huge would be refilled with zeros.
    (void)madvise(block, length, MADV_NOHUGEPAGE);
#endif
    return releasePageMemory(block, length);
}

void madviseReusePageMemory(std::byte*, std::size_t) {}

}  // namespace vessa
