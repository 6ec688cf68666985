#include "stream/log_once_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vessa {
namespace {

TEST(LogOnceSet, EachKeyOnceUntilFull) {
    LogOnceSet set;
    EXPECT_TRUE(set.claim(7));
    EXPECT_FALSE(set.claim(7));
    for (std::uint16_t key = 100; key < 115; ++key) EXPECT_TRUE(set.claim(key)) << key;
    // All 16 entries are taken: nothing new gets through, known keys stay suppressed.
    EXPECT_FALSE(set.claim(500));
    EXPECT_FALSE(set.claim(7));
    // 0xFFFF is a key like any other, not the empty mark.
    LogOnceSet other;
    EXPECT_TRUE(other.claim(0xFFFF));
    EXPECT_FALSE(other.claim(0xFFFF));
}

TEST(LogOnceSet, ConcurrentClaimsOfOneKeyWinOnce) {
    for (int round = 0; round < 20; ++round) {
        LogOnceSet set;
        std::atomic<int> winners{0};
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (std::uint16_t key = 0; key < 8; ++key) {
                    if (set.claim(key)) winners.fetch_add(1);
                }
            });
        }
        threads.clear();
        EXPECT_EQ(winners.load(), 8);
    }
}

}  // namespace
}  // namespace vessa
