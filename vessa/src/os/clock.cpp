/*
 * Reads CLOCK_MONOTONIC as one 64-bit nanosecond count, or nothing when clock_gettime fails.
 */
#include "os/clock.h"

#include <time.h>

namespace vessa {

std::optional<std::int64_t> monotonicNanoseconds() {
    timespec now{};
    if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) return std::nullopt;
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace vessa
