#include "raster/allocator.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "raster/testing_allocator.h"

namespace vessa::raster {
namespace {

using Inner = ArrayList<int>;
using Outer = ArrayList<Inner>;

// An inner list holding first, first + 1, ... first + count - 1.
Inner innerOf(Allocator& allocator, int first, int count) {
    Inner inner(allocator);
    for (int i = 0; i < count; ++i) EXPECT_TRUE(inner.append(first + i));
    return inner;
}

std::vector<std::vector<int>> contentsOf(const Outer& outer) {
    std::vector<std::vector<int>> out;
    for (const Inner& inner : outer) out.emplace_back(inner.begin(), inner.end());
    return out;
}

TEST(ArrayListTest, ListsOfListsMoveGrowAndFreeEverything) {
    TestingAllocator allocator;
    {
        Outer outer(allocator);
        std::vector<std::vector<int>> expected;
        // Enough inner lists for several growths of the outer block, each moving them.
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(outer.append(innerOf(allocator, 10 * i, i % 4 + 1)));
            expected.push_back({});
            for (int k = 0; k < i % 4 + 1; ++k) expected.back().push_back(10 * i + k);
        }
        EXPECT_EQ(contentsOf(outer), expected);

        Outer moved(std::move(outer));
        EXPECT_EQ(outer.length(), 0u);
        EXPECT_EQ(outer.items(), nullptr);
        EXPECT_EQ(contentsOf(moved), expected);
        // A moved-from list is empty and still usable.
        ASSERT_TRUE(outer.append(innerOf(allocator, 7, 2)));
        EXPECT_EQ(contentsOf(outer), (std::vector<std::vector<int>>{{7, 8}}));

        // Assigning over a list frees what it held.
        outer = std::move(moved);
        EXPECT_EQ(contentsOf(outer), expected);

        // Shortening destroys the inner lists cut off and keeps the block.
        const std::size_t capacity = outer.capacity();
        outer.truncate(5);
        expected.resize(5);
        EXPECT_EQ(contentsOf(outer), expected);
        EXPECT_EQ(outer.capacity(), capacity);
        EXPECT_EQ(allocator.liveBlocks(), 6u);  // the outer block and five inner ones
        outer.clear();
        EXPECT_EQ(allocator.liveBlocks(), 1u);
    }
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.mismatches(), 0);
}

TEST(ArrayListTest, AFailedGrowthLeavesTheListIntact) {
    // Inner lists come from the heap so that only the outer list's growth can fail.
    for (long failAt = 1; failAt <= 4; ++failAt) {
        TestingAllocator failing(failAt, true);
        TestingAllocator heap;
        {
            Outer outer(failing);
            Result<> result;
            std::size_t added = 0;
            while (result && added < 50) {
                Inner inner = innerOf(heap, int(added), 3);
                result = outer.append(std::move(inner));
                if (!result) {
                    // The value offered is not taken when there is no room for it.
                    EXPECT_EQ(inner.length(), 3u) << failAt;
                    break;
                }
                ++added;
            }
            ASSERT_FALSE(result) << failAt;
            EXPECT_EQ(result.error(), Error::OutOfMemory);
            ASSERT_EQ(outer.length(), added);
            for (std::size_t i = 0; i < added; ++i) {
                ASSERT_EQ(outer[i].length(), 3u);
                EXPECT_EQ(outer[i][2], int(i) + 2) << failAt;
            }
            EXPECT_FALSE(outer.ensureCapacity(outer.capacity() + 1));
            EXPECT_EQ(outer.length(), added);
        }
        EXPECT_EQ(failing.liveBlocks(), 0u) << failAt;
        EXPECT_EQ(heap.liveBlocks(), 0u) << failAt;
        EXPECT_EQ(failing.mismatches() + heap.mismatches(), 0) << failAt;
    }
}

TEST(ArrayListTest, AppendingAnOwnElementSurvivesTheGrowth) {
    TestingAllocator allocator;
    {
        ArrayList<int> values(allocator);
        ASSERT_TRUE(values.append(5));
        while (values.length() < values.capacity()) ASSERT_TRUE(values.append(values[0] + 1));
        ASSERT_TRUE(values.append(values[0]));  // full: this append moves the block
        EXPECT_EQ(values[values.length() - 1], 5);

        Outer outer(allocator);
        ASSERT_TRUE(outer.append(innerOf(allocator, 1, 2)));
        while (outer.length() < outer.capacity()) ASSERT_TRUE(outer.append(innerOf(allocator, 0, 1)));
        ASSERT_TRUE(outer.append(std::move(outer[0])));
        EXPECT_EQ(outer[0].length(), 0u);
        EXPECT_EQ(contentsOf(outer).back(), (std::vector<int>{1, 2}));
    }
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.mismatches(), 0);
}

}  // namespace
}  // namespace vessa::raster
