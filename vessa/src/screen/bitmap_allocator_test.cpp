#include "screen/bitmap_allocator.h"

#include <gtest/gtest.h>

#include <vector>

namespace vessa {
namespace {

TEST(FindFreeRun, ShortRunsTakeTheLowestFit) {
    std::uint64_t words[2] = {0b1011'0110ull, ~0ull};
    // Two free chunks in a row first start at bit 1.
    EXPECT_EQ(findFreeRun(words, 2, 2), 1u);
    EXPECT_EQ(words[0], 0b1011'0000ull);
    EXPECT_EQ(findFreeRun(words, 2, 1), 4u);
    // No run of three in word 0 any more (bits 5 and 7 are apart): the run is in word 1.
    EXPECT_EQ(findFreeRun(words, 2, 3), 64u);
    EXPECT_EQ(words[1], ~0ull << 3);
}

TEST(FindFreeRun, LongRunsStartAtTheFreeTopOfAWord) {
    {
        std::uint64_t words[3] = {~0ull, ~0ull, ~0ull};
        EXPECT_EQ(findFreeRun(words, 3, 65), 0u);
        EXPECT_EQ(words[0], 0u);
        EXPECT_EQ(words[1], ~0ull << 1);
    }
    {
        // Word 0 is free only in its lower half, so the run cannot start there.
        std::uint64_t words[3] = {0xFFFF'FFFFull, ~0ull, ~0ull};
        EXPECT_EQ(findFreeRun(words, 3, 65), 64u);
        EXPECT_EQ(words[0], 0xFFFF'FFFFull);
        EXPECT_EQ(words[1], 0u);
        EXPECT_EQ(words[2], ~0ull << 1);
    }
    {
        // A run over three words: top 10 bits of word 0, all of word 1, 6 bits of word 2.
        std::uint64_t words[3] = {~0ull << 54, ~0ull, 0x3Full};
        EXPECT_EQ(findFreeRun(words, 3, 80), 54u);
        EXPECT_EQ(words[0], 0u);
        EXPECT_EQ(words[1], 0u);
        EXPECT_EQ(words[2], 0u);
    }
    {
        std::uint64_t words[2] = {~0ull, ~0ull >> 1};
        EXPECT_EQ(findFreeRun(words, 2, 128), std::nullopt);
    }
}

TEST(BitmapAllocator, AllocFreeAndHint) {
    AllocatorLayout layout = AllocatorLayout::of(16 * 128, 16);
    std::vector<std::byte> block(layout.totalBytes + 64);
    BitmapAllocator allocator(8, layout);
    allocator.init(block.data());
    const std::uint32_t chunks = 8 + layout.chunksOffset;

    // 17 code points are 68 bytes: five 16-byte chunks.
    auto first = allocator.alloc(block.data(), 68);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, chunks);
    EXPECT_EQ(allocator.freeChunks(block.data()), 128u - 5u);
    auto second = allocator.alloc(block.data(), 16 * 59);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, chunks + 5 * 16);
    // Word 0 is full now; the hint moved past it.
    EXPECT_EQ(allocator.hint(), 1u);
    allocator.free(block.data(), *first, 68);
    EXPECT_EQ(allocator.hint(), 0u);
    EXPECT_EQ(allocator.freeChunks(block.data()), 128u - 59u);
    EXPECT_FALSE(allocator.alloc(block.data(), 16 * 129));
}

}  // namespace
}  // namespace vessa
