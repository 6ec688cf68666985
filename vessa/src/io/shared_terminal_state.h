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
    // The longest the reader waits for a waiting renderer after each buffer of output: one frame at 60 Hz.
    // A renderer woken when the reader released the mutex can take more than a millisecond to be scheduled
    // on a busy machine; a reader that took the mutex back meanwhile would make it wait another buffer.
    static constexpr std::int64_t kYieldNanoseconds = 16'666'667;

    std::mutex* mutex = nullptr;
    TerminalState* terminal = nullptr;
    std::atomic<std::uint32_t> rendererLockWaiters{0};
    // A 32-bit word: the reader sleeps on it with a futex.
    std::atomic<std::uint32_t> rendererUnlocks{0};

    // The renderer's side, around each frame update: it counts itself as waiting until it holds the mutex,
    // and after releasing it counts the unlock and wakes one yielding reader.
    void rendererLock();
    void rendererUnlock();

    // The reader's side, after each buffer: while the renderer waits for the mutex, sleep until it had its
    // turn (took the mutex, or its next unlock), at most `timeoutNanoseconds`.
    void yieldToRenderer(std::int64_t timeoutNanoseconds = kYieldNanoseconds);
};

}  // namespace vessa
