/*
 * Tests LoopWakeup against a real EventLoop: notifications made before the wake-up callback
 * collapse into one callback, and a notify made during the callback gives exactly one more.
 * Another thread can wake a loop that runs until done, then stop it. More ready ports than one
 * wait returns are each served once. A handle that outlives destroy reports WakeupClosed and
 * writes nowhere, also while notifiers race with the destroy. Three tests use WakeupFixture, whose
 * rearming callback drains the port before counting.
 */
#include "os/loop_wakeup.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "os/event_loop.h"
#include "os/log_capture.h"

namespace vessa {
namespace {

// A loop with one wake-up port and its waiting operation, like every worker thread has.
struct WakeupFixture {
    // Members initialise in declaration order, so loop and wakeup exist before the constructor
    // body registers waiting; value() throws if either init fails.
    std::unique_ptr<EventLoop> loop = EventLoop::init().value();
    LoopWakeup wakeup = LoopWakeup::init().value();
    // userdata points at the fixture holding this operation, so a fixture is only used in place,
    // never moved.
    LoopOperation waiting;
    int callbacks = 0;
    std::function<void()> onWake;

    WakeupFixture() {
        waiting.args = loop_op::Wakeup{wakeup.fd()};
        waiting.userdata = this;
        // The lambda captures nothing, so it converts to the plain LoopCallback pointer; state
        // reaches it only through userdata.
        waiting.callback = [](void* userdata, EventLoop&, LoopOperation&, LoopResult result) {
            auto& self = *static_cast<WakeupFixture*>(userdata);
            EXPECT_TRUE(result.has_value());
            // Draining before counting empties the eventfd counter, so any later notify, even one
            // from onWake, makes the fd readable again.
            self.wakeup.drain();
            ++self.callbacks;
            if (self.onWake) self.onWake();
            return LoopAction::Rearm;
        };
        loop->startOperation(waiting);
    }
};

TEST(LoopWakeup, NotificationsBeforeTheCallbackCollapseIntoOne) {
    WakeupFixture fixture;
    // Ten writes of 1 add up in the eventfd counter to 10, which is still one readable event.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(fixture.wakeup.notify());
    ASSERT_TRUE(fixture.loop->run(RunMode::Once));
    // One callback, because its single drain read takes the whole 10.
    EXPECT_EQ(fixture.callbacks, 1);
    // NoWait polls without blocking; the counter is 0 now, so nothing fires.
    ASSERT_TRUE(fixture.loop->run(RunMode::NoWait));
    EXPECT_EQ(fixture.callbacks, 1);
}

TEST(LoopWakeup, NotificationDuringTheCallbackGivesOneMore) {
    WakeupFixture fixture;
    fixture.onWake = [&] {
        // Runs after the drain in the first callback, so this notify, made through a handle, sets
        // the counter to 1 again.
        if (fixture.callbacks == 1) fixture.wakeup.handle().notify();
    };
    ASSERT_TRUE(fixture.wakeup.notify());
    ASSERT_TRUE(fixture.loop->run(RunMode::Once));
    // The second Once run serves that fresh notification; at count 2 onWake does not notify again.
    ASSERT_TRUE(fixture.loop->run(RunMode::Once));
    EXPECT_EQ(fixture.callbacks, 2);
    ASSERT_TRUE(fixture.loop->run(RunMode::NoWait));
    EXPECT_EQ(fixture.callbacks, 2);
}

TEST(LoopWakeup, WakesALoopThreadFromAnotherThreadUntilStopped) {
    WakeupFixture fixture;
    // A second port whose callback stops the loop and disarms, ending run(UntilDone) on the loop
    // thread.
    auto stop = LoopWakeup::init().value();
    LoopOperation stopWaiting;
    stopWaiting.args = loop_op::Wakeup{stop.fd()};
    stopWaiting.userdata = &stop;
    stopWaiting.callback = [](void* userdata, EventLoop& loop, LoopOperation&, LoopResult) {
        static_cast<LoopWakeup*>(userdata)->drain();
        loop.stop();
        return LoopAction::Disarm;
    };
    fixture.loop->startOperation(stopWaiting);
    std::atomic<int> seen{0};
    // Atomic because the loop thread writes it while the main thread polls it.
    fixture.onWake = [&] { seen.store(fixture.callbacks); };

    std::thread loopThread([&] { EXPECT_TRUE(fixture.loop->run(RunMode::UntilDone)); });
    const auto handle = fixture.wakeup.handle();
    while (seen.load() == 0) {
        ASSERT_TRUE(handle.notify());
        std::this_thread::yield();
    }
    // Notified only after a callback was seen, so the fixture's callback has run at least once
    // before the loop stops.
    ASSERT_TRUE(stop.handle().notify());
    loopThread.join();
    EXPECT_TRUE(fixture.loop->stopped());
    EXPECT_GE(fixture.callbacks, 1);
    // A stopped loop returns at once from then on.
    EXPECT_TRUE(fixture.loop->run(RunMode::UntilDone));
}

// More ready operations than one wait returns (256) are all served, each once.
TEST(LoopWakeup, ThreeHundredReadyPortsInOneRun) {
    // More ports than one wait returns, so some ready ports are left for a later wait within the
    // same run.
    constexpr int kPorts = 300;
    auto loop = EventLoop::init().value();
    struct Port {
        LoopWakeup wakeup = LoopWakeup::init().value();
        LoopOperation waiting;
        int callbacks = 0;
    };
    // Each Port is on the heap, so its LoopOperation keeps its address while the vector grows.
    std::vector<std::unique_ptr<Port>> ports;
    for (int i = 0; i < kPorts; ++i) {
        auto port = std::make_unique<Port>();
        port->waiting.args = loop_op::Wakeup{port->wakeup.fd()};
        port->waiting.userdata = port.get();
        port->waiting.callback = [](void* userdata, EventLoop&, LoopOperation&, LoopResult) {
            auto& self = *static_cast<Port*>(userdata);
            self.wakeup.drain();
            ++self.callbacks;
            return LoopAction::Disarm;
        };
        // The callback disarms, so each operation leaves the loop after its one callback and
        // active() reaches 0.
        loop->add(port->waiting);
        ASSERT_TRUE(port->wakeup.notify());
        ports.push_back(std::move(port));
    }
    ASSERT_TRUE(loop->run(RunMode::UntilDone));
    EXPECT_EQ(loop->active(), 0u);
    for (const auto& port : ports) EXPECT_EQ(port->callbacks, 1);
}

TEST(LoopWakeup, NotifyAfterDestroyIsAnErrorAndWritesNothing) {
    auto wakeup = LoopWakeup::init().value();
    const auto handle = wakeup.handle();
    wakeup.destroy();
    // The descriptor number is free again; a notify must not reach whatever takes it now.
    int reused[2];
    // pipe takes the lowest free descriptor numbers, so one end may now hold the destroyed port's
    // number.
    ASSERT_EQ(::pipe(reused), 0);

    LogCapture capture;
    const auto result = handle.notify();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::WakeupClosed);
    const std::vector<LogEntry> expected = {{LogLevel::Warning, "", "wakeup notify err=error.WakeupClosed"}};
    EXPECT_EQ(capture.entries(), expected);

