#pragma once
// For fuzz targets: failing memory that counts its live blocks, so that a leak or a double free
// shows as a count that does not return to zero.

#include "screen/failing_page_memory.h"

namespace fuzzing {

class TrackedPageMemory final : public vessa::PageMemory {
  public:
    vessa::FailingPageMemory inner;
    long live = 0;

    std::byte* mapBlock(std::size_t length) override { return inner.mapBlock(length); }
    void unmapBlock(std::byte* block, std::size_t length) override { inner.unmapBlock(block, length); }
    void* allocate(std::size_t bytes) override {
        void* memory = inner.allocate(bytes);
        if (memory != nullptr) ++live;
        return memory;
    }
    void deallocate(void* memory, std::size_t bytes) override {
        --live;
        inner.deallocate(memory, bytes);
    }
};

}  // namespace fuzzing
