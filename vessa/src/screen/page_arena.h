#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vessa {

// An anonymous read-write mapping of length bytes whose start is a multiple of alignment (a
// multiple of the system page size): one alignment more is mapped and the ends are cut off.
// Null when the system refused. extraFlags are added to MAP_PRIVATE | MAP_ANONYMOUS.
std::byte* mapAligned(std::size_t length, std::size_t alignment, int extraFlags = 0);

// Page blocks carved out of large address ranges reserved up front. A block mapped on its own
// gets 4 KiB pages, and on a virtual machine the first write to each of them can trap to the
// host for tens of microseconds: filling a 50 MB scrollback paid more for that than for the
// text. A reserved range is 2 MiB-aligned and its 2 MiB pieces ask for transparent huge pages,
// so the blocks that fill one share one fault. Its first 4 MiB keep small pages: a process with
// a few small terminals holds only the memory they write, as with blocks mapped one by one.
// Past that, a piece becomes huge when its first block is taken by a caller that will fill it
// (largePages): the huge page is held whole, so a page list a few blocks short of its limit
// keeps small pages and does not hold the rest of a piece it will never write.
// Free parts of a range always read as zeros (never written, or given back to the system), so
// every block handed out is zero-filled. A range with no block left in it is unmapped. Safe to
// use from several threads.
class PageArena {
public:
    static constexpr std::size_t kSlotBytes = 16 * 1024;
    static constexpr std::size_t kHugePageBytes = 2 * 1024 * 1024;
    static constexpr std::size_t kSmallPageBytes = 2 * kHugePageBytes;
    static constexpr std::size_t kDefaultRangeBytes = 64 * 1024 * 1024;

    // rangeBytes: a multiple of kHugePageBytes (pieces past the 64th keep small pages).
    explicit PageArena(std::size_t rangeBytes = kDefaultRangeBytes);
    ~PageArena();
    PageArena(const PageArena&) = delete;
    PageArena& operator=(const PageArena&) = delete;

    // A zero-filled block of length bytes aligned to kSlotBytes, or null when the block is larger
    // than the arena serves (a quarter of a range) or the system refused a new range. largePages:
    // the caller will take at least a huge page's worth more, so a piece the block starts may be huge.
    std::byte* take(std::size_t length, bool largePages = true);
    // Returns a block take handed out; false (and nothing done) when the block is not the arena's.
    bool give(std::byte* block, std::size_t length);
    // The largest block take serves.
    std::size_t largestBlock() const { return rangeBytes_ / 4; }
    // How many ranges are reserved now.
    std::size_t ranges() const;

private:
    struct Range {
        std::byte* base = nullptr;
        std::vector<std::uint64_t> used;  // one bit per slot
        std::size_t usedSlots = 0;
        std::uint64_t decidedPieces = 0;  // one bit per 2 MiB piece whose page size is settled
    };

    std::size_t slotsPerRange() const { return rangeBytes_ / kSlotBytes; }
    bool reserveRange();
    std::byte* takeFrom(Range& range, std::size_t slots, bool largePages);
    void settlePieces(Range& range, std::size_t firstSlot, std::size_t slots, bool largePages);

    const std::size_t rangeBytes_;
    mutable std::mutex mutex_;
    std::vector<Range> ranges_;
};

}  // namespace vessa
