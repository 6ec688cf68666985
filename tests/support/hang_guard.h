#pragma once

// The one limit of every wait in the tests that drive real windows and programs: each wait is for a
// condition, and this only ends one that would never come. It is far beyond what the slowest, busiest
// machine takes for any step, so it never measures speed; a failure at it says what the wait saw last.

#include <chrono>

namespace wendlow::test_support {

inline constexpr std::chrono::seconds hang_guard{180};

}  // namespace wendlow::test_support
