/*
 * Fills a four-entry ring until it wraps, then checks that iteration order survives wrapping,
 * growing and shrinking.
 */
#include "inspector/inspector_event_ring.h"

#include <gtest/gtest.h>

#include <vector>

namespace vessa {
namespace {

std::vector<int> walk(const EventRing<int>& ring, bool forward) {
    std::vector<int> out;
    auto it = ring.iterator(forward);
    while (const int* value = it.next()) out.push_back(*value);
    return out;
}

// Appending 1 to 4 fills the ring, and two drops plus 5 and 6 leave tail at 2. The forward walk
// then runs 3, 4, 5, 6, and the backward walk runs 6, 5, 4, 3.
TEST(InspectorEventRing, WrapsDropsAndResizesKeepingTheOrder) {
    PageMemory& memory = PageMemory::system();
    EventRing<int> ring;
    ASSERT_TRUE(ring.init(memory, 4));
    EXPECT_TRUE(ring.empty());
    for (int i = 1; i <= 4; ++i) EXPECT_TRUE(ring.append(i));
    EXPECT_TRUE(ring.full);
    EXPECT_FALSE(ring.append(5));
    ring.deleteOldest();
    ring.deleteOldest();
    EXPECT_TRUE(ring.append(5));
    EXPECT_TRUE(ring.append(6));
    // Wrapped: the oldest sits in the middle of the storage.
    EXPECT_EQ(ring.tail, 2u);
    EXPECT_EQ(walk(ring, true), (std::vector<int>{3, 4, 5, 6}));
    EXPECT_EQ(walk(ring, false), (std::vector<int>{6, 5, 4, 3}));

    // Rotation moves 3 through 6 to slots 0 to 3, so head is 4 of 6 and the ring is not full.
    ASSERT_TRUE(ring.resize(memory, 6));
    EXPECT_EQ(ring.tail, 0u);
    EXPECT_EQ(ring.head, 4u);
    EXPECT_FALSE(ring.full);
    EXPECT_EQ(walk(ring, true), (std::vector<int>{3, 4, 5, 6}));
    EXPECT_TRUE(ring.append(7));
    EXPECT_TRUE(ring.append(8));
    EXPECT_TRUE(ring.full);
    EXPECT_EQ(ring.size(), 6u);

    // Shrinking keeps the oldest entries.
    ASSERT_TRUE(ring.resize(memory, 3));
    // Only min(6, 3) = 3 entries are kept, which equals the new capacity, so the ring is full
    // again with head at 0.
    EXPECT_TRUE(ring.full);
    EXPECT_EQ(walk(ring, true), (std::vector<int>{3, 4, 5}));
    ring.deinit(memory);
    EXPECT_EQ(ring.capacity, 0u);
    // After deinit the capacity is 0, and such a ring always reports full, so an append fails
    // instead of writing.
    EXPECT_FALSE(ring.append(1));
}

}  // namespace
}  // namespace vessa
