#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>

#include "io/io_stream_handler.h"
#include "io/renderer_mailbox.h"
#include "os/loop_wakeup.h"
#include "stream/log_once_set.h"
#include "stream/stream.h"
#include "terminal/terminal_state.h"

namespace vessa {

// Monotonic time in nanoseconds, or nothing when the clock cannot be read.
using MonotonicClock = std::function<std::optional<std::int64_t>()>;

// CLOCK_MONOTONIC. It stops while the machine sleeps, like the uptime clock the cursor-blink
// throttle was designed around; the raw variant would only differ by NTP slewing, which does not
// matter at the scale of half a second.
std::optional<std::int64_t> monotonicNanoseconds();

// The output side of a live terminal's I/O: what the reader thread does with each buffer read
// from the pseudo-terminal. Stand-in for the fields the terminal I/O layer will own.
class TerminalIo {
  public:
    // At most one reset-cursor-blink message per this interval, however much output arrives.
    static constexpr std::int64_t kCursorResetIntervalMs = 500;

    TerminalIo(TerminalState& terminal, std::mutex& rendererStateMutex, RendererMailbox& rendererMailbox,
               LoopWakeup& ioThreadWakeup, LoopWakeup& rendererWakeup,
               MonotonicClock clock = monotonicNanoseconds, LogOnceSet& logOnce = LogOnceSet::process());

    // Runs one buffer of child output through the terminal. The caller holds `rendererStateMutex`
    // for the whole call: the renderer reads the same terminal. (A std::mutex cannot tell whether
    // this thread owns it, so that is not checked.) Empty input is allowed; it still wakes the
    // renderer and may reset the cursor blink.
    void processOutput(std::span<const std::uint8_t> bytes);

    // When the last reset-cursor-blink message was sent; absent until the first output.
    std::optional<std::int64_t> lastCursorReset;
    TerminalState& terminal;
    std::mutex& rendererStateMutex;
    RendererMailbox& rendererMailbox;
    LoopWakeup& ioThreadWakeup;
    Stream<IoStreamHandler> stream;

  private:
    void resetCursorBlink();

    MonotonicClock clock_;
};

}  // namespace vessa
