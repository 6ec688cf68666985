#pragma once

#include <mutex>

#include "io/io_mailbox.h"
#include "io/io_message.h"
#include "os/loop_wakeup.h"

namespace vessa {

// The sending handle of the io thread's mailbox, for any thread.
struct IoWriter {
    IoMailbox* mailbox = nullptr;

    // Queues the message. When the ring is full it wakes the io thread and waits for room, with `heldMutex`
    // (the terminal-state mutex, when the caller holds it) released meanwhile, because the io thread may need
    // it to drain; it is held again on return, so terminal state read before the call may have changed. A
    // message is dropped, with what it owns, only when the wake-up fails or the mailbox was closed.
    void queueMessage(IoMessage message, std::mutex* heldMutex) const;

    // Wakes the io thread after one or more messages were queued. A failure is logged; the messages stay
    // queued for the next wake-up.
    static void notify(const LoopWakeup& ioThreadWakeup);
    void notify() const { notify(mailbox->wakeup()); }
};

}  // namespace vessa
