/*
 * Tests for Selection and the screen's select helpers, each on a fresh screen from makeScreen with
 * text placed by write. at turns a screen point into a pin and isAt checks a pin back against a
 * row and column, so every case table lists rows before columns and prints the failing case.
 */
#include "screen/selection.h"

#include <gtest/gtest.h>

#include "screen/screen.h"
#include "screen/screen_test_support.h"

namespace vessa {
namespace {


// Dereferences the optional pin, so the point must lie on the screen.
Pin at(Screen& screen, std::uint16_t x, std::uint32_t y) { return *screen.pages().pin(Point{PointTag::Screen, x, y}); }


struct Cellular {
    std::uint32_t y;
    std::uint16_t x;
};

::testing::AssertionResult isAt(Screen& screen, const Pin& pin, std::uint32_t y, std::uint16_t x) {
    const auto point = screen.pages().pointFromPin(PointTag::Screen, pin);
    if (point && point->y == y && point->x == x) return ::testing::AssertionSuccess();
    // A pin with no screen point prints 9999 for both coordinates.
    return ::testing::AssertionFailure() << "pin at " << (point ? point->y : 9999) << "," << (point ? point->x : 9999)
                                         << " not " << y << "," << x;
}

TEST(Selection, OrderAndCorners) {
    auto screen = makeScreen(80, 10);
    const PageList& list = screen->pages();
    struct Case {
        std::uint32_t startY;
        std::uint16_t startX;
        std::uint32_t endY;
        std::uint16_t endX;
        bool rectangle;
        SelectionOrder order;
        std::uint32_t topY;
        std::uint16_t leftX;
        std::uint32_t bottomY;
        std::uint16_t rightX;
    };
    // The second case has start (1,5) before end (3,2) in reading order, so the stream is Forward
    // with its ends as corners; the block cases cover each other order, and the corners come out
    // as (2,3) and (5,10) whichever ends are given.
    const Case cases[] = {
        {3, 10, 3, 2, false, SelectionOrder::Reverse, 3, 2, 3, 10},
        {1, 5, 3, 2, false, SelectionOrder::Forward, 1, 5, 3, 2},
        {2, 10, 5, 3, true, SelectionOrder::MirroredForward, 2, 3, 5, 10},
        {5, 3, 2, 10, true, SelectionOrder::MirroredReverse, 2, 3, 5, 10},
        {5, 10, 2, 3, true, SelectionOrder::Reverse, 2, 3, 5, 10},
        {4, 9, 4, 1, true, SelectionOrder::Reverse, 4, 1, 4, 9},
    };
    for (const Case& c : cases) {
        Selection selection = Selection::untracked(at(*screen, c.startX, c.startY), at(*screen, c.endX, c.endY), c.rectangle);
        EXPECT_EQ(selection.order(list), c.order);
        EXPECT_TRUE(isAt(*screen, selection.topLeft(list), c.topY, c.leftX));
        EXPECT_TRUE(isAt(*screen, selection.bottomRight(list), c.bottomY, c.rightX));
    }
}

TEST(Selection, Contains) {
    auto screen = makeScreen(80, 10);
    const PageList& list = screen->pages();
    const Selection stream = Selection::untracked(at(*screen, 5, 1), at(*screen, 2, 3));
    struct Case {
        std::uint32_t y;
        std::uint16_t x;
        bool inside;
        bool insideRectangle;
    };
    // Both selections run from (1,5) to (3,2): the stream holds the tail of row 1, all of row 2
    // and row 3 up to column 2, while the block holds columns 2 to 5 of rows 1 to 3, so (1,4) and
    // (3,3) lie only in the block and (2,0) and (2,79) only in the stream.
    const Case cases[] = {{1, 4, false, true}, {1, 5, true, true},  {2, 0, true, false}, {2, 79, true, false},
                          {3, 2, true, true},   {3, 3, false, true}, {0, 9, false, false}, {2, 3, true, true}};
    const Selection block = Selection::untracked(at(*screen, 5, 1), at(*screen, 2, 3), true);
    for (const Case& c : cases) {
        EXPECT_EQ(stream.contains(list, at(*screen, c.x, c.y)), c.inside) << c.y << "," << c.x;
        EXPECT_EQ(block.contains(list, at(*screen, c.x, c.y)), c.insideRectangle) << c.y << "," << c.x;
    }
}

TEST(Selection, Adjustments) {
    auto screen = makeScreen(20, 5);
    write(*screen, 3, 1, "abc");
    write(*screen, 0, 3, "x");
    const PageList& list = screen->pages();
    struct Case {
        SelectionAdjustment adjustment;
        std::uint32_t fromY;
        std::uint16_t fromX;
        std::uint32_t toY;
        std::uint16_t toX;
    };
    // Row 1 holds "abc" at columns 3 to 5 and row 3 holds "x" at column 0. Each case anchors at
    // (0,0) and moves the end: Left from (3,0) walks back through blank row 2 to 'c' at (1,5),
    // Right from there finds 'x', and PageUp and PageDown are expected to fall back to (0,0) and
    // (3,19).
    const Case cases[] = {
        {SelectionAdjustment::Left, 1, 3, 1, 3},   // nothing with text before: stays
        {SelectionAdjustment::Left, 3, 0, 1, 5},
        {SelectionAdjustment::Right, 1, 5, 3, 0},
        {SelectionAdjustment::Up, 0, 7, 0, 0},     // first row: beginning of line
        {SelectionAdjustment::Up, 3, 7, 2, 7},
        {SelectionAdjustment::Down, 0, 7, 1, 7},
        {SelectionAdjustment::Down, 1, 7, 3, 7},   // blank rows are skipped going down
        {SelectionAdjustment::Down, 3, 7, 3, 19},  // nothing below: end of line
        {SelectionAdjustment::Home, 3, 7, 0, 0},
        {SelectionAdjustment::End, 0, 7, 3, 19},
        {SelectionAdjustment::PageUp, 3, 7, 0, 0},
        {SelectionAdjustment::PageDown, 0, 7, 3, 19},
        {SelectionAdjustment::BeginningOfLine, 2, 7, 2, 0},
        {SelectionAdjustment::EndOfLine, 2, 7, 2, 19},
    };
    for (const Case& c : cases) {
        Selection selection = Selection::untracked(at(*screen, 0, 0), at(*screen, c.fromX, c.fromY));
        selection.adjust(list, c.adjustment);
        EXPECT_TRUE(isAt(*screen, selection.end(), c.toY, c.toX)) << static_cast<int>(c.adjustment);
    }
}

TEST(Selection, TrackedEndsFollowTheirRows) {
    auto screen = makeScreen(20, 5);
    write(*screen, 0, 4, "tail");
    auto selection = Selection::tracked(screen->pages(), at(*screen, 0, 4), at(*screen, 3, 4));
    ASSERT_TRUE(selection);
    ASSERT_TRUE(screen->cursorDownScroll());
    EXPECT_TRUE(isAt(*screen, selection->start(), 4, 0));
    // The start's screen row is still 4 but its active row is now 3, so the tracked pin followed
    // its cell up.
    EXPECT_EQ(screen->pages().pointFromPin(PointTag::Active, selection->start())->y, 3u);
    selection->untrack(screen->pages());
}

TEST(ScreenSelect, All) {
    auto screen = makeScreen(20, 5);
    write(*screen, 0, 0, "      ");
    // A row of spaces alone is expected to give no selection; once text is present the selection
    // runs from the first text cell (0,2) to the last (4,1).
    EXPECT_FALSE(screen->selectAll());
    write(*screen, 0, 0, "  ab  ");
    write(*screen, 0, 4, "cd");
    auto all = screen->selectAll();
    ASSERT_TRUE(all);
    EXPECT_TRUE(isAt(*screen, all->start(), 0, 2));
    EXPECT_TRUE(isAt(*screen, all->end(), 4, 1));
}

TEST(ScreenSelect, Words) {
    auto screen = makeScreen(10, 5);
    write(*screen, 0, 0, "ab  cd");
    // A word filling its row and going on in a soft-wrapped row.
    write(*screen, 6, 1, "wxyz");
    write(*screen, 0, 2, "qr s");
    const std::uint32_t space[] = {' '};
    struct Case {
        std::uint32_t y;
        std::uint16_t x;
        bool wrapped;
        std::optional<std::pair<Cellular, Cellular>> word;
    };
    // With wrap on, "wxyz" filling row 1 to its last column joins "qr" on row 2 into one word from
    // (1,6) to (2,1), reached from either half; a run of spaces such as (0,2) to (0,3) selects as
    // a unit, and an empty cell like (0,8) has no word.
    const Case cases[] = {
        {0, 1, false, std::pair{Cellular{0, 0}, Cellular{0, 1}}},
        {0, 2, false, std::pair{Cellular{0, 2}, Cellular{0, 3}}},
        {0, 8, false, std::nullopt},
        {1, 7, false, std::pair{Cellular{1, 6}, Cellular{1, 9}}},
        {1, 7, true, std::pair{Cellular{1, 6}, Cellular{2, 1}}},
        {2, 0, true, std::pair{Cellular{1, 6}, Cellular{2, 1}}},
        {2, 0, false, std::pair{Cellular{2, 0}, Cellular{2, 1}}},
    };
    for (const Case& c : cases) {
        // Sets or clears the soft wrap of screen row 1 before each case, so the same text is
        // tested both ways.
        screen->pages().pin(Point{PointTag::Screen, 0, 1})->node->page().row(1).set(Row::kWrap, c.wrapped);
        auto word = screen->selectWord(at(*screen, c.x, c.y), space);
        ASSERT_EQ(word.has_value(), c.word.has_value()) << c.y << "," << c.x;
        if (!word) continue;
        EXPECT_TRUE(isAt(*screen, word->start(), c.word->first.y, c.word->first.x)) << c.y << "," << c.x << " " << c.wrapped;
        EXPECT_TRUE(isAt(*screen, word->end(), c.word->second.y, c.word->second.x)) << c.y << "," << c.x << " " << c.wrapped;
    }
}

TEST(ScreenSelect, Lines) {
    auto screen = makeScreen(10, 6);
    write(*screen, 0, 1, "first part");
    write(*screen, 0, 2, "second row");
    write(*screen, 0, 3, "end  ");
    Page& page = screen->pages().first()->page();
    // Rows 1 to 3 form one soft-wrapped line: 1 wraps, 2 continues and wraps, 3 continues.
    page.row(1).set(Row::kWrap, true);
    page.row(2).set(Row::kWrap, true);
    page.row(2).set(Row::kWrapContinuation, true);
    page.row(3).set(Row::kWrapContinuation, true);
    const std::uint32_t whitespace[] = {' ', '\t'};
    // With space and tab as whitespace the line is trimmed to run from (1,0) to 'd' at (3,2); with
    // no whitespace given the end is the row's last column (3,9).
    auto trimmed = screen->selectLine({at(*screen, 4, 2), std::span<const std::uint32_t>(whitespace), false});
    ASSERT_TRUE(trimmed);
    EXPECT_TRUE(isAt(*screen, trimmed->start(), 1, 0));
    EXPECT_TRUE(isAt(*screen, trimmed->end(), 3, 2));
    auto whole = screen->selectLine({at(*screen, 4, 2), std::nullopt, false});
    ASSERT_TRUE(whole);
    EXPECT_TRUE(isAt(*screen, whole->end(), 3, 9));

    // A prompt row "$ ls": prompt "$ ", input "ls".
    write(*screen, 0, 5, "$ ls");
    // Cells 0 and 1 are marked prompt and 2 to 9 input; with the last field set, a click in the
    // input is expected to select only "ls" at (5,2) to (5,3), and a click on the prompt only "$"
    // at (5,0).
    page.cell(5, 0).setSemanticContent(Cell::SemanticContent::Prompt);
    page.cell(5, 1).setSemanticContent(Cell::SemanticContent::Prompt);
    page.cell(5, 2).setSemanticContent(Cell::SemanticContent::Input);
    page.cell(5, 3).setSemanticContent(Cell::SemanticContent::Input);
    for (std::uint16_t x = 4; x < 10; ++x) page.cell(5, x).setSemanticContent(Cell::SemanticContent::Input);
    auto input = screen->selectLine({at(*screen, 2, 5), std::span<const std::uint32_t>(whitespace), true});
    ASSERT_TRUE(input);
    EXPECT_TRUE(isAt(*screen, input->start(), 5, 2));
    EXPECT_TRUE(isAt(*screen, input->end(), 5, 3));
    auto prompt = screen->selectLine({at(*screen, 0, 5), std::span<const std::uint32_t>(whitespace), true});
    ASSERT_TRUE(prompt);
    EXPECT_TRUE(isAt(*screen, prompt->start(), 5, 0));
    EXPECT_TRUE(isAt(*screen, prompt->end(), 5, 0));
}

}  // namespace
}  // namespace vessa
