#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace vessa {

// Remembers up to 16 keys so that a warning keyed by a value is written only
// the first time. Keys carry no call site: every site that shares a set
// suppresses the others' equal keys. When all entries are taken, every further
// line is suppressed. Safe to use from any thread.
class LogOnceSet {
public:
    LogOnceSet() {
        for (auto& entry : entries_) entry.store(kEmpty, std::memory_order_relaxed);
    }

    // True when the caller should write its line: `key` was not in the set
    // and this call stored it.
    bool claim(std::uint16_t key);

    // The set shared by the whole process.
    static LogOnceSet& process();

private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
    std::array<std::atomic<std::uint32_t>, 16> entries_;
};

}  // namespace vessa
