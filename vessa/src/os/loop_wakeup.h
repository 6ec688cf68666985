#pragma once

#include <expected>
#include <memory>

#include "os/errors.h"

namespace vessa {

// Wakes a thread that sleeps in its EventLoop. Any thread notifies; the owning thread keeps a wakeup
// operation (LoopOperation of kind Wakeup on fd()) in its loop, and that operation's callback first drains
// the port and then does its work. Notifications before the callback runs collapse into one wake-up.
//
// The owner (this object) destroys the port; other threads notify through a LoopWakeupHandle, which stays
// safe after the port is gone: a notify then reports WakeupClosed and never writes to a descriptor that
// has since been reused for something else.
class LoopWakeupHandle;

class LoopWakeup {
  public:
    static std::expected<LoopWakeup, Error> init();

    LoopWakeup(LoopWakeup&&) noexcept = default;
    LoopWakeup& operator=(LoopWakeup&& other) noexcept;
    ~LoopWakeup();

    // Safe from any thread; never blocks. A full counter means a wake-up is pending: that is success.
    std::expected<void, Error> notify() const;
    // Owner only: empties the port, first thing in the wake-up callback.
    void drain() const;
    // The descriptor that the owner's loop waits on (readable while a wake-up is pending).
    int fd() const;
    // A handle for notifying threads.
    LoopWakeupHandle handle() const;
    // Closes the port; later notifies through handles fail with WakeupClosed.
    void destroy();

    struct State;

  private:
    explicit LoopWakeup(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

class LoopWakeupHandle {
  public:
    LoopWakeupHandle() = default;
    // Fails with WakeupClosed when the port was destroyed (or the handle is empty).
    std::expected<void, Error> notify() const;

  private:
    friend class LoopWakeup;
    explicit LoopWakeupHandle(std::shared_ptr<LoopWakeup::State> state) : state_(std::move(state)) {}
    std::shared_ptr<LoopWakeup::State> state_;
};

}  // namespace vessa
