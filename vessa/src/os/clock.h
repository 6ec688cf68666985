#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace vessa {

// Monotonic time in nanoseconds, or nothing when it cannot be read. Everything in the library that
// reads time (event loops, the cursor-blink throttle, click series) takes one of these, so that a test
// can put its own time in; by default it is monotonicNanoseconds.
using MonotonicClock = std::function<std::optional<std::int64_t>()>;

// CLOCK_MONOTONIC, the clock std::chrono::steady_clock and the kernel's timeouts use. It stops while
// the machine sleeps, like the uptime clock the cursor-blink throttle and animations were designed
// around; the raw variant would differ only by NTP slewing, which does not matter at the scale of the
// library's timers.
std::optional<std::int64_t> monotonicNanoseconds();

}  // namespace vessa
