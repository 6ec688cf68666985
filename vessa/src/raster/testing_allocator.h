#pragma once

// Test double: an allocator that counts its blocks, checks that each block is
// freed with the size it was given, and fails the allocation the test names.

#include <cstdlib>
#include <map>
#include <new>

#include "raster/allocator.h"

namespace vessa::raster {

class TestingAllocator final : public Allocator {
public:
    // failAt: the 1-based number of the allocation that fails (0: none);
    // failAll: every allocation from failAt on fails.
    explicit TestingAllocator(long failAt = 0, bool failAll = false)
        : failAt_(failAt), failAll_(failAll) {}
    ~TestingAllocator() override {
        for (auto& [block, size] : live_) ::operator delete(block, std::align_val_t{64});
    }

    void* allocate(std::size_t bytes, std::size_t) override {
        ++allocations_;
        if (failAt_ != 0 && (allocations_ == failAt_ || (failAll_ && allocations_ > failAt_))) {
            ++failures_;
            return nullptr;
        }
        void* block = ::operator new(bytes == 0 ? 1 : bytes, std::align_val_t{64});
        live_[block] = bytes;
        return block;
    }
    bool resizeInPlace(void* block, std::size_t oldBytes, std::size_t newBytes) override {
        auto found = live_.find(block);
        if (found == live_.end() || found->second != oldBytes) ++mismatches_;
        if (newBytes > oldBytes) return false;
        if (found != live_.end()) found->second = newBytes;
        return true;
    }
    void deallocate(void* block, std::size_t bytes, std::size_t) override {
        auto found = live_.find(block);
        if (found == live_.end() || found->second != bytes) {
            ++mismatches_;
            return;
        }
        live_.erase(found);
        ::operator delete(block, std::align_val_t{64});
    }

    long allocations() const { return allocations_; }
    long failures() const { return failures_; }
    std::size_t liveBlocks() const { return live_.size(); }
    long mismatches() const { return mismatches_; }

private:
    long failAt_;
    bool failAll_;
    long allocations_ = 0;
    long failures_ = 0;
    long mismatches_ = 0;
    std::map<void*, std::size_t> live_;
};

}  // namespace vessa::raster