    char byte;
    // Nonblocking, so reading an empty pipe fails at once with -1; a stray write from notify would
    // make it return data instead.
    EXPECT_EQ(::fcntl(reused[0], F_SETFL, O_NONBLOCK), 0);
    EXPECT_EQ(::read(reused[0], &byte, 1), -1);
    ::close(reused[0]);
    ::close(reused[1]);
    // A default handle has no State, so notify fails with WakeupClosed at once.
    EXPECT_FALSE(LoopWakeupHandle().notify());
}

// Notifiers racing with the owner's destroy: each notify either lands or reports WakeupClosed.
TEST(LoopWakeup, NotifiersRacingWithDestroy) {
    auto wakeup = LoopWakeup::init().value();
    const auto handle = wakeup.handle();
    std::atomic<int> delivered{0};
    std::vector<std::thread> notifiers;
    LogCapture capture;  // keeps the expected warnings out of the output
    for (int i = 0; i < 4; ++i) {
        // Each notifier stops at its first failure, so each logs exactly one WakeupClosed warning.
        notifiers.emplace_back([&] {
            while (true) {
                const auto result = handle.notify();
                if (!result) {
                    EXPECT_EQ(result.error(), Error::WakeupClosed);
                    return;
                }
                delivered.fetch_add(1);
            }
        });
    }
    while (delivered.load() < 100) std::this_thread::yield();
    // destroy waits for in-flight writes under the exclusive lock; every later notify sees fd -1.
    wakeup.destroy();
    for (auto& thread : notifiers) thread.join();
    // Four threads with one failure each give four warnings.
    EXPECT_EQ(capture.entries().size(), 4u);
}

}  // namespace
}  // namespace vessa
