#pragma once
// Lets standard containers grow in the terminal's memory; a failed allocation throws, as they
// expect, and the protocol code turns that into OutOfMemory at its edge.

#include <cstddef>
#include <new>
#include <utility>

#include "screen/page_memory.h"

namespace vessa {

template <typename T>
class PageAllocator {
  public:
    using value_type = T;
    explicit PageAllocator(PageMemory& memory) : memory_(&memory) {}
    template <typename U>
    PageAllocator(const PageAllocator<U>& other) : memory_(other.memory()) {}

    T* allocate(std::size_t count) {
        void* block = memory_->allocate(count * sizeof(T));
        if (block == nullptr) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t count) { memory_->deallocate(block, count * sizeof(T)); }
    // Growing a byte buffer leaves the new bytes as they are: they are written right after.
    template <typename U>
    void construct(U* at) {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
    PageMemory* memory() const { return memory_; }
    bool operator==(const PageAllocator& other) const { return memory_ == other.memory_; }

  private:
    PageMemory* memory_;
};

}  // namespace vessa
