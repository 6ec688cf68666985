#include "support/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> failing{0};

void* allocate(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) {
        const long count = allocations.fetch_add(1, std::memory_order_relaxed) + 1;
        if (count == failing.load(std::memory_order_relaxed)) throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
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
    counting.store(true, std::memory_order_relaxed);
}

long stop_counting_allocations() {
    counting.store(false, std::memory_order_relaxed);
    failing.store(0, std::memory_order_relaxed);
    return allocations.load(std::memory_order_relaxed);
}

void fail_allocation_at(long n) {
    failing.store(n, std::memory_order_relaxed);
}

}  // namespace wendlow::test_support
