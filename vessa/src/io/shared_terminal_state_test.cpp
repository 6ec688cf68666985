#include "io/shared_terminal_state.h"

#include <gtest/gtest.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace vessa {
namespace {

// Long enough that a yield which misses the renderer's unlock hangs the test instead of passing by luck.
constexpr std::int64_t kForever = 600'000'000'000;

TEST(SharedTerminalState, ReaderYieldsOnlyToAWaitingRendererUntilItsUnlock) {
    std::mutex mutex;
    SharedTerminalState shared;
    shared.mutex = &mutex;

    // Nobody waits: the reader goes straight on.
    shared.yieldToRenderer(kForever);

    // The reader holds the mutex while the renderer asks for it.
    mutex.lock();
    std::atomic<bool> frameDrawn{false};
    std::thread renderer([&] {
        shared.rendererLock();
        frameDrawn = true;
        shared.rendererUnlock();
    });
    while (shared.rendererLockWaiters.load() == 0) std::this_thread::yield();
    mutex.unlock();
    // Returns once the renderer has had its frame (or had already taken the mutex).
    shared.yieldToRenderer(kForever);
    renderer.join();

    EXPECT_TRUE(frameDrawn);
    EXPECT_EQ(shared.rendererLockWaiters.load(), 0u);
    EXPECT_EQ(shared.rendererUnlocks.load(), 1u);
}

TEST(SharedTerminalState, YieldEndsAtItsTimeoutWhenTheRendererNeverUnlocks) {
    std::mutex mutex;
    SharedTerminalState shared;
    shared.mutex = &mutex;
    // A renderer counted as waiting that never gets to run: the reader still goes on.
    shared.rendererLockWaiters = 1;
    shared.yieldToRenderer(1'000'000);
    EXPECT_EQ(shared.rendererUnlocks.load(), 0u);
}

// A wake-up that comes while the renderer still waits for the mutex (a spurious one, or one left from an
// earlier frame) must not end the yield: the reader would take the mutex back before the renderer ran.
TEST(SharedTerminalState, AWakeUpBeforeTheRenderersTurnKeepsTheReaderYielding) {
    std::mutex mutex;
    SharedTerminalState shared;
    shared.mutex = &mutex;
    shared.rendererLockWaiters = 1;
    std::atomic<bool> yielded{false};
    std::thread reader([&] {
        shared.yieldToRenderer(kForever);
        yielded = true;
    });
    const auto word = reinterpret_cast<std::uint32_t*>(&shared.rendererUnlocks);
    for (int i = 0; i < 20; ++i) {
        ::syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(yielded);
    // The renderer had its frame: the reader goes on.
    shared.rendererLockWaiters = 0;
    mutex.lock();
    shared.rendererUnlock();
    reader.join();
    EXPECT_TRUE(yielded);
}

}  // namespace
}  // namespace vessa
