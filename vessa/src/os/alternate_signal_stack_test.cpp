#include "os/alternate_signal_stack.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <thread>

namespace vessa {
namespace {

stack_t currentAlternateStack() {
    stack_t current{};
    EXPECT_EQ(::sigaltstack(nullptr, &current), 0);
    return current;
}

// The stack serves its own thread while it lives, and the thread is left without one afterwards.
TEST(AlternateSignalStack, InstalledForTheLifetimeOnItsThread) {
    std::thread([] {
        {
            AlternateSignalStack stack;
            ASSERT_TRUE(stack.installed());
            const stack_t current = currentAlternateStack();
            EXPECT_FALSE(current.ss_flags & SS_DISABLE);
            EXPECT_EQ(current.ss_size, AlternateSignalStack::kBytes);
        }
        EXPECT_TRUE(currentAlternateStack().ss_flags & SS_DISABLE);
    }).join();
}

}  // namespace
}  // namespace vessa
