#pragma once
// Reading a wakeup's counter in tests, to see how often it was notified.

#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <gtest/gtest.h>

#include "os/loop_wakeup.h"

namespace vessa::test_support {

// How many notifications reached the wakeup since the last call (the eventfd counter); 0 when none did.
inline std::uint64_t takeNotifications(const LoopWakeup& wakeup) {
    std::uint64_t count = 0;
    if (::read(wakeup.fd(), &count, sizeof count) < 0) {
        EXPECT_EQ(errno, EAGAIN);
        return 0;
    }
    return count;
}

}  // namespace vessa::test_support
