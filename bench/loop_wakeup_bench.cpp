// Latency from a notify on one thread to the wake-up callback on a loop thread: a ping-pong between two
// loops, each waking the other; one iteration is one round trip (two notify-to-callback hops).
#include <atomic>
#include <thread>

#include <benchmark/benchmark.h>

#include "os/event_loop.h"
#include "os/loop_wakeup.h"

namespace {

using vessa::EventLoop;
using vessa::LoopAction;
using vessa::LoopOperation;
using vessa::LoopResult;
using vessa::LoopWakeup;

// Pairs a loop with a wakeup and keeps one Wakeup operation armed on it; each wake drains the
// wakeup, then either stops the loop or notifies the peer.
struct Endpoint {
    std::unique_ptr<EventLoop> loop = EventLoop::init().value();
    LoopWakeup wakeup = LoopWakeup::init().value();
    LoopOperation waiting;
    Endpoint* peer = nullptr;
    std::atomic<bool> stopping{false};

    Endpoint() {
        waiting.args = vessa::loop_op::Wakeup{wakeup.fd()};
        // The callback finds its Endpoint through this pointer, so the Endpoint must stay at the
        // same address while its loop runs.
        waiting.userdata = this;
        waiting.callback = [](void* userdata, EventLoop& loop, LoopOperation&, LoopResult) {
            auto& self = *static_cast<Endpoint*>(userdata);
            // Drained first, so the notify just handled is consumed before the operation is
            // rearmed.
            self.wakeup.drain();
            if (self.stopping.load(std::memory_order_relaxed)) {
                loop.stop();
                return LoopAction::Disarm;
            }
            // Only echo has a peer, so caller's callback just drains, and one Once run of caller's
            // loop ends each round trip.
            if (self.peer != nullptr) (void)self.peer->wakeup.notify();
            return LoopAction::Rearm;
        };
        loop->startOperation(waiting);
    }
};

void BM_NotifyToCallbackRoundTrip(benchmark::State& state) {
    Endpoint echo;
    Endpoint caller;
    echo.peer = &caller;
    // echo runs on its own thread until stopped, while caller's loop runs on the benchmark thread.
    std::thread echoThread([&] { (void)echo.loop->run(vessa::RunMode::UntilDone); });
    for (auto _ : state) {
        (void)echo.wakeup.notify();
        (void)caller.loop->run(vessa::RunMode::Once);
    }
    // The flag is set before the notify, so echo's next callback stops its loop and disarms,
    // letting join return.
    echo.stopping.store(true);
    (void)echo.wakeup.notify();
    echoThread.join();
    // Each round trip counts as two items, one per hop.
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_NotifyToCallbackRoundTrip)->UseRealTime();

void BM_NotifyUncontended(benchmark::State& state) {
    LoopWakeup wakeup = LoopWakeup::init().value();
    for (auto _ : state) benchmark::DoNotOptimize(wakeup.notify());
}
BENCHMARK(BM_NotifyUncontended);

}  // namespace

BENCHMARK_MAIN();
