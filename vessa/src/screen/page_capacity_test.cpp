/*
 * Pins PageLayout and PageCapacity to worked numbers. The tests cover the region offsets of the
 * standard capacity, layouts with empty and tiny structures, and the rows adjust fits at several
 * widths within the same 409600-byte block. They also cover adjust refusing an impossible width,
 * and the log format.
 */
#include "screen/page_capacity.h"

#include <gtest/gtest.h>

namespace vessa {
namespace {

TEST(PageLayout, StandardCapacityRegions) {
    const PageLayout layout = PageLayout::of(PageCapacity::standard());
    EXPECT_EQ(layout.cellsOffset, 1'720u);

    // 1720 plus 215 × 215 cells of 8 bytes.
    EXPECT_EQ(layout.stylesOffset, 371'520u);
    EXPECT_EQ(layout.styles.tableSize, 128u);
    EXPECT_EQ(layout.styles.itemsOffset, 256u);
    // 128 buckets × 13/16 = 104 items; 256 + 104 × 36 = 4000 bytes.
    EXPECT_EQ(layout.styles.itemsCapacity, 104u);
    EXPECT_EQ(layout.styles.totalBytes, 4'000u);

    EXPECT_EQ(layout.graphemeAllocOffset, 375'520u);
    EXPECT_EQ(layout.graphemeAlloc.words, 8u);
    EXPECT_EQ(layout.graphemeAlloc.words * 64, 512u);
    // 8 bitmap words of 8 bytes, then 512 chunks of 16 bytes.
    EXPECT_EQ(layout.graphemeAlloc.totalBytes, 8'256u);

    EXPECT_EQ(layout.graphemeMapOffset, 383'776u);
    EXPECT_EQ(layout.graphemeMap.capacity, 512u);
    EXPECT_EQ(layout.graphemeMap.keysOffset, 512u);
    EXPECT_EQ(layout.graphemeMap.valuesOffset, 2'560u);
    // A 16-byte header, 2560 bytes of metadata and keys, and 512 values of 16 bytes.
    EXPECT_EQ(layout.graphemeMap.totalBytes, 10'768u);

    EXPECT_EQ(layout.stringAllocOffset, 394'544u);
    EXPECT_EQ(layout.stringAlloc.words, 1u);
    EXPECT_EQ(layout.stringAlloc.totalBytes, 2'056u);

    EXPECT_EQ(layout.hyperlinkSetOffset, 396'600u);
    EXPECT_EQ(layout.hyperlinkSet.tableSize, 4u);
    EXPECT_EQ(layout.hyperlinkSet.itemsOffset, 8u);
    // 192 / 48 = 4 entries: 4 buckets hold at most 3 items.
    EXPECT_EQ(layout.hyperlinkSet.itemsCapacity, 3u);
    EXPECT_EQ(layout.hyperlinkSet.totalBytes, 152u);

    EXPECT_EQ(layout.hyperlinkMapOffset, 396'752u);
    // 4 links × 16 cells at 80 % load need 80 slots, rounded up to 128.
    EXPECT_EQ(layout.hyperlinkMap.capacity, 128u);
    EXPECT_EQ(layout.hyperlinkMap.keysOffset, 128u);
    EXPECT_EQ(layout.hyperlinkMap.valuesOffset, 640u);
    EXPECT_EQ(layout.hyperlinkMap.totalBytes, 912u);

    EXPECT_EQ(layout.end, 397'664u);
    EXPECT_EQ(layout.blockLength, kStandardPageBytes);
}

TEST(PageLayout, EmptyAndTinyStructures) {
    // No styles and no strings, 47 hyperlink bytes (less than one 48-byte entry), and 16 grapheme
    // bytes.
    PageCapacity bare{80, 10, 0, 47, 16, 0};
    const PageLayout layout = PageLayout::of(bare);
    EXPECT_EQ(layout.styles.totalBytes, 0u);
    EXPECT_EQ(layout.hyperlinkSet.totalBytes, 0u);
    EXPECT_EQ(layout.hyperlinkMap.capacity, 0u);
    EXPECT_EQ(layout.hyperlinkMap.totalBytes, 16u);
    // 16 grapheme bytes: one bitmap word of 64 chunks and a one-slot map.
    EXPECT_EQ(layout.graphemeAlloc.words, 1u);
    EXPECT_EQ(layout.graphemeAlloc.totalBytes, 8u + 64u * 16u);
    EXPECT_EQ(layout.graphemeMap.capacity, 1u);
    EXPECT_EQ(layout.blockLength % kPageBlockAlignment, 0u);
}

TEST(PageCapacity, AdjustKeepsTheBlockLength) {
    struct Case {
        std::uint16_t cols;
        std::uint16_t rows;
    };
    // Rows are the 383456 bytes left beside the other regions, divided by 8 × cols + 8: 1000
    // columns give 383456 / 8008 = 47.
    const Case cases[] = {{80, 591},  {100, 474}, {120, 396}, {132, 360}, {160, 297},
                          {200, 238}, {215, 221}, {300, 159}, {1'000, 47}};
    for (const Case& c : cases) {
        auto adjusted = PageCapacity::standard().adjust(c.cols);
        ASSERT_TRUE(adjusted) << c.cols;
        EXPECT_EQ(adjusted->cols, c.cols);
        EXPECT_EQ(adjusted->rows, c.rows) << c.cols;
        EXPECT_EQ(PageLayout::of(*adjusted).blockLength, kStandardPageBytes) << c.cols;
    }
    EXPECT_EQ(PageCapacity::standard().adjust(), PageCapacity::standard());
}

TEST(PageCapacity, AdjustFailsWhenNotOneRowFits) {
    // 60000 columns need 480000 bytes of cells, more than the 383456 bytes left.
    auto adjusted = PageCapacity::standard().adjust(60'000);
    ASSERT_FALSE(adjusted);
    EXPECT_EQ(adjusted.error(), Error::OutOfMemory);
}

TEST(PageCapacity, FormatsForTheLog) {
    EXPECT_EQ(PageCapacity::standard().format(),
              ".{ .cols = 215, .rows = 215, .styles = 128, .hyperlink_bytes = 192, .grapheme_bytes = 8192, "
              ".string_bytes = 2048 }");
}

}  // namespace
}  // namespace vessa
