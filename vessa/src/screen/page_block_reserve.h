#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "screen/page_memory.h"

namespace vessa {

// A few standard page blocks made ready ahead of need. The first write to each 4 KiB of a freshly mapped
// block faults, and on a virtual machine each such fault can cost tens of microseconds, so a page list
// that grows (scrollback filling up) would pay milliseconds per block while its owner holds the terminal
// lock. The reader refills the reserve after it let the lock go; a growing page list then takes blocks
// that were mapped and touched already. Any other request, and a request the reserve cannot serve, goes
// to the memory underneath. Safe to use from several threads.
class PageBlockReserve final : public PageMemory {
  public:
    static constexpr std::size_t kDefaultBlocks = 3;

    explicit PageBlockReserve(PageMemory& underlying, std::size_t blocks = kDefaultBlocks);
    ~PageBlockReserve() override;
    PageBlockReserve(const PageBlockReserve&) = delete;
    PageBlockReserve& operator=(const PageBlockReserve&) = delete;

    // Maps and touches blocks until the reserve is full; the memory underneath is asked without any
    // lock of the reserve held. Call it without the terminal lock.
    void refill();
    // As refill, up to `blocks` ready (at most the capacity).
    void refillTo(std::size_t blocks);
    // Fills the reserve only when a standard block was asked of the reserve since the last top-up or clearDemand:
    // a terminal whose page lists never grow past their first blocks keeps no spare blocks mapped.
    void topUp();
    // Forgets the requests so far (the blocks a new terminal maps for its first pages).
    void clearDemand();
    // From now on only requests made on the calling thread count as demand: that is the reader, whose
    // parsing grows the page lists. A resize rebuilding pages on another thread takes a block in place of
    // one it gives back, which is no reason to keep three more ready.
    void countDemandOfThisThread();
    std::size_t ready() const;

    std::byte* mapBlock(std::size_t length) override;
    std::byte* mapBlockWithin(std::size_t length, std::uint64_t headroom) override;
    void unmapBlock(std::byte* block, std::size_t length) override;
    void* allocate(std::size_t bytes) override;
    void deallocate(void* memory, std::size_t bytes) override;

  private:
    // A ready block for a standard request (counted as demand), or null.
    std::byte* takeReady(std::size_t length);

    PageMemory& underlying_;
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::vector<std::byte*> ready_;
    bool asked_ = false;
    std::optional<std::thread::id> demandThread_;
};

}  // namespace vessa
