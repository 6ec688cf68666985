/*
 * Replaces the global operator new and delete with versions that allocate through malloc and free.
 * While a test has counting switched on, each allocation also gets a number, can be made to throw
 * bad_alloc at a chosen number, and has its size recorded when it is large. The test-support
 * functions reset the counters on start, read the count on stop and copy out the recorded large
 * sizes. All shared state is relaxed atomics, so counts from several threads add up but give no
 * ordering with other memory.
 */
#include "support/allocation_counter.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> failing{0};
constexpr std::size_t kLargeAllocation = 64 * 1024;
constexpr std::size_t kLargeSlots = 256;
// Filled in the order slots are claimed. Slots past kLargeSlots are still claimed but never
// written, so largeCount can exceed kLargeSlots.
std::atomic<std::size_t> largeSizes[kLargeSlots];
std::atomic<std::size_t> largeCount{0};

void* allocate(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) {
        // Numbering starts at 1, so fail_allocation_at(1) fails the first allocation after start.
        // A failing value of 0 never matches any count.
        const long count = allocations.fetch_add(1, std::memory_order_relaxed) + 1;
        if (count == failing.load(std::memory_order_relaxed)) throw std::bad_alloc();
        if (size >= kLargeAllocation) {
            const std::size_t slot = largeCount.fetch_add(1, std::memory_order_relaxed);
            if (slot < kLargeSlots) largeSizes[slot].store(size, std::memory_order_relaxed);
        }
    }
    // A zero-byte request asks malloc for one byte, so it still gets a distinct block instead of a
    // possible null.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        // A scripted failure from allocate reaches here as bad_alloc too, so the nothrow forms
        // report it as null.
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace wendlow::test_support {

void start_counting_allocations() {
    allocations.store(0, std::memory_order_relaxed);
    // Both counters are reset before counting turns on, so allocations from the previous run are
    // not mixed in.
    largeCount.store(0, std::memory_order_relaxed);
    counting.store(true, std::memory_order_relaxed);
}

long stop_counting_allocations() {
    counting.store(false, std::memory_order_relaxed);
    // Clearing the failure point here means a later start does not inherit a failure set for an
    // earlier run.
    failing.store(0, std::memory_order_relaxed);
    return allocations.load(std::memory_order_relaxed);
}

void fail_allocation_at(long n) {
    failing.store(n, std::memory_order_relaxed);
}

}  // namespace wendlow::test_support

namespace wendlow::test_support {

std::vector<std::size_t> large_allocations() {
    // Clamped because largeCount keeps growing past the slots that were actually written.
    const std::size_t count = std::min(largeCount.load(std::memory_order_relaxed), kLargeSlots);
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < count; ++i) sizes.push_back(largeSizes[i].load(std::memory_order_relaxed));
    return sizes;
}

}  // namespace wendlow::test_support
