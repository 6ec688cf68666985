#include <gtest/gtest.h>

#include <random>

#include "terminal/terminal_ops_driver.h"

namespace vessa {
namespace {

// Random operation sequences with random arguments on small and odd sizes keep every page sound.
TEST(TerminalRandomOperations, KeepPagesSound) {
    std::mt19937 random(1234);
    for (int run = 0; run < 16; ++run) {
        std::vector<std::uint8_t> bytes(400);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        const auto violations = testing::runOperationBytes(bytes);
        ASSERT_TRUE(violations.empty()) << "run " << run << ": " << violations.front()
                                        << (violations.size() > 1 ? "; " + violations[1] : std::string());
    }
}

}  // namespace
}  // namespace vessa
