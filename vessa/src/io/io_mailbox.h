#pragma once

#include <expected>
#include <memory>

#include "io/io_message.h"
#include "os/blocking_queue.h"
#include "os/errors.h"
#include "os/loop_wakeup.h"

namespace vessa {

// The io thread's mailbox: a ring of 64 messages and the wake-up that its loop waits on. The surface
// creates it with the terminal I/O, which owns it; every other thread sends through an IoWriter.
class IoMailbox {
  public:
    static std::expected<std::unique_ptr<IoMailbox>, Error> init();
    explicit IoMailbox(LoopWakeup wakeup) : wakeup_(std::move(wakeup)) {}
    ~IoMailbox() { deinit(); }
    IoMailbox(const IoMailbox&) = delete;
    IoMailbox& operator=(const IoMailbox&) = delete;

    BlockingQueue<IoMessage>& queue() { return queue_; }
    const LoopWakeup& wakeup() const { return wakeup_; }

    // The io thread stops taking messages (before it stops the reader): senders waiting for room are let go
    // and every later message is dropped with what it owns. Without this, a reader that waits for room in a
    // mailbox nobody drains any more could never be joined.
    void close() { queue_.close(); }

    // After the io thread is joined: frees every queued message with what it owns and closes the wake-up.
    // Runs once; the destructor calls it too.
    void deinit();

  private:
    BlockingQueue<IoMessage> queue_;
    LoopWakeup wakeup_;
};

}  // namespace vessa
