#pragma once

#include <cstddef>
#include <new>

#include "screen/page_memory.h"

namespace vessa {

// Lets a formatting buffer grow past its inline storage into the terminal's memory; a failed
// allocation throws, as the buffer expects.
class ReplyAllocator {
  public:
    using value_type = char;
    explicit ReplyAllocator(PageMemory& memory) : memory_(&memory) {}
    char* allocate(std::size_t bytes) {
        void* block = memory_->allocate(bytes);
        if (block == nullptr) throw std::bad_alloc();
        return static_cast<char*>(block);
    }
    void deallocate(char* block, std::size_t bytes) { memory_->deallocate(block, bytes); }

  private:
    PageMemory* memory_;
};

}  // namespace vessa
