#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace vessa {

class TerminalState;

// What a surface's threads share to reach its terminal: the terminal-state mutex, the terminal it guards,
// and the renderer's count of threads waiting for the mutex and of its unlocks (the reader yields to a
// waiting renderer).
struct SharedTerminalState {
    std::mutex* mutex = nullptr;
    TerminalState* terminal = nullptr;
    std::atomic<std::uint32_t> rendererLockWaiters{0};
    std::atomic<std::uint64_t> rendererUnlocks{0};
};

}  // namespace vessa
