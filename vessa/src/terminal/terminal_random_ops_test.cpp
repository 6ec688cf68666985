#include <gtest/gtest.h>

#include <random>

#include "terminal/terminal_ops_driver.h"

namespace vessa {
namespace {

// Random operation sequences with random arguments on small and odd sizes keep every page sound,
// on standard pages and on small ones, whose rows cross page boundaries far more often.
TEST(TerminalRandomOperations, KeepPagesSound) {
    for (const PageCapacity& capacity : {PageCapacity::standard(), PageCapacity::small()}) {
        std::mt19937 random(1234);
        for (int run = 0; run < 16; ++run) {
            std::vector<std::uint8_t> bytes(400);
            for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
            const auto violations = testing::runOperationBytes(bytes, PageMemory::system(), PageScan::WholeBlock, capacity);
            ASSERT_TRUE(violations.empty()) << capacity.format() << " run " << run << ": " << violations.front()
                                            << (violations.size() > 1 ? "; " + violations[1] : std::string());
        }
    }
}

}  // namespace
}  // namespace vessa
