/*
 * Keeps up to a fixed number of standard-size page blocks mapped and pre-faulted ahead of need,
 * wrapping another PageMemory. Standard-size requests are served from the ready stack first and
 * otherwise passed on, like every other call. Taking a block records demand, and topUp refills
 * only after such demand, so a caller can run refills between bursts of work.
 */
#include "screen/page_block_reserve.h"

#include <algorithm>

#include "screen/page_capacity.h"

namespace vessa {

namespace {
constexpr std::size_t kTouchStride = 4096;
}  // namespace

PageBlockReserve::PageBlockReserve(PageMemory& underlying, std::size_t blocks)
    : underlying_(underlying), capacity_(blocks) {
    ready_.reserve(blocks);
}

PageBlockReserve::~PageBlockReserve() {
    // Blocks still waiting are handed back to the underlying memory with the size they were mapped
    // at.
    for (std::byte* block : ready_) underlying_.unmapBlock(block, kStandardPageBytes);
}

void PageBlockReserve::refill() { refillTo(capacity_); }

void PageBlockReserve::refillTo(std::size_t blocks) {
    // Mapping and touching happen outside the lock, so takers are never held up by page faults; a
    // failed map simply ends the refill.
    const std::size_t wanted = std::min(blocks, capacity_);
    for (;;) {
        {
            const std::lock_guard lock(mutex_);
            if (ready_.size() >= wanted) return;
        }
        std::byte* block = underlying_.mapBlock(kStandardPageBytes);
        if (block == nullptr) return;
        // Writing the zero it already holds keeps the block zero-filled and takes each fault now.
        for (std::size_t at = 0; at < kStandardPageBytes; at += kTouchStride) {
            reinterpret_cast<volatile std::byte*>(block)[at] = std::byte{0};
        }
        const std::lock_guard lock(mutex_);
        // Another refill may have filled the stack while this block was being touched; the surplus
        // block is unmapped rather than growing the stack past wanted.
        if (ready_.size() >= wanted) {
            underlying_.unmapBlock(block, kStandardPageBytes);
            return;
        }
        ready_.push_back(block);
    }
}

void PageBlockReserve::topUp() {
    {
        const std::lock_guard lock(mutex_);
        // No take since the last topUp or clearDemand means nothing to refill.
        if (!asked_) return;
        asked_ = false;
    }
    refill();
}

void PageBlockReserve::clearDemand() {
    const std::lock_guard lock(mutex_);
    asked_ = false;
}

void PageBlockReserve::countDemandOfThisThread() {
    const std::lock_guard lock(mutex_);
    demandThread_ = std::this_thread::get_id();
}

std::size_t PageBlockReserve::ready() const {
    const std::lock_guard lock(mutex_);
    return ready_.size();
}

std::byte* PageBlockReserve::takeReady(std::size_t length) {
    // Only standard-size blocks come from the stack; null sends other lengths to the underlying
    // memory.
    if (length != kStandardPageBytes) return nullptr;
    const std::lock_guard lock(mutex_);
    // Until a thread is registered, a take from any thread counts as demand. This is recorded even
    // when the stack is empty, so the next topUp refills it.
    if (!demandThread_ || *demandThread_ == std::this_thread::get_id()) asked_ = true;
    if (ready_.empty()) return nullptr;
    std::byte* block = ready_.back();
    ready_.pop_back();
    return block;
}

std::byte* PageBlockReserve::mapBlock(std::size_t length) {
    if (std::byte* block = takeReady(length)) return block;
    return underlying_.mapBlock(length);
}

std::byte* PageBlockReserve::mapBlockWithin(std::size_t length, std::uint64_t headroom) {
    if (std::byte* block = takeReady(length)) return block;
    return underlying_.mapBlockWithin(length, headroom);
}

// Returned blocks go straight back to the underlying memory; they never rejoin the ready stack.
void PageBlockReserve::unmapBlock(std::byte* block, std::size_t length) { underlying_.unmapBlock(block, length); }

void* PageBlockReserve::allocate(std::size_t bytes) { return underlying_.allocate(bytes); }

void PageBlockReserve::deallocate(void* memory, std::size_t bytes) { underlying_.deallocate(memory, bytes); }

}  // namespace vessa
