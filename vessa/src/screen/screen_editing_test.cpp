/*
 * Checks Screen editing operations: scrollClear moving the active rows into the area above it,
 * cutting a wide character at a boundary, unwrapping a soft-wrapped row, clearing rows around
 * protected cells, and copying a row into a page whose grapheme storage is full while allocation
 * is made to fail. Each test ends by asking screenInvariantViolations for an empty list, so every
 * edit must leave rows, cells and page storage consistent with each other.
 */
#include <gtest/gtest.h>

#include <vector>

#include "os/log_capture.h"
#include "screen/failing_page_memory.h"
#include "screen/screen.h"
#include "screen/screen_invariants.h"
#include "screen/screen_test_support.h"

namespace vessa {
namespace {


// On a 4x3 screen with "ab" and "cd" on the first two rows, scrollClear grows the list from 3 to 5
// rows: the two written rows move above the active area, which starts empty. On an empty screen
// nothing moves and the count stays 3.
TEST(ScreenEditing, ScrollClearMovesContentAboveTheActiveArea) {
    auto screen = makeScreen(4, 3);
    printText(*screen, "ab");
    screen->cursorAbsolute(0, 1);
    printText(*screen, "cd");
    ASSERT_TRUE(screen->pages().scrollClear());
    // The cursor is reloaded after the page list changed under it, before any rows are read or
    // invariants checked.
    screen->cursorReload();
    EXPECT_EQ(screen->pages().totalRows(), 5u);
    EXPECT_EQ(rowText(*screen, PointTag::Screen, 0), "ab");
    EXPECT_EQ(rowText(*screen, PointTag::Screen, 1), "cd");
    EXPECT_EQ(rowText(*screen, PointTag::Active, 0), "");
    EXPECT_TRUE(screenInvariantViolations(*screen).empty());

    auto empty = makeScreen(4, 3);
    ASSERT_TRUE(empty->pages().scrollClear());
    EXPECT_EQ(empty->pages().totalRows(), 3u);
}

// Row 0 soft-wraps into row 1, and a wide character that did not fit at the end of row 0 sits at
// the start of row 1: spacer head at (0,3), the wide cell at (1,0), its spacer tail at (1,1).
TEST(ScreenEditing, UnwrapAndWideBoundaries) {
    auto screen = makeScreen(4, 2);
    Page& page = screen->cursorPage();
    page.row(0).set(Row::kWrap, true);
    page.row(1).set(Row::kWrapContinuation, true);
    page.cell(0, 3).setWide(Cell::Wide::SpacerHead);
    page.cell(1, 0) = Cell::ofCodepoint(0x4E00);
    page.cell(1, 0).setWide(Cell::Wide::Wide);
    page.cell(1, 1).setWide(Cell::Wide::SpacerTail);

    // A boundary at column 1 of the continuation row cuts the wide character and frees the
    // spacer head that announced it.
    screen->cursorAbsolute(1, 1);
    screen->clearWideCharAtBoundary(1);
    EXPECT_EQ(page.cell(0, 3).wide(), Cell::Wide::Narrow);
    EXPECT_EQ(page.cell(1, 0).codepoint(), 0u);
    EXPECT_EQ(page.cell(1, 1).wide(), Cell::Wide::Narrow);

    // The spacer head is restored so that the unwrap below can be seen clearing it too.
    page.cell(0, 3).setWide(Cell::Wide::SpacerHead);
    screen->cursorAbsolute(0, 0);
    screen->cursor.pendingWrap = true;
    // Unwrapping row 0 clears the pending wrap, the wrap flag of row 0 and the continuation flag
    // of row 1, and turns the trailing spacer head back into a narrow cell.
    screen->cursorUnwrapRow();
    EXPECT_FALSE(screen->cursor.pendingWrap);
    EXPECT_FALSE(page.row(0).wrap());
    EXPECT_FALSE(page.row(1).wrapContinuation());
    EXPECT_EQ(page.cell(0, 3).wide(), Cell::Wide::Narrow);
    EXPECT_TRUE(screenInvariantViolations(*screen).empty());
}

// The two points select rows, not cells: with the protected flag set, all of row 0 is cleared
// except protected column 1, so "abcd" becomes " b" and the row keeps its wrap flag. Clearing with
// no end point and protection off also removes the protected cell and the wrap flag.
TEST(ScreenEditing, ClearRowRangeSparesProtectedRuns) {
    auto screen = makeScreen(4, 2);
    printText(*screen, "abcd");
    Page& page = screen->cursorPage();
    page.cell(0, 1).setProtected(true);
    page.row(0).set(Row::kWrap, true);
    screen->clearRowRange(Point{PointTag::Active, 0, 0}, Point{PointTag::Active, 0, 0}, true);
    EXPECT_EQ(rowText(*screen, PointTag::Active, 0), " b");
    EXPECT_TRUE(page.row(0).wrap());
    screen->clearRowRange(Point{PointTag::Active, 0, 0}, std::nullopt, false);
    EXPECT_EQ(rowText(*screen, PointTag::Active, 0), "");
    EXPECT_FALSE(page.row(0).wrap());
    EXPECT_TRUE(screenInvariantViolations(*screen).empty());
}

// Copying a row into a page that cannot grow keeps the text and drops what does not fit,
// instead of stopping the process.
TEST(ScreenEditing, CloneIntoAFullPageThatCannotGrowKeepsText) {
    // 300 columns give the page many cells; rows 0 and 2 are filled with full grapheme clusters
    // until setGraphemes reports no room, leaving row 1 free as the copy target.
    FailingPageMemory memory;
    auto screen = makeScreen(300, 3, std::nullopt, memory);
    Page& page = screen->cursorPage();
    const std::vector<std::uint32_t> cluster(kMaxGraphemeCodepoints, 0x301);
    // Fill the page's grapheme storage through rows 0 and 2.
    bool full = false;
    for (std::uint16_t i = 0; i < 600 && !full; ++i) {
        const std::uint16_t y = i < 300 ? 0 : 2;
        Cell& cell = page.cell(y, i % 300);
        cell = Cell::ofCodepoint('e');
        // The loop stops at the first failed setGraphemes, at most after all 600 cells of rows 0
        // and 2.
        full = !page.setGraphemes(page.row(y), cell, cluster);
    }
    ASSERT_TRUE(full) << "grapheme storage never filled";
    // A second screen's page holds the source row.
    auto other = makeScreen(300, 2);
    Page& source = other->cursorPage();
    source.cell(0, 0) = Cell::ofCodepoint('x');
    ASSERT_TRUE(source.setGraphemes(source.row(0), source.cell(0, 0), cluster));
    source.cell(0, 1) = Cell::ofCodepoint('y');

    LogCapture capture;
    // Failure is armed only around the copy, so the page's attempt to grow for the incoming
    // cluster fails, which memory.failed() then confirms.
    memory.arm(0);
    // Copies source row 0, columns 0 to 300, into row 1. The 'x' cell carries a cluster that no
    // longer fits; the test expects the logged message about dropped cell extras, while both base
    // codepoints arrive.
    screen->cloneRowFromPage(screen->cursor.pagePin->node, 1, source, 0, 0, 300);
    memory.disarm();
    ASSERT_TRUE(memory.failed());
    bool logged = false;
    for (const LogEntry& entry : capture.entries())
        logged |= entry.message.starts_with("increaseCapacity failed copying a row, dropping cell extras");
    EXPECT_TRUE(logged);
    Page& after = screen->cursorPage();
    EXPECT_EQ(after.cell(1, 0).codepoint(), static_cast<std::uint32_t>('x'));
    EXPECT_EQ(after.cell(1, 1).codepoint(), static_cast<std::uint32_t>('y'));
    EXPECT_TRUE(screenInvariantViolations(*screen).empty());
}

}  // namespace
}  // namespace vessa
