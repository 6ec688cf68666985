#include "io/shared_terminal_state.h"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace vessa
