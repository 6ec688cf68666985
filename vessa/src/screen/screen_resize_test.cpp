/*
 * Tests for `Screen::resize`, with and without reflow. Helpers build content the way a terminal's
 * printer would: `newLine` and `printWrapping` set the wrap and continuation row flags, the
 * pending-wrap state and the wide-character spacer cells, because reflow reads all of these.
 * `logicalLines` reads the text back across soft wraps. Each test resizes and then checks that
 * `screenInvariantViolations` finds nothing. It also checks where text, the cursor, the saved
 * cursor, tracked pins and image placements end up. The last two tests use a fixed random seed and
 * a page memory that fails on demand.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "screen/failing_page_memory.h"
#include "screen/image_test_support.h"
#include "screen/screen.h"
#include "screen/screen_invariants.h"
#include "screen/screen_test_support.h"

namespace vessa {
namespace {

using ::testing::IsEmpty;

// Passes when the invariant checker reports no violations. Comparing the list with `IsEmpty` makes
// a failure print every violation it found.
#define EXPECT_SCREEN_SOUND(screen) EXPECT_THAT(screenInvariantViolations(screen), IsEmpty())


// Moves to column 0 of the next row. On the bottom row it scrolls instead, and a failed scroll
// ends only this helper through `ASSERT_TRUE`, not the calling test.
void newLine(Screen& screen) {
    if (screen.cursor.y + 1 == screen.pages().rows()) {
        ASSERT_TRUE(screen.cursorDownScroll());
    } else {
        screen.cursorAbsolute(0, static_cast<std::uint16_t>(screen.cursor.y + 1));
    }
    screen.cursorHorizontalAbsolute(0);
}

// Prints with soft wrapping at the right edge, the way the terminal's printer wraps.
void printWrapping(Screen& screen, std::uint32_t codepoint, bool wide = false) {
    const std::uint16_t cols = screen.pages().cols();
    // A wide character needs two cells. With 10 columns and the cursor at x=9, 9 + 2 > 10, so it
    // cannot fit and must wrap first.
    const bool noRoom = wide ? screen.cursor.x + 2 > cols : false;
    if (screen.cursor.pendingWrap || noRoom) {
        // When a wide character wraps early, the unused last column is marked `SpacerHead` so that
        // it counts as no text. The test of a wide character at the edge expects exactly this cell
        // after reflow.
        if (noRoom && !screen.cursor.pendingWrap) {
            screen.cursor.pageCell->setWide(Cell::Wide::SpacerHead);
        }
        // Reflow joins rows by these two flags, so the wrapped row and its continuation must both
        // be marked.
        screen.cursor.pageRow->set(Row::kWrap, true);
        newLine(screen);
        screen.cursor.pageRow->set(Row::kWrapContinuation, true);
        screen.cursor.pendingWrap = false;
    }
    // The column is captured before printing because `printCodepoint` moves the cursor.
    const std::uint16_t x = screen.cursor.x;
    printCodepoint(screen, codepoint);
    if (wide) {
        // The printed cell becomes the wide head and the next cell is cleared into its tail, which
        // makes the character take two columns.
        screen.cursorPage().cells(*screen.cursor.pageRow)[x].setWide(Cell::Wide::Wide);
        Cell& tail = screen.cursorPage().cells(*screen.cursor.pageRow)[x + 1];
        tail = Cell{};
        tail.setWide(Cell::Wide::SpacerTail);
        // With 10 columns and the character at x=8, 10 is not less than 10. The cursor therefore
        // rests on column 9 with a pending wrap, like any print into the last column.
        if (x + 2 < cols) {
            screen.cursorHorizontalAbsolute(static_cast<std::uint16_t>(x + 2));
        } else {
            screen.cursorHorizontalAbsolute(static_cast<std::uint16_t>(cols - 1));
            screen.cursor.pendingWrap = true;
        }
        return;
    }
    // A narrow print into the last column leaves a pending wrap, so the next print first wraps to
    // a new row.
    if (x + 1 == cols) screen.cursor.pendingWrap = true;
}

// The text of every logical line of the screen (soft wraps joined, trailing blanks and
// trailing empty lines dropped); wide characters count once.
std::vector<std::string> logicalLines(Screen& screen) {
    std::vector<std::string> lines;
    std::string current;
    bool continuing = false;
    // Counts rows in screen coordinates, so scrollback is included, not just the active area.
    const std::uint64_t total = screen.pages().totalRows();
    for (std::uint32_t y = 0; y < total; ++y) {
        auto pin = screen.pages().pin(Point{PointTag::Screen, 0, y});
        Page& page = pin->node->page();
        const Row& row = page.row(pin->y);
        // The text is only cleared when the previous row ended hard; after a soft wrap the next
        // row keeps appending to the same line.
        if (!continuing) current.clear();
        const Cell* cells = page.cells(row);
        for (std::uint16_t x = 0; x < page.size.cols; ++x) {
            // Spacer cells are skipped, so a wide character adds one char and an edge spacer adds
            // nothing.
            if (cells[x].wide() == Cell::Wide::SpacerHead || cells[x].wide() == Cell::Wide::SpacerTail) continue;
            // A cell without text reads as a space. The narrowing to `char` only holds for the
            // ASCII codepoints these tests print.
            current.push_back(cells[x].hasText() ? static_cast<char>(cells[x].codepoint()) : ' ');
        }
        // Trailing blanks are trimmed only at a hard line end, so blanks inside a wrapped line are
        // kept.
        continuing = row.wrap();
        if (!continuing) {
            while (!current.empty() && current.back() == ' ') current.pop_back();
            lines.push_back(current);
        }
    }
    // The last row may still be wrapped, and its unfinished line must be kept too.
    if (continuing) lines.push_back(current);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// At 80 columns, 100 letters fill row 0 and wrap 20 letters into row 1. Widening to 120 joins them
// into one row; narrowing back to 80 splits them again at the same place.
TEST(Reflow, HundredCharacterLine) {
    auto screen = makeScreen(80, 24);
    std::string text;
    for (int i = 0; i < 100; ++i) text.push_back(static_cast<char>('a' + i % 26));
    for (char c : text) printWrapping(*screen, static_cast<unsigned char>(c));
    // Confirms the setup really wrapped before any resize.
    ASSERT_TRUE(screen->pages().pin(Point{PointTag::Active, 0, 0})->node->page().row(0).wrap());

    ASSERT_TRUE(screen->resize(120, 24, true, PromptRedrawMode::None));
    EXPECT_SCREEN_SOUND(*screen);
    EXPECT_EQ(rowText(*screen, PointTag::Active, 0), text);
    EXPECT_EQ(rowText(*screen, PointTag::Active, 1), "");
    EXPECT_FALSE(screen->pages().pin(Point{PointTag::Active, 0, 0})->node->page().row(0).wrap());
    EXPECT_EQ(screen->cursor.y, 0u);
    // The cursor stays just right of the text.
    EXPECT_EQ(screen->cursor.x, 100u);

    ASSERT_TRUE(screen->resize(80, 24, true, PromptRedrawMode::None));
    EXPECT_SCREEN_SOUND(*screen);
    EXPECT_EQ(rowText(*screen, PointTag::Active, 0), text.substr(0, 80));
    EXPECT_EQ(rowText(*screen, PointTag::Active, 1), text.substr(80));
    Page& page = screen->pages().pin(Point{PointTag::Active, 0, 0})->node->page();
    const auto second = screen->pages().pin(Point{PointTag::Active, 0, 1});
    // The row is looked up by the pin's `y` inside its page rather than assuming page row 0.
    EXPECT_TRUE(page.row(screen->pages().pin(Point{PointTag::Active, 0, 0})->y).wrap());
    EXPECT_TRUE(second->node->page().row(second->y).wrapContinuation());
}

// At 10 columns, "abcdefgh" fills columns 0 to 7 and W takes columns 8 and 9. At 9 columns W no
// longer fits, so column 8 becomes a `SpacerHead` and W moves to the next row.
TEST(Reflow, WideCharactersAtTheEdgeAndAtWidthOne) {
    auto screen = makeScreen(10, 5);
    for (char c : std::string("abcdefgh")) printWrapping(*screen, static_cast<unsigned char>(c));
    printWrapping(*screen, 'W', true);
    ASSERT_TRUE(screen->resize(9, 5, true, PromptRedrawMode::None));
    EXPECT_SCREEN_SOUND(*screen);
    auto first = *screen->pages().pin(Point{PointTag::Active, 8, 0});
    EXPECT_EQ(first.node->page().cell(first.y, 8).wide(), Cell::Wide::SpacerHead);
    EXPECT_TRUE(first.node->page().row(first.y).wrap());
    auto next = *screen->pages().pin(Point{PointTag::Active, 0, 1});
    EXPECT_EQ(next.node->page().cell(next.y, 0).codepoint(), 'W');
    EXPECT_EQ(next.node->page().cell(next.y, 0).wide(), Cell::Wide::Wide);
    EXPECT_EQ(next.node->page().cell(next.y, 1).wide(), Cell::Wide::SpacerTail);

    // At width 1 no wide character can fit anywhere. The checks expect every cell to be narrow and
    // the W to be gone.
    ASSERT_TRUE(screen->resize(1, 5, true, PromptRedrawMode::None));
    EXPECT_SCREEN_SOUND(*screen);
    for (std::uint32_t y = 0; y < screen->pages().totalRows(); ++y) {
        auto pin = *screen->pages().pin(Point{PointTag::Screen, 0, y});
        EXPECT_EQ(pin.node->page().cell(pin.y, 0).wide(), Cell::Wide::Narrow);
        EXPECT_NE(pin.node->page().cell(pin.y, 0).codepoint(), 'W');
    }
}

TEST(Reflow, BlankContinuationRowsVanishAndTrailingBlanksGo) {
    auto screen = makeScreen(10, 6);
    // The ten digits fill the row and leave a pending wrap, which the next steps resolve by hand.
    for (char c : std::string("0123456789")) printWrapping(*screen, static_cast<unsigned char>(c));
    // A wrap into an empty continuation row, then a hard line end.
    screen->cursor.pageRow->set(Row::kWrap, true);
    newLine(*screen);
    screen->cursor.pageRow->set(Row::kWrapContinuation, true);
    screen->cursor.pendingWrap = false;
    // The second `newLine` ends the empty continuation row with a hard line end.
    newLine(*screen);
    printText(*screen, "end");
    // After widening, the empty continuation row does not survive, so "end" is directly below the
    // digits.
    ASSERT_TRUE(screen->resize(12, 6, true, PromptRedrawMode::None));
    EXPECT_SCREEN_SOUND(*screen);
    EXPECT_EQ(rowText(*screen, PointTag::Active, 0), "0123456789");
    EXPECT_EQ(rowText(*screen, PointTag::Active, 1), "end");
}

// Rows 0 to 4 hold 20 x's each and rows 5 to 9 hold "short"; the cursor then goes to row 10. At 10
// columns each x row splits in two, which adds five rows above the cursor.
TEST(Reflow, CursorKeepsItsRowsBelow) {
    auto screen = makeScreen(20, 24);
    for (int line = 0; line < 10; ++line) {
        printText(*screen, line < 5 ? std::string(20, 'x') : "short");
        newLine(*screen);
    }
    screen->cursorAbsolute(3, 10);
    ASSERT_TRUE(screen->resize(10, 24, true, PromptRedrawMode::None));
    EXPECT_SCREEN_SOUND(*screen);
    // Five rows became ten: five more continuations above the cursor, and at least
    // 24 - 11 - 5 rows stay below it.
    EXPECT_EQ(screen->cursor.y, 15u);
    // With the cursor on row 15, 24 - 16 = 8 rows remain below it, which equals the 24 - 11 - 5
    // lower bound.
    EXPECT_GE(24u - (screen->cursor.y + 1u), 24u - 11u - 5u);
    EXPECT_EQ(screen->cursor.x, 3u);
}

// At 20 columns the 25 characters wrap into row 0 and row 1 ("KLMNO"), and "abc" is on row 2. The
// two pins track the K and a column past "abc".
TEST(Reflow, PinsFollowTheirCharacters) {
    auto screen = makeScreen(20, 6);
    std::string text = "0123456789abcdefghijKLMNO";
    for (char c : text) printWrapping(*screen, static_cast<unsigned char>(c));
    newLine(*screen);
    printText(*screen, "abc");
    newLine(*screen);
    PageList& list = screen->pages();
    // On the 'K' inside the wrapped line, and far right of the short line.
    Pin* onK = list.trackPin(*list.pin(Point{PointTag::Active, 0, 1}));
    Pin* pastShort = list.trackPin(*list.pin(Point{PointTag::Active, 15, 2}));
    // Reflowing to 8 columns moves every row, so each tracked pin has to be moved along with its
    // cell.
    ASSERT_TRUE(screen->resize(8, 6, true, PromptRedrawMode::None));
    EXPECT_THAT(screenInvariantViolations(*screen), IsEmpty());
    EXPECT_EQ(onK->node->page().cell(onK->y, onK->x).codepoint(), 'K');
    const auto shortLine = list.pointFromPin(PointTag::Screen, *pastShort);
    ASSERT_TRUE(shortLine);
    EXPECT_EQ(rowText(*screen, PointTag::Screen, shortLine->y), "abc");
    // The pin at column 15 lies beyond the new width, so it is kept on the "abc" row and pulled
    // within columns 0 to 7.
    EXPECT_LE(pastShort->x, 7u);
}

// Row 5 is the prompt and rows 6 and 7 are its continuations. The table states which rows remain
// after the resize for each redraw mode and each semantic content of the cursor.
TEST(ScreenResize, PromptRedrawModes) {
    struct Case {
        PromptRedrawMode mode;
        Cell::SemanticContent content;
        std::vector<std::string> rows;  // rows 4 to 7 after the resize
    };
    // Per the table: `None` keeps every row, `LastLine` clears only the cursor's row (row 7), and
    // `Full` clears all the prompt rows unless the cursor's content is `Output`.
    const Case cases[] = {
        {PromptRedrawMode::None, Cell::SemanticContent::Input, {"out", "prompt>", "more>", "$ cmd"}},
        {PromptRedrawMode::LastLine, Cell::SemanticContent::Input, {"out", "prompt>", "more>", ""}},
        {PromptRedrawMode::Full, Cell::SemanticContent::Input, {"out", "", "", ""}},
        {PromptRedrawMode::Full, Cell::SemanticContent::Output, {"out", "prompt>", "more>", "$ cmd"}},
    };
    for (const Case& c : cases) {
        auto screen = makeScreen(40, 10);
        const char* texts[] = {"out", "prompt>", "more>", "$ cmd"};
        for (std::uint16_t y = 4; y < 8; ++y) {
            screen->cursorAbsolute(0, y);
            printText(*screen, texts[y - 4]);
        }
        auto mark = [&](std::uint16_t y, Row::SemanticPrompt kind) {
            auto pin = *screen->pages().pin(Point{PointTag::Active, 0, y});
            pin.node->page().row(pin.y).setSemanticPrompt(kind);
        };
        mark(5, Row::SemanticPrompt::Prompt);
        mark(6, Row::SemanticPrompt::PromptContinuation);
        mark(7, Row::SemanticPrompt::PromptContinuation);
        screen->cursor.semanticContent = c.content;
        // The resize only widens, so any row that goes blank was cleared by prompt handling, not
        // cut.
        ASSERT_TRUE(screen->resize(50, 10, true, c.mode));
        for (std::uint16_t y = 4; y < 8; ++y) {
            // The mode and row are streamed into the failure message so a failing case can be
            // identified.
            EXPECT_EQ(rowText(*screen, PointTag::Active, y), c.rows[y - 4]) << static_cast<int>(c.mode) << " row " << y;
        }
        EXPECT_SCREEN_SOUND(*screen);
    }
}

// A pending wrap at the last column means the next character belongs in column 80. Once the width
// grows to 100 that column exists, so the saved cursor moves there and the pending wrap is
// cleared.
TEST(ScreenResize, SavedCursorWithPendingWrapMovesRight) {
    auto screen = makeScreen(80, 24);
    screen->cursorAbsolute(79, 3);
    printText(*screen, "x");
    screen->savedCursor = SavedCursor{true, 79, 3, Style{}, false, true, false};
    ASSERT_TRUE(screen->resize(100, 24, true, PromptRedrawMode::None));
    EXPECT_EQ(screen->savedCursor.x, 80u);
    EXPECT_EQ(screen->savedCursor.y, 3u);
    EXPECT_FALSE(screen->savedCursor.pendingWrap);
    EXPECT_SCREEN_SOUND(*screen);
}

// Shrinking both dimensions rebuilds the pages. The cursor's style and hyperlink must survive, and
// so must the link stored with the printed cells in the new page's own memory.
TEST(ScreenResize, StyleAndHyperlinkSurviveRebuiltPages) {
    auto screen = makeScreen(80, 24);
    ASSERT_TRUE(screen->setAttribute(SgrAttribute::of(SgrAttribute::Tag::Bold)));
    ASSERT_TRUE(screen->startHyperlink("https://example.com", "the-id"));
    printText(*screen, "linked");
    ASSERT_TRUE(screen->resize(50, 20, true, PromptRedrawMode::None));
    EXPECT_SCREEN_SOUND(*screen);
    EXPECT_TRUE(screen->cursor.style.has(Style::Bold));
    ASSERT_TRUE(screen->cursor.hyperlink);
    EXPECT_EQ(screen->cursor.hyperlink->uri, "https://example.com");
    EXPECT_EQ(screen->cursor.hyperlink->explicitId, "the-id");
    Page& page = screen->cursorPage();
    // Column 0 of the cursor's row is where "linked" begins, so that cell must still carry the
    // link.
    auto id = page.lookupHyperlink(page.cell(screen->cursor.pagePin->y, 0));
    ASSERT_TRUE(id);
    EXPECT_EQ(page.stringOf(page.hyperlinkSet.get(page.memory, *id).uri), "https://example.com");
}

// No reflow here. "abcdefgh" occupies columns 90 to 97 of row 2 and W occupies columns 97 and 98
// of row 3. A pin is tracked at column 99.
TEST(ScreenResize, WithoutReflowCutsAndPads) {
    auto screen = makeScreen(100, 10);
    screen->cursorAbsolute(90, 2);
    printText(*screen, "abcdefgh");
    screen->cursorAbsolute(97, 3);
    printWrapping(*screen, 'W', true);
    Pin* far = screen->pages().trackPin(*screen->pages().pin(Point{PointTag::Active, 99, 5}));
    // Without reflow, rows are cut at the new width. A pin past the edge is clamped to the last
    // column, which is 97.
    ASSERT_TRUE(screen->resize(98, 10, false, PromptRedrawMode::None));
    EXPECT_SCREEN_SOUND(*screen);
    EXPECT_EQ(far->x, 97u);
    EXPECT_EQ(rowText(*screen, PointTag::Active, 2), std::string(90, ' ') + "abcdefgh");
    // A wide character cut in half does not stay.
    ASSERT_TRUE(screen->resize(97, 10, false, PromptRedrawMode::None));
    EXPECT_EQ(rowText(*screen, PointTag::Active, 3), "");
    EXPECT_SCREEN_SOUND(*screen);
    // Growing back without reflow does not restore the 'h' that was cut at width 97.
    ASSERT_TRUE(screen->resize(120, 12, false, PromptRedrawMode::None));
    EXPECT_SCREEN_SOUND(*screen);
    EXPECT_EQ(rowText(*screen, PointTag::Active, 2), std::string(90, ' ') + "abcdefg");
}

// "top" sits on row 3 of 40 blank rows. Shrinking to 20 rows drops blank rows from the bottom, so
// no scrollback is created and the cursor stays on row 3.
TEST(ScreenResize, RowsShrinkFromTheBottomAndGrowFromScrollback) {
    auto screen = makeScreen(40, 40);
    screen->cursorAbsolute(0, 3);
    printText(*screen, "top");
    ASSERT_TRUE(screen->resize(40, 20, false, PromptRedrawMode::None));
    EXPECT_EQ(screen->pages().totalRows(), 20u);
    EXPECT_EQ(screen->cursor.y, 3u);
    screen->cursorAbsolute(0, 19);
    printText(*screen, "bottom");
    // With text on the bottom row, shrinking to 10 rows pushes 10 rows into scrollback. The total
    // stays 20 and the cursor ends on the new last row, row 9.
    ASSERT_TRUE(screen->resize(40, 10, false, PromptRedrawMode::None));
    EXPECT_EQ(screen->pages().totalRows(), 20u);
    EXPECT_EQ(screen->cursor.y, 9u);
    // Growing to 15 rows pulls 5 rows back from scrollback, so the total stays 20 and the cursor
    // moves down to row 14.
    ASSERT_TRUE(screen->resize(40, 15, false, PromptRedrawMode::None));
    EXPECT_EQ(screen->pages().totalRows(), 20u);
    EXPECT_EQ(screen->cursor.y, 14u);
    EXPECT_SCREEN_SOUND(*screen);
}

// A prompt of two lines at the top of a cleared screen, and a position on a blank row below it: a
// click or a selection's end left a pin there, a program saved the cursor or placed an image there.
// Shrinking the rows takes blank rows from the bottom past it: the prompt keeps its place, and the row
// a shell redraws is the cursor's, under the first line. A click rides up with the rows; what a
// program placed never lands on the prompt: the saved cursor keeps its coordinates and a placement
// whose row was given up is gone. Growing back brings neither onto the prompt.
TEST(ScreenResize, APinOnABlankRowDoesNotPushThePromptIntoScrollback) {
    using ColumnRow = std::pair<std::uint16_t, std::uint16_t>;  // in the active area
    // The three kinds of holder that can leave a position on a blank row: a tracked pin, the saved
    // cursor and an image placement.
    enum class Holder { Click, SavedCursor, Placement };
    struct Case {
        const char* name;
        Holder holder;
        std::optional<ColumnRow> at;
        std::uint16_t cols;
        std::uint16_t rows;
        // Where it is after the shrink and after growing back; absent for a click: not checked
        // (the columns change); absent for a placement: gone.
        std::optional<ColumnRow> after;
        // The small capacity (24 rows per page) puts row 25 in a page of its own, as the case
        // comments say.
        PageCapacity pages = PageCapacity::standard();
    };
    constexpr Holder kClick = Holder::Click;
    constexpr Holder kSaved = Holder::SavedCursor;
    constexpr Holder kPlaced = Holder::Placement;
    // In the "on the last row" cases, shrinking from 26 to 3 rows drops blank rows 3 to 25, and a
    // click pin on row 25 rides up to row 2.
    const Case cases[] = {
        {"no pin", kClick, std::nullopt, 40, 10, std::nullopt},
        {"inside the new height", kClick, ColumnRow{5, 5}, 40, 10, ColumnRow{5, 5}},
        {"below the new height", kClick, ColumnRow{5, 12}, 40, 10, ColumnRow{5, 9}},
        {"below, with fewer columns", kClick, ColumnRow{35, 12}, 30, 10, std::nullopt},
        {"on the last row", kClick, ColumnRow{0, 25}, 40, 3, ColumnRow{0, 2}},
        // Pages of 24 rows: the pin's page empties and the pin goes on to the page above.
        {"on the last row, in a page of its own", kClick, ColumnRow{7, 25}, 40, 3, ColumnRow{7, 2},
         PageCapacity::small()},
        {"saved inside the new height", kSaved, ColumnRow{5, 5}, 40, 10, ColumnRow{5, 5}},
        {"saved below the new height", kSaved, ColumnRow{5, 12}, 40, 10, ColumnRow{5, 12}},
        {"saved below, down to the prompt's rows", kSaved, ColumnRow{7, 22}, 40, 2, ColumnRow{7, 22}},
        {"saved below, with fewer columns", kSaved, ColumnRow{35, 12}, 30, 10, ColumnRow{35, 12}},
        {"saved on the last row, in a page of its own", kSaved, ColumnRow{7, 25}, 40, 3, ColumnRow{7, 25},
         PageCapacity::small()},
        {"placed inside the new height", kPlaced, ColumnRow{5, 5}, 40, 10, ColumnRow{5, 5}},
        {"placed below the new height", kPlaced, ColumnRow{5, 12}, 40, 10, std::nullopt},
        {"placed below, down to the prompt's rows", kPlaced, ColumnRow{3, 20}, 40, 2, std::nullopt},
        {"placed below, with fewer columns", kPlaced, ColumnRow{35, 12}, 30, 10, std::nullopt},
        {"placed on the last row, in a page of its own", kPlaced, ColumnRow{7, 25}, 40, 3, std::nullopt,
         PageCapacity::small()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenOptions options;
        options.cols = 40;
        options.rows = 26;
        options.pageCapacity = c.pages;
        // A page capacity can only be chosen here, so the screen is built through `Screen::init`
        // rather than `makeScreen`.
        auto screen = std::move(Screen::init(PageMemory::system(), options).value());
        // Paints a two-row prompt and places the cursor right after "BOTTOM$ ", as an input
        // cursor, on row 1.
        paintShellRows(*screen, {{"TOPLINE-~", "ppppppppp", 'P'}, {"BOTTOM$ ", "pppppppp", 'C'}});
        screen->cursorAbsolute(8, 1);
        screen->cursor.semanticContent = Cell::SemanticContent::Input;
        PageList& list = screen->pages();
        // Only the click case tracks a pin; in the other cases `click` stays null.
        Pin* click = c.at && c.holder == kClick ? list.trackPin(activeCellPin(*screen, c.at->first, c.at->second))
                                                : nullptr;
        if (c.holder == kSaved) {
            screen->savedCursor = SavedCursor{.present = true, .x = c.at->first, .y = c.at->second};
        }
        if (c.holder == kPlaced) {
            test_support::storeImage(screen->images, 1, 48, 48);
            test_support::placeAt(*screen, test_support::external(1, 1),
                                  Point{PointTag::Active, c.at->first, c.at->second}, 4, 3);
        }
        // Where the holder is now in the active area, or absent when a placement is gone.
        const auto where = [&]() -> std::optional<ColumnRow> {
            Pin* pin = click;
            if (c.holder == kSaved) return ColumnRow{screen->savedCursor.x, screen->savedCursor.y};
            if (c.holder == kPlaced) {
                const auto placement = screen->images.placements.find(test_support::external(1, 1));
                if (placement == screen->images.placements.end()) return std::nullopt;
                pin = placement->second.pin();
            }
            const auto point = list.pointFromPin(PointTag::Active, *pin);
            if (!point) return ColumnRow{UINT16_MAX, UINT16_MAX};
            return ColumnRow{point->x, static_cast<std::uint16_t>(point->y)};
        };
        const auto expectPromptInPlace = [&](std::uint16_t rows) {
            EXPECT_SCREEN_SOUND(*screen);
            // The image checker counts every tracked pin as a placement's.
            if (c.holder != kClick) {
                EXPECT_IMAGES_SOUND(*screen);
            }
            EXPECT_EQ(list.totalRows(), rows);
            EXPECT_EQ(rowText(*screen, PointTag::Active, 0), "TOPLINE-~");
            EXPECT_EQ(screen->cursor.y, 1u);
            EXPECT_EQ(rowText(*screen, PointTag::Active, 1), "");
        };
        ASSERT_TRUE(screen->resize(c.cols, c.rows, true, PromptRedrawMode::LastLine));
        expectPromptInPlace(c.rows);
        if (click) {
            EXPECT_LT(click->x, c.cols);
        }
        // Clicks with no expected position are skipped because their column depends on the new
        // width.
        if (c.holder != kClick || c.after) {
            EXPECT_EQ(where(), c.after);
        }
        // The click's position after the shrink is recorded so that growing back can be checked to
        // leave it in place.
        const std::optional<ColumnRow> ridden = click ? where() : std::nullopt;

        ASSERT_TRUE(screen->resize(40, 26, true, PromptRedrawMode::None));
        expectPromptInPlace(26);
        if (c.holder == kClick && click && c.after) {
            EXPECT_EQ(where(), ridden);
        } else if (c.holder != kClick) {
            EXPECT_EQ(where(), c.after);
        }
        // Untracking releases the click pin before the screen for this case is destroyed.
        if (click) list.untrackPin(click);
    }
}

// Random content with wide characters, styles and links, then random resizes: the screen
// stays sound and its logical lines stay the same.
TEST(ReflowRandomized, LogicalLinesSurviveResizes) {
    // A fixed seed makes every run use the same content and the same resizes.
    std::mt19937 random(9);
    // `pick(n)` returns a value from 0 to n - 1.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int round = 0; round < 6; ++round) {
        auto screen = makeScreen(static_cast<std::uint16_t>(20 + pick(60)), static_cast<std::uint16_t>(5 + pick(20)));
        for (int i = 0; i < 600; ++i) {
            // Out of 100: 70 print a narrow letter, 6 a wide one, 10 start a new line, 7 set a
            // palette color, 4 start a link and 3 end one.
            const int action = pick(100);
            if (action < 70) {
                printWrapping(*screen, static_cast<std::uint32_t>('a' + pick(26)));
            } else if (action < 76) {
                printWrapping(*screen, static_cast<std::uint32_t>('A' + pick(26)), true);
            } else if (action < 86) {
                newLine(*screen);
                // Clears a pending wrap left by a print in the last column, so that the next print
                // does not wrap again.
                screen->cursor.pendingWrap = false;
            } else if (action < 93) {
                ASSERT_TRUE(screen->setAttribute(
                    SgrAttribute::ofPalette(SgrAttribute::Tag::Fg256, static_cast<std::uint8_t>(pick(256)))));
            } else if (action < 97) {
                ASSERT_TRUE(screen->startHyperlink("https://r.example/" + std::to_string(pick(4)), std::nullopt));
            } else {
                screen->endHyperlink();
            }
        }
        // The baseline lines are captured once; every later resize must reproduce them exactly.
        const std::vector<std::string> lines = logicalLines(*screen);
        for (int step = 0; step < 6; ++step) {
            // Widths start at 2, so a wide character always has room somewhere. Heights range from
            // 3 to 42.
            const auto cols = static_cast<std::uint16_t>(2 + pick(120));
            const auto rows = static_cast<std::uint16_t>(3 + pick(40));
            ASSERT_TRUE(screen->resize(cols, rows, true, PromptRedrawMode::None));
            ASSERT_THAT(screenInvariantViolations(*screen), IsEmpty()) << cols << "x" << rows;
            ASSERT_EQ(logicalLines(*screen), lines) << "round " << round << " step " << step << " " << cols;
            // A resize can leave a pending wrap on the cursor; it is cleared so each step starts
            // from the same state.
            screen->cursor.pendingWrap = false;
        }
    }
}

// Every allocation during a resize fails once in turn: the screen stays sound and usable.
TEST(ScreenResizeFailures, EveryAllocationCanFail) {
    FailingPageMemory memory;
    int failures = 0;
    // Each round arms the failure at a different allocation index, from 0 to 39, on a freshly
    // built screen.
    for (std::uint64_t failAt = 0; failAt < 40; ++failAt) {
        auto screen = makeScreen(80, 24, std::nullopt, memory);
        // At 80 columns, 1,300 characters make 16 full rows and one partial row of soft-wrapped
        // text.
        for (int i = 0; i < 1'300; ++i) printWrapping(*screen, static_cast<std::uint32_t>('a' + i % 26));
        // Enough scrollback that the resize needs pages beyond the preheated pool.
        screen->cursorAbsolute(0, 23);
        for (int i = 0; i < 2'500; ++i) {
            ASSERT_TRUE(screen->cursorDownScroll());
            if (i % 7 == 0) printText(*screen, "row");
        }
        ASSERT_TRUE(screen->setAttribute(SgrAttribute::of(SgrAttribute::Tag::Italic)));
        memory.arm(failAt);
        // The rounds alternate between reflow and no reflow, and the width varies between 37 and
        // 130.
        const bool reflow = failAt % 2 == 0;
        // A failed resize is allowed; the test only requires the screen to stay sound and usable
        // afterwards.
        if (!screen->resize(failAt % 3 == 0 ? 37 : 130, 30, reflow, PromptRedrawMode::None)) ++failures;
        memory.disarm();
        ASSERT_THAT(screenInvariantViolations(*screen), IsEmpty()) << failAt;
        // Still usable.
        for (int i = 0; i < 200; ++i) printWrapping(*screen, 'z');
        ASSERT_THAT(screenInvariantViolations(*screen), IsEmpty()) << failAt;
    }
    // At least 3 of the 40 rounds must really fail, so that the failure paths are actually
    // exercised.
    EXPECT_GE(failures, 3);
}

}  // namespace
}  // namespace vessa
