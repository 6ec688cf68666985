/*
 * Drives SlidingWindow over small screens built with the search test helpers: a table of one-page
 * cases, highlight rows and columns in both directions, a match split over two pages, and how much
 * a miss keeps.
 */
#include "search/sliding_window.h"

#include <gtest/gtest.h>

#include "search/search_test_support.h"

namespace vessa {
namespace {

// Each match is copied because next's result is only valid until the following call.
std::vector<MatchHighlight> allMatches(SlidingWindow& window) {
    std::vector<MatchHighlight> found;
    while (const MatchHighlight* match = window.next()) found.push_back(*match);
    return found;
}

// A page's last-row wrap flag is what appendPage's wrapped argument describes.
bool lastRowWrapped(PageNode* node) { return node->page().row(node->page().size.rows - 1).wrap(); }

TEST(SlidingWindow, MatchesInOnePage) {
    struct Case {
        const char* name;
        std::string_view row0;
        std::string_view row1;
        bool wrapRow0;
        std::string_view needle;
        std::size_t count;
    };
    // Counts follow the window text: "aa" hits "aaa" twice because the search restarts one byte
    // past each start, only A–Z fold, an unwrapped row ends in a line end that splits "b" from
    // "c", a full 8-column soft-wrapped row joins the next, and trailing spaces are trimmed.
    const Case cases[] = {
        {"overlapping", "aaa", "", false, "aa", 2},
        {"ascii folding, needle upper", "foo FOO fOo", "", false, "Foo", 3},
        {"no folding outside ascii", "\xc3\x89", "", false, "\xc3\xa9", 0},
        {"non-ascii exact", "\xc3\xa9", "", false, "\xc3\xa9", 1},
        {"hard line end blocks", "ab", "cd", false, "bc", 0},
        {"soft wrap joins", "abcdefgh", "ijk", true, "hi", 1},
        {"trailing spaces are not text", "ab  ", "cd", false, "b ", 0},
        {"missing", "abc", "", false, "x", 0},
    };
    for (const Case& c : cases) {
        auto screen = makeSearchScreen(8, 4);
        PageNode* node = screen->pages().first();
        putText(node, 0, 0, c.row0);
        putText(node, 1, 0, c.row1);
        if (c.wrapRow0) softWrap(node, 0);
        SlidingWindow window(c.needle, false);
        ASSERT_TRUE(window.appendPage(node, node->page(), false));
        EXPECT_EQ(allMatches(window).size(), c.count) << c.name;
    }
}

TEST(SlidingWindow, HighlightsNameRowsAndColumns) {
    auto screen = makeSearchScreen(8, 4);
    PageNode* node = screen->pages().first();
    putText(node, 0, 0, "aaa");
    putText(node, 1, 0, "xxxxxxab");
    putText(node, 2, 0, "cd");
    softWrap(node, 1);
    // Both directions must give the same screen coordinates, since a reversed window swaps first
    // and last back into screen order.
    for (bool reverse : {false, true}) {
        SlidingWindow window("aa", reverse);
        ASSERT_TRUE(window.appendPage(node, node->page(), false));
        auto found = allMatches(window);
        ASSERT_EQ(found.size(), 2u) << reverse;
        // A reversed window meets the later match first.
        const MatchHighlight& first = reverse ? found[1] : found[0];
        const MatchHighlight& second = reverse ? found[0] : found[1];
        EXPECT_EQ(first.firstX, 0);
        EXPECT_EQ(first.lastX, 1);
        EXPECT_EQ(second.firstX, 1);
        EXPECT_EQ(second.lastX, 2);
        ASSERT_EQ(first.chunks.size(), 1u);
        EXPECT_EQ(first.chunks[0], (MatchHighlight::Chunk{node, node->serial, 0, 1}));

        // "bc" joins row 1's last column to row 2's first through the soft wrap: rows [1, 3), x 7
        // to x 0.
        SlidingWindow across("bc", reverse);
        ASSERT_TRUE(across.appendPage(node, node->page(), false));
        auto wrapped = allMatches(across);
        ASSERT_EQ(wrapped.size(), 1u) << reverse;
        EXPECT_EQ(wrapped[0].chunks[0].start, 1);
        EXPECT_EQ(wrapped[0].chunks[0].end, 3);
        EXPECT_EQ(wrapped[0].firstX, 7);
        EXPECT_EQ(wrapped[0].lastX, 0);
    }
}

TEST(SlidingWindow, NeedleStraddlingTwoPagesIsOneTwoChunkMatch) {
    auto screen = makeSearchScreen(8, 4);
    growToPages(*screen, 2);
    PageNode* upper = screen->pages().first();
    PageNode* lower = upper->next;
    const auto lastRow = static_cast<std::uint16_t>(upper->page().size.rows - 1);
    putText(upper, lastRow, 0, "xxxxxxne");
    putText(lower, 0, 0, "edle");
    softWrap(upper, lastRow);
    for (bool reverse : {false, true}) {
        SlidingWindow window("NEEDLE", reverse);
        // Forward windows take pages in screen order, reversed ones newest first.
        PageNode* order[] = {reverse ? lower : upper, reverse ? upper : lower};
        // Reversed, the unwrapped lower page's line end moves to the front of its text, so nothing
        // separates "ne" from "edle" in either direction.
        for (PageNode* node : order) ASSERT_TRUE(window.appendPage(node, node->page(), lastRowWrapped(node)));
        auto found = allMatches(window);
        ASSERT_EQ(found.size(), 1u) << reverse;
        const MatchHighlight& match = found[0];
        ASSERT_EQ(match.chunks.size(), 2u);
        EXPECT_EQ(match.chunks[0], (MatchHighlight::Chunk{upper, upper->serial, lastRow, static_cast<std::uint16_t>(lastRow + 1)}));
        EXPECT_EQ(match.chunks[1], (MatchHighlight::Chunk{lower, lower->serial, 0, 1}));
        // n sits in column 6 of the upper page's last row, the final e in column 3 of the lower
        // page's first row.
        EXPECT_EQ(match.firstX, 6);
        EXPECT_EQ(match.lastX, 3);
    }
}

TEST(SlidingWindow, MissKeepsTheTailForTheNextPage) {
    auto screen = makeSearchScreen(8, 4);
    growToPages(*screen, 3);
    PageNode* a = screen->pages().first();
    PageNode* b = a->next;
    PageNode* c = b->next;
    const auto lastRow = static_cast<std::uint16_t>(a->page().size.rows - 1);
    putText(b, lastRow, 0, "xxxxxxxa");
    softWrap(b, lastRow);
    putText(c, 0, 0, "bc");

    // "abc" can only complete across b's wrapped last row and c's first row.
    SlidingWindow window("abc", false);
    ASSERT_TRUE(window.appendPage(a, a->page(), false));
    EXPECT_EQ(window.next(), nullptr);
    ASSERT_TRUE(window.appendPage(b, b->page(), true));
    EXPECT_EQ(window.next(), nullptr);
    // Only the page with the last n - 1 bytes is kept after a miss.
    EXPECT_EQ(window.pageCount(), 1u);
    ASSERT_TRUE(window.appendPage(c, c->page(), false));
    const MatchHighlight* match = window.next();
    ASSERT_NE(match, nullptr);
    EXPECT_EQ(match->chunks.size(), 2u);
    EXPECT_EQ(match->chunks[0].node, b);
    // After the hit the offset sits one byte past its start, and no second "abc" follows.
    EXPECT_EQ(window.next(), nullptr);

    SlidingWindow single("q", false);
    ASSERT_TRUE(single.appendPage(a, a->page(), false));
    // A one-byte needle keeps no tail, so the miss empties the window; the line end added for the
    // unwrapped page guarantees a byte to search, so the miss path is reached.
    EXPECT_EQ(single.next(), nullptr);
    EXPECT_EQ(single.pageCount(), 0u);
    EXPECT_EQ(single.textLength(), 0u);
}

}  // namespace
}  // namespace vessa
