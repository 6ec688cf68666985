/*
 * Drives a TimerHeap with a fixed-seed random mix of inserts, removals and pops over 500 embedded
 * nodes, mirroring every change in a multiset of deadlines. After each step the heap's emptiness
 * and earliest deadline must match the multiset, and at the end the heap must drain in sorted
 * order with the same count.
 */
#include "os/timer_heap.h"

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace vessa {
namespace {

// Random inserts, removals from anywhere and pops, checked against an ordered multiset.
TEST(TimerHeap, AgreesWithAnOrderedSetUnderRandomUse) {
    std::mt19937 random(12345);
    std::vector<TimerNode> nodes(500);
    std::multiset<std::int64_t> expected;
    TimerHeap heap;
    for (int step = 0; step < 20000; ++step) {
        auto& node = nodes[random() % nodes.size()];
        switch (random() % 3) {
            case 0:
                if (!node.inHeap) {
                    // Values 0..199 spread over up to 500 nodes force many ties.
                    node.deadline = static_cast<std::int64_t>(random() % 200);  // many equal deadlines
                    heap.insert(node);
                    expected.insert(node.deadline);
                }
                break;
            case 1:
                if (node.inHeap) {
                    // find then erase removes a single copy; erasing by value would remove every
                    // equal deadline.
                    expected.erase(expected.find(node.deadline));
                    heap.remove(node);
                    ASSERT_FALSE(node.inHeap);
                } else {
                    heap.remove(node);  // not in the heap: nothing happens
                }
                break;
            case 2:
                if (auto* minimum = heap.popMinimum()) {
                    ASSERT_FALSE(expected.empty());
                    // Only the deadline is compared, since with ties any of the equal nodes may
                    // come out first.
                    ASSERT_EQ(minimum->deadline, *expected.begin());
                    expected.erase(expected.begin());
                } else {
                    ASSERT_TRUE(expected.empty());
                }
                break;
        }
        ASSERT_EQ(heap.empty(), expected.empty());
        if (!heap.empty()) {
            ASSERT_EQ(heap.top()->deadline, *expected.begin());
        }
    }
    std::vector<std::int64_t> drained;
    while (auto* minimum = heap.popMinimum()) drained.push_back(minimum->deadline);
    EXPECT_TRUE(std::is_sorted(drained.begin(), drained.end()));
    EXPECT_EQ(drained.size(), expected.size());
}

}  // namespace
}  // namespace vessa
