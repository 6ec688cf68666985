#include "os/clock.h"

#include <chrono>

#include <gtest/gtest.h>

namespace vessa {
namespace {

// The library's timers and the standard library's waits must agree on what "now" is: a reading lies
// between two readings of steady_clock (a realtime or boot-time clock would not).
TEST(MonotonicClockTest, ReadsTheClockOfTheStandardLibrarysWaits) {
    using std::chrono::duration_cast;
    using std::chrono::nanoseconds;
    const auto before = duration_cast<nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    const std::optional<std::int64_t> now = monotonicNanoseconds();
    const auto after = duration_cast<nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    ASSERT_TRUE(now.has_value());
    EXPECT_GE(*now, before);
    EXPECT_LE(*now, after);
    EXPECT_GE(monotonicNanoseconds().value_or(0), *now) << "never goes back";
}

}  // namespace
}  // namespace vessa
