/*
 * Checks that each warm-up body runs off the caller's thread with the requested stack, guard and
 * alternate signal stack. It also checks that an owner stops and joins its threads when it is
 * destroyed, moved from or replaced. The bodies write what they see into objects the test owns,
 * and the test reads them only after a join, so the thread's writes are complete. Waiting bodies
 * give up after ten seconds, so a stop that never comes fails the checks instead of hanging the
 * test.
 */
#include "surface/warmup_threads.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace vessa {
namespace {

// What a body saw of the thread it ran on.
struct WarmupThreadView {
    bool ran = false;
    bool onTheCallersThread = true;
    std::size_t stackSize = 0;
    std::size_t guardSize = 0;
    std::size_t alternateStackSize = 0;
    bool alternateStackEnabled = false;
};

WarmupThreads::Body recordThreadInto(WarmupThreadView& view, pthread_t caller) {
    // The view is captured by reference and written from the warm-up thread, so it must outlive
    // the join.
    return [&view, caller](const std::atomic<bool>&) {
        view.ran = true;
        view.onTheCallersThread = ::pthread_equal(::pthread_self(), caller) != 0;
        pthread_attr_t attributes;
        // pthread_getattr_np reports the running thread's attributes. If it fails, the sizes stay
        // 0 and the size checks fail.
        if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
            ::pthread_attr_getstacksize(&attributes, &view.stackSize);
            ::pthread_attr_getguardsize(&attributes, &view.guardSize);
            ::pthread_attr_destroy(&attributes);
        }
        stack_t alternate{};
        // Passing a null new stack only queries the current alternate stack. A clear SS_DISABLE
        // bit means one is installed.
        if (::sigaltstack(nullptr, &alternate) == 0) {
            view.alternateStackSize = alternate.ss_size;
            view.alternateStackEnabled = (alternate.ss_flags & SS_DISABLE) == 0;
        }
    };
}

TEST(WarmupThreads, EachBodyRunsOnAThreadOfItsOwnWithLargeStacks) {
    WarmupThreadView font;
    WarmupThreadView renderer;
    auto threads = WarmupThreads::start(recordThreadInto(font, ::pthread_self()),
                                        recordThreadInto(renderer, ::pthread_self()));
    // Joining first makes the bodies' writes to the views visible before they are read.
    threads.stopAndJoin();
    for (const WarmupThreadView* view : {&font, &renderer}) {
        EXPECT_TRUE(view->ran);
        EXPECT_FALSE(view->onTheCallersThread);
        // These are lower bounds, since the system may round the sizes up.
        EXPECT_GE(view->stackSize, std::size_t{16} << 20);
        EXPECT_GE(view->guardSize, std::size_t{16} << 10);
        EXPECT_TRUE(view->alternateStackEnabled);
        // Must be exactly the 256 KiB the header gives for the alternate stack.
        EXPECT_EQ(view->alternateStackSize, std::size_t{256} << 10);
    }
}

// A body that only ends when asked: the owner's going away asks and waits, also after the owner was moved
// (the threads keep their flag) and when a moved-to owner is replaced.
TEST(WarmupThreads, GoingAwayStopsAndJoinsBothBodies) {
    struct Seen {
        std::atomic<bool> sawStop{false};
        std::atomic<bool> finished{false};
    };
    auto waitForStop = [](Seen& seen) {
        return [&seen](const std::atomic<bool>& stop) {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!stop.load() && std::chrono::steady_clock::now() < giveUp) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            seen.sawStop = stop.load();
            seen.finished = true;
        };
    };
    enum class Ending { destroyed, movedThenDestroyed, replaced };
    for (const Ending ending : {Ending::destroyed, Ending::movedThenDestroyed, Ending::replaced}) {
        SCOPED_TRACE(static_cast<int>(ending));
        Seen font;
        Seen renderer;
        {
            auto threads = WarmupThreads::start(waitForStop(font), waitForStop(renderer));
            if (ending == Ending::movedThenDestroyed) {
                // moved goes out of scope at the end of this block, so its destructor stops and
                // joins both threads before the checks below.
                WarmupThreads moved = std::move(threads);
            } else if (ending == Ending::replaced) {
                // Assigning an empty owner stops and joins the running threads before taking the
                // empty state.
                threads = WarmupThreads();
            }
            // Only the destroyed case still has running threads here; its check has to wait for
            // the end of the scope.
            if (ending != Ending::destroyed) {
                EXPECT_TRUE(font.finished);
                EXPECT_TRUE(renderer.finished);
            }
        }
        for (const Seen* seen : {&font, &renderer}) {
            EXPECT_TRUE(seen->finished);
            // sawStop separates an exit caused by the stop flag from the ten-second give-up.
            EXPECT_TRUE(seen->sawStop);
        }
    }
}

// A body that is done is joined at the next look, while the other still runs; going away joins the rest.
TEST(WarmupThreads, FinishedBodiesAreJoinedWithoutWaitingForTheOthers) {
    std::atomic<bool> sawStop{false};
    // The font body returns at once, while the renderer body waits for the stop flag.
    auto threads = WarmupThreads::start([](const std::atomic<bool>&) {},
                                        [&sawStop](const std::atomic<bool>& stop) {
                                            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                                            while (!stop.load() && std::chrono::steady_clock::now() < giveUp) {
                                                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                            }
                                            sawStop = stop.load();
                                        });
    EXPECT_EQ(threads.unjoined(), 2u);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls until the finished font thread has been joined, for up to ten seconds.
    while (threads.unjoined() == 2 && std::chrono::steady_clock::now() < giveUp) {
        threads.joinFinished();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(threads.unjoined(), 1u);
    threads.joinFinished();
    // A second call leaves the still-running renderer thread alone.
    EXPECT_EQ(threads.unjoined(), 1u);
    // joinFinished never raises the stop flag.
    EXPECT_FALSE(sawStop);
    threads.stopAndJoin();
    EXPECT_EQ(threads.unjoined(), 0u);
    EXPECT_TRUE(sawStop);
    threads.joinFinished();  // nothing left
}

}  // namespace
}  // namespace vessa
