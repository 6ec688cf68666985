#pragma once

#include <cstdint>
#include <optional>

#include "screen/page_memory.h"

namespace vessa {

// Test memory: counts every allocation and makes the one numbered failAt (0-based, counted
// from the last arm) return null; with andAfter, every allocation from that one on.
class FailingPageMemory final : public PageMemory {
public:
    void arm(std::uint64_t failAt, bool andAfter = false) {
        count_ = 0;
        failAt_ = failAt;
        andAfter_ = andAfter;
    }
    void disarm() { failAt_.reset(); }
    std::uint64_t count() const { return count_; }
    bool failed() const { return failed_; }

    std::byte* mapBlock(std::size_t length) override {
        if (fail()) return nullptr;
        return system().mapBlock(length);
    }
    void unmapBlock(std::byte* block, std::size_t length) override { system().unmapBlock(block, length); }
    void* allocate(std::size_t bytes) override {
        if (fail()) return nullptr;
        return system().allocate(bytes);
    }
    void deallocate(void* memory, std::size_t bytes) override { system().deallocate(memory, bytes); }

private:
    bool fail() {
        const bool now = failAt_ && (count_ == *failAt_ || (andAfter_ && count_ > *failAt_));
        ++count_;
        if (now) failed_ = true;
        return now;
    }
    std::uint64_t count_ = 0;
    std::optional<std::uint64_t> failAt_;
    bool failed_ = false;
    bool andAfter_ = false;
};

}  // namespace vessa
