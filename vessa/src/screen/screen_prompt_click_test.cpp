/*
 * Table-driven tests of prompt-click arrow counts, command-output selection, word selection
 * between two cells and hyperlink lookup. Each case runs on a fresh small screen painted with test
 * helpers. selectedText renders a selection as plain text, one character per cell with '|' between
 * rows, so expectations read directly. The arrow-count cases also run the full invariant check
 * after each call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/screen.h"
#include "screen/screen_invariants.h"
#include "screen/screen_test_support.h"

namespace vessa {
namespace {

// Active-area coordinates: x is the column and y the row.
struct CellAt {
    std::uint16_t x = 0;
    std::uint32_t y = 0;
};

TEST(ScreenPromptClick, ArrowPressesToTheClickedInputCell) {
    // "$ echo hello" on one line, and an input that soft-wraps over two rows below it.
    const std::vector<ShellRow> oneLine{{"$ echo hello", "ppiiiiiiiiii", 'P'}};
    // The first row is exactly 20 characters, the width makeScreen(20, 4) gives, so it is full
    // when it wraps into the second; 'C' marks that second row as a continuation, as the case
    // names show.
    const std::vector<ShellRow> wrapped{{"$ aaaaaaaaaaaaaaaaaa", "ppiiiiiiiiiiiiiiiiii", 'P', true},
                                        {"bbbb", "iiii", 'C'}};
    // Same input, but the second row lacks the 'C' mark, so the rightward walk stops at the end of
    // the first row.
    const std::vector<ShellRow> wrappedUnmarked{{"$ aaaaaaaaaaaaaaaaaa", "ppiiiiiiiiiiiiiiiiii", 'P', true},
                                                {"bbbb", "iiii", '.'}};
    // Tag cl is the only mode in which promptClickMoves counts anything.
    static constexpr SemanticClick arrows{SemanticClick::Tag::cl, 0};
    struct Case {
        const char* name;
        const std::vector<ShellRow>* rows;
        CellAt cursor;
        CellAt click;
        Screen::PromptClickMoves expected;
        SemanticClick mode = arrows;
        // Input by default; the output-mode cases show that standing on an input cell is enough on
        // its own.
        Cell::SemanticContent cursorContent = Cell::SemanticContent::Input;
    };
    // On "$ echo hello" input fills columns 2-11. From cursor 7, a click at 16 counts 8-11 (4)
    // plus one step past the end, giving 5, while a cursor at 12 is already past the input and
    // gets 0. In the wrapped input, cursor 5 to (2,1) counts 6-19 (14) then 0-2 (3), giving 17.
    // From (2,1) to (18,0) the count is 1, 0, 19 and 18, giving 4.
    const Case cases[] = {
        {"three input cells left of the cursor", &oneLine, {12, 0}, {9, 0}, {3, 0}},
        {"on the prompt text: start of the input", &oneLine, {12, 0}, {0, 0}, {10, 0}},
        {"right within the input", &oneLine, {7, 0}, {9, 0}, {0, 2}},
        {"past the end: to the end, plus the cell under the cursor", &oneLine, {7, 0}, {16, 0}, {0, 5}},
        {"past the end with the cursor after the input", &oneLine, {12, 0}, {16, 0}, {0, 0}},
        {"on the cursor", &oneLine, {7, 0}, {7, 0}, {0, 0}},
        {"prompt asked for click reports", &oneLine, {12, 0}, {9, 0}, {0, 0}, {SemanticClick::Tag::click_events, 1}},
        {"prompt asked for nothing", &oneLine, {12, 0}, {9, 0}, {0, 0}, {}},
        {"cursor in output", &oneLine, {14, 0}, {9, 0}, {0, 0}, arrows, Cell::SemanticContent::Output},
        {"cursor on an input cell, output mode", &oneLine, {5, 0}, {9, 0}, {0, 4}, arrows,
         Cell::SemanticContent::Output},
        {"down into a continuation row", &wrapped, {5, 0}, {2, 1}, {0, 17}},
        {"a following row without the continuation mark", &wrappedUnmarked, {5, 0}, {2, 1}, {0, 14}},
        {"up into the row this one continues", &wrapped, {2, 1}, {18, 0}, {4, 0}},
        {"up onto the prompt text of the first row", &wrapped, {2, 1}, {0, 0}, {20, 0}},
        {"to the last cell of a wrapping row", &wrapped, {5, 0}, {19, 0}, {0, 14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = makeScreen(20, 4);
        paintShellRows(*screen, *c.rows);
        screen->semanticClick = c.mode;
        screen->cursorAbsolute(c.cursor.x, static_cast<std::uint16_t>(c.cursor.y));
        screen->cursor.semanticContent = c.cursorContent;
        const Screen::PromptClickMoves moves = screen->promptClickMoves(activeCellPin(*screen, c.click.x, c.click.y));
        EXPECT_EQ(moves.left, c.expected.left);
        EXPECT_EQ(moves.right, c.expected.right);
        // promptClickMoves is const, so a violation here comes from the painted rows or the cursor
        // placement.
        EXPECT_THAT(screenInvariantViolations(*screen), ::testing::IsEmpty());
    }
}

std::string selectedText(Screen& screen, const std::optional<Selection>& selection) {
    if (!selection) return "<none>";
    std::string text;
    for (std::optional<Pin> cell = selection->start();; ) {
        const Cell& content = cell->node->page().cell(cell->y, cell->x);
        // The cast keeps the tests' ASCII text as it is; a cell with no text reads as a blank.
        text.push_back(content.hasText() ? static_cast<char>(content.codepoint()) : ' ');
        if (cell->sameCellAs(selection->end())) break;
        // At the last column the walk moves to column 0 of the next row and records the break as
        // '|'; running off the list before reaching the end cell is marked in the text.
        if (cell->x + 1 < screen.pages().cols()) {
            cell->x++;
        } else {
            const PinMove down = cell->down(1);
            if (down.overflow) return text + "<past the end>";
            cell = Pin{down.pin.node, down.pin.y, 0, false};
            text.push_back('|');
        }
    }
    while (text.find(" |") != std::string::npos) text.erase(text.find(" |"), 1);
    return text;
}

TEST(ScreenSelectOutput, CommandOutputAroundACell) {
    const std::vector<ShellRow> session{{"$ ls", "ppii", 'P'},
                                        {"a.txt b.txt", ""},
                                        {"c.txt", ""},
                                        {"$ pwd", "ppiii", 'P'},
                                        {"/tmp", ""}};
    const std::vector<ShellRow> beforeAnyPrompt{{"boot", ""}, {"log", ""}, {"$ ", "pp", 'P'}};
    const std::vector<ShellRow> noPrompt{{"plain", ""}, {"text", ""}};
    struct Case {
        const char* name;
        const std::vector<ShellRow>* rows;
        CellAt at;
        std::string expected;
    };
    // Output cells, blank ones included, are expected to select their command's whole output
    // across rows. Prompt and input cells select nothing. Output before the first prompt counts as
    // output, but a screen with no prompt at all selects nothing.
    const Case cases[] = {
        {"inside the output", &session, {3, 1}, "a.txt b.txt|c.txt"},
        {"a blank output cell of it", &session, {15, 2}, "a.txt b.txt|c.txt"},
        {"a prompt cell", &session, {0, 0}, "<none>"},
        {"an input cell", &session, {3, 0}, "<none>"},
        {"the last command's output", &session, {1, 4}, "/tmp"},
        {"output before the first prompt", &beforeAnyPrompt, {1, 1}, "boot|log"},
        {"no prompt anywhere", &noPrompt, {1, 0}, "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = makeScreen(20, 6);
        paintShellRows(*screen, *c.rows);
        const auto selection = screen->selectOutput(activeCellPin(*screen, c.at.x, c.at.y));
        EXPECT_EQ(selectedText(*screen, selection), c.expected);
        // Output selections are expected to be line-wise, never rectangular.
        if (selection) EXPECT_FALSE(selection->rectangle);
    }
}

TEST(ScreenSelectWordBetween, FirstWordMetOnTheWay) {
    // Only the space codepoint is listed as a word boundary.
    const std::vector<std::uint32_t> boundary{' '};
    struct Case {
        const char* name;
        CellAt from;
        CellAt to;
        std::string expected;
    };
    // With foo at 0-2, bar at 6-8 and baz at 2-4 of row 1, the first word met walking from the
    // start cell is selected. So 4→9 reaches bar at 6 and 5→0 reaches foo at 2, while 3→5 meets
    // only blanks.
    const Case cases[] = {
        {"forward over blanks", {4, 0}, {9, 0}, "bar"},
        {"backward over blanks", {5, 0}, {0, 0}, "foo"},
        {"starting inside a word", {1, 0}, {9, 0}, "foo"},
        {"only blanks between", {3, 0}, {5, 0}, "<none>"},
        {"the end cell counts", {3, 0}, {6, 0}, "bar"},
        {"across rows", {12, 0}, {2, 1}, "baz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = makeScreen(20, 3);
        // Blanks are cells nothing was written to.
        write(*screen, 0, 0, "foo");
        write(*screen, 6, 0, "bar");
        write(*screen, 2, 1, "baz");
        const auto word = screen->selectWordBetween(activeCellPin(*screen, c.from.x, c.from.y),
                                                    activeCellPin(*screen, c.to.x, c.to.y), boundary);
        EXPECT_EQ(selectedText(*screen, word), c.expected);
    }
}

TEST(PageHyperlinkUri, LinkedAndPlainCells) {
    auto screen = makeScreen(20, 3);
    // Only "ab" is written inside the link: "c" follows endHyperlink, and (5,2) was never written,
    // so neither has a URI.
    ASSERT_TRUE(screen->startHyperlink("https://example.com/a", std::nullopt));
    printText(*screen, "ab");
    screen->endHyperlink();
    printText(*screen, "c");
    EXPECT_EQ(Page::hyperlinkUri(activeCellPin(*screen, 1, 0)), "https://example.com/a");
    EXPECT_EQ(Page::hyperlinkUri(activeCellPin(*screen, 2, 0)), std::nullopt);
    EXPECT_EQ(Page::hyperlinkUri(activeCellPin(*screen, 5, 2)), std::nullopt);
}

}  // namespace
}  // namespace vessa
