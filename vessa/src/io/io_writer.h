#pragma once

#include "os/loop_wakeup.h"

namespace vessa {

// Stand-in for the I/O thread's writer until the terminal I/O layer lands: only the wake-up that
// the output path needs.
struct IoWriter {
    // Wakes the I/O thread so that it handles the messages queued for it. A failure is logged and
    // otherwise ignored: the queued messages then wait for the next wake-up, or are lost with the
    // thread.
    static void notify(const LoopWakeup& ioThreadWakeup);
};

}  // namespace vessa
