#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>

#include "os/clock.h"
#include "os/errors.h"
#include "os/loop_operation.h"
#include "os/timer_heap.h"

namespace vessa {

enum class RunMode : std::uint8_t {
    NoWait = 0,     // one pass without blocking
    Once = 1,       // until at least one callback ran (or nothing is active)
    UntilDone = 2,  // until nothing is active or the loop is stopped
};

// The single-threaded event loop of every worker thread of the library, on epoll. A thread describes its
// work as LoopOperation records, adds them and runs the loop; the loop waits until the kernel reports an
// operation ready (or a timer is due), performs it and calls its callback. Other threads reach the loop
// only through LoopWakeup ports. Nothing here allocates per operation.
//
// A callback finishes its operation with disarm, or continues it with rearm (a read keeps its kernel event
// and reads again when ready; a timer or an immediate completion starts again). During its callback an
// operation is dead, so the callback may also change its arguments and add it anew.
class EventLoop {
  public:
    // The loop's time comes from `clock` (tests give their own; an empty one is the system's). While the
    // clock cannot be read, the loop's time stands still.
    static std::expected<std::unique_ptr<EventLoop>, Error> init(MonotonicClock clock = monotonicNanoseconds);
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Queues an operation; it starts at the next pass of run. A cancel starts at once.
    void add(LoopOperation& operation);
    // Starts an operation now (for wake-up ports and timers that must be live before the next run).
    void startOperation(LoopOperation& operation);
    // Arms `operation` as a timer due `milliseconds` after now (now refreshed first) and adds it.
    void timer(LoopOperation& operation, std::uint64_t milliseconds, void* userdata, LoopCallback callback);
    // Moves a timer to `milliseconds` from now, with a new userdata and callback. An active timer is stopped
    // through `cancelOperation` (whose own callback does nothing) and starts again at the new deadline at the
    // next pass; one that is not active yet is simply (re)armed.
    void timerReset(LoopOperation& timerOperation, LoopOperation& cancelOperation, std::uint64_t milliseconds,
                    void* userdata, LoopCallback callback);
    // Cancels `target` through `cancelOperation`, which completes (success) once the target was stopped.
    void cancel(LoopOperation& cancelOperation, LoopOperation& target, void* userdata, LoopCallback callback);

    std::expected<void, Error> run(RunMode mode);

    // Makes run return at its next check, and every later run at once. Meant for the loop's own thread
    // (the callback of its stop wake-up).
    void stop() { stopped_ = true; }
    bool stopped() const { return stopped_; }

    // The cached monotonic time, refreshed at every pass.
    std::int64_t now() const { return now_; }
    // The number of started operations that have not finished.
    std::uint64_t active() const { return active_; }

  private:
    struct Fifo {
        LoopOperation* head = nullptr;
        LoopOperation* tail = nullptr;
        bool empty() const { return head == nullptr; }
        void push(LoopOperation& operation);
        LoopOperation* pop();
    };

    EventLoop(int epollFd, MonotonicClock clock);

    std::int64_t readClock();
    void refreshNow() { now_ = readClock(); }

    void complete(LoopOperation& operation, LoopResult result);
    bool registerInterest(LoopOperation& operation, int fd, std::uint32_t events);
    void unregister(LoopOperation& operation);
    void startCancellations();
    void startSubmissions();
    void stopOperation(LoopOperation& target);
    bool fireTimers();
    bool runCompletions();
    int waitTimeout(RunMode mode, bool callbackRan) const;
    std::expected<bool, Error> waitAndDispatch(int timeoutMilliseconds);
    void trackOwnedFd(LoopOperation& operation);
    void untrackOwnedFd(LoopOperation& operation);

    int epollFd_;
    MonotonicClock clock_;
    std::int64_t now_ = 0;
    std::uint64_t active_ = 0;
    std::uint64_t pass_ = 0;
    Fifo submissions_;
    Fifo cancellations_;
    Fifo completions_;
    TimerHeap timers_;
    LoopOperation* ownedFds_ = nullptr;
    bool running_ = false;
    bool stopped_ = false;
};

}  // namespace vessa
