/*
 * Tests of the CellLists layout. resize gives rows + 2 empty text lists and cols × rows cleared
 * backgrounds. clearRow and clear reset only what they cover. backgroundRowRuns groups
 * neighbouring rows by background alpha alone.
 */
#include "renderer/cell_lists.h"

#include <gtest/gtest.h>

namespace vessa {
namespace {

TEST(CellListsTest, ResizeGivesEmptyListsAroundTheRows) {
    CellLists lists;
    // 10 columns by 3 rows: 5 lists (cursor beneath, three rows, cursor over) and 30 backgrounds.
    lists.resize(10, 3);
    ASSERT_EQ(lists.text.size(), 5u);
    ASSERT_EQ(lists.backgrounds.size(), 30u);
    // Dirties the last cell and two lists so the shrinking resize below has to drop them.
    lists.background(9, 2) = {1, 2, 3, 255};
    lists.text[4].push_back({});
    lists.text[2].push_back({});

    lists.resize(4, 2);
    EXPECT_EQ(lists.cols, 4);
    EXPECT_EQ(lists.rows, 2);
    ASSERT_EQ(lists.text.size(), 4u);
    ASSERT_EQ(lists.backgrounds.size(), 8u);
    for (const auto& list : lists.text) EXPECT_TRUE(list.empty());
    for (const auto& color : lists.backgrounds) EXPECT_EQ(color, CellLists::Color{});
    // Row lists reserve three entries per column, so 4 columns give at least 12.
    EXPECT_GE(lists.text[1].capacity(), 12u);
}

TEST(CellListsTest, ClearingOneRowLeavesTheOthers) {
    CellLists lists;
    lists.resize(3, 3);
    for (std::uint16_t y = 0; y < 3; ++y) {
        for (std::uint16_t x = 0; x < 3; ++x) lists.background(x, y) = {9, 9, 9, 255};
        // Row y's text lives in list y + 1, because list 0 is the cursor beneath the text.
        lists.text[y + 1u].push_back({});
    }
    lists.clearRow(1);
    EXPECT_EQ(lists.background(0, 1), CellLists::Color{});
    EXPECT_EQ(lists.background(2, 1), CellLists::Color{});
    EXPECT_EQ(lists.background(2, 0), (CellLists::Color{9, 9, 9, 255}));
    EXPECT_EQ(lists.background(0, 2), (CellLists::Color{9, 9, 9, 255}));
    EXPECT_TRUE(lists.text[2].empty());
    EXPECT_EQ(lists.text[1].size(), 1u);
    EXPECT_EQ(lists.text[3].size(), 1u);

    lists.clear();
    for (const auto& list : lists.text) EXPECT_TRUE(list.empty());
    EXPECT_EQ(lists.background(2, 0), CellLists::Color{});
}

// Rows drawn as a 4 x 5 grid, one character a cell: '.' a background that does not show (alpha 0 with a
// colour, as a cleared or default cell may carry), '#' one that shows (alpha 1 and up).
TEST(CellListsTest, BackgroundRowRunsGroupNeighbouringRowsThatShowABackground) {
    using Runs = std::vector<std::pair<std::uint16_t, std::uint16_t>>;
    struct Case {
        const char* name;
        const char* rows[5];
        Runs runs;
    };
    // "two runs": rows 0 and 1 show and touch, row 2 breaks the run, and rows 3 and 4 form the
    // second run.
    const Case cases[] = {
        {"nothing shows", {"....", "....", "....", "....", "...."}, {}},
        {"everything", {"####", "####", "####", "####", "####"}, {{0, 4}}},
        {"one cell at the end of the middle row", {"....", "....", "...#", "....", "...."}, {{2, 2}}},
        {"first and last rows", {"#...", "....", "....", "....", "...#"}, {{0, 0}, {4, 4}}},
        {"two runs", {".#..", "#...", "....", "..#.", "...#"}, {{0, 1}, {3, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh resize, so earlier cases leave nothing behind.
        CellLists lists;
        lists.resize(4, 5);
        for (std::uint16_t y = 0; y < 5; ++y) {
            for (std::uint16_t x = 0; x < 4; ++x) {
                lists.background(x, y) = c.rows[y][x] == '#' ? CellLists::Color{0, 0, 0, 1} : CellLists::Color{200, 10, 10, 0};
            }
        }
        EXPECT_EQ(lists.backgroundRowRuns(), c.runs);
    }
}

}  // namespace
}  // namespace vessa
