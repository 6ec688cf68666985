#pragma once
// For fuzz targets that build a terminal per input: page blocks go back to a small shelf instead
// of the system, and the next input's pages come off it zeroed. Mapping, faulting in and
// unmapping every block of a page list's pool costs more than a short input's whole run (and
// more than zeroing a block that is in memory already). Blocks on the shelf are poisoned, so a
// page used after it was freed still stops the run.

#include <sanitizer/asan_interface.h>

#include <cstring>
#include <vector>

#include "screen/page_memory.h"

namespace fuzzing {

class ReusedPageBlocks final : public vessa::PageMemory {
  public:
    ~ReusedPageBlocks() override {
        for (const Block& block : shelf_) {
            ASAN_UNPOISON_MEMORY_REGION(block.memory, block.length);
            system().unmapBlock(block.memory, block.length);
        }
    }

    std::byte* mapBlock(std::size_t length) override {
        for (std::size_t i = 0; i < shelf_.size(); ++i) {
            if (shelf_[i].length != length) continue;
            std::byte* memory = shelf_[i].memory;
            shelf_[i] = shelf_.back();
            shelf_.pop_back();
            ASAN_UNPOISON_MEMORY_REGION(memory, length);
            std::memset(memory, 0, length);
            return memory;
        }
        return system().mapBlock(length);
    }
    void unmapBlock(std::byte* block, std::size_t length) override {
        if (shelf_.size() >= kShelfBlocks) {
            system().unmapBlock(block, length);
            return;
        }
        ASAN_POISON_MEMORY_REGION(block, length);
        shelf_.push_back({block, length});
    }
    void* allocate(std::size_t bytes) override { return system().allocate(bytes); }
    void deallocate(void* memory, std::size_t bytes) override { system().deallocate(memory, bytes); }

  private:
    struct Block {
        std::byte* memory;
        std::size_t length;
    };
    static constexpr std::size_t kShelfBlocks = 16;
    std::vector<Block> shelf_;
};

}  // namespace fuzzing
