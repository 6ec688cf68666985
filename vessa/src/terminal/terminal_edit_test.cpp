/*
 * Tests erase, insert, delete, scroll and alignment on TerminalState. Most tests are GridCase
 * tables, and checkGridCase runs each case on a fresh terminal. A case gives a column and row
 * count, a list of Op callables applied in order, the expected rendered rows and the expected
 * cursor as {x, y, pendingWrap}. The builders near the top each wrap one TerminalState call in an
 * Op. Other tests drive a terminal directly to check total row counts, log output, flags and style
 * ids, and several end by requiring screenInvariantViolations to be empty.
 */
#include <gtest/gtest.h>

#include "os/log_capture.h"
#include "terminal/terminal_test_support.h"

namespace vessa {
namespace {

using namespace vessa::test_support;

// Each builder captures its arguments by value, so a table of cases can be built before any
// terminal exists. The protect flag defaults to false, the plain non-selective erase.
Op el(EraseLineMode m, bool protect = false) {
    return [=](TerminalState& t) { t.eraseLine(m, protect); };
}
Op ed(EraseDisplayMode m, bool protect = false) {
    return [=](TerminalState& t) { t.eraseDisplay(m, protect); };
}
Op ech(std::size_t n) {
    return [=](TerminalState& t) { t.eraseChars(n); };
}
Op ich(std::size_t n) {
    return [=](TerminalState& t) { t.insertBlanks(n); };
}
Op dch(std::size_t n) {
    return [=](TerminalState& t) { t.deleteChars(n); };
}
Op il(std::size_t n) {
    return [=](TerminalState& t) { t.insertLines(n); };
}
Op dl(std::size_t n) {
    return [=](TerminalState& t) { t.deleteLines(n); };
}
// ASSERT_TRUE inside the lambda fails the case when scrollUp returns an error.
Op su(std::size_t n) {
    return [=](TerminalState& t) { ASSERT_TRUE(t.scrollUp(n)); };
}
Op sd(std::size_t n) {
    return [=](TerminalState& t) { t.scrollDown(n); };
}
Op protect(ProtectedMode m) {
    return [=](TerminalState& t) { t.setProtectedMode(m); };
}
// Lines are joined by '\n' with no trailing newline, so the cursor ends after the last character.
// A full last line leaves pending wrap set, as the IL and SD cases rely on.
Op fill(std::initializer_list<const char*> lines) {
    std::string joined;
    for (const char* line : lines) {
        if (!joined.empty()) joined += '\n';
        joined += line;
    }
    return text(joined);
}
// One character that takes two cells, a wide head and a spacer tail, as the cursor positions in
// the cases show.
const char* kWide = "\xE4\xB8\x80";  // U+4E00

TEST(Erase, Lines) {
    // The cells are a, the wide head, its tail and b, so at(1, 3) lands on the spacer tail.
    const std::string wide = std::string("a") + kWide + "b";
    // In rowsOf, '.' is an empty cell and '!' marks the next cell as protected. at takes a 1-based
    // row and column, so at(1, 3) gives cursor {2, 0}.
    const GridCase cases[] = {
        {"EL 0 from the cursor",
         5,
         2,
         {text("abcde"), at(1, 3), el(EraseLineMode::Right)},
         rowsOf({"ab...", "....."}),
         {2, 0}},
        {"EL 1 through the cursor",
         5,
         2,
         {text("abcde"), at(1, 3), el(EraseLineMode::Left)},
         rowsOf({"...de", "....."}),
         {2, 0}},
        {"EL 2 the whole row",
         5,
         2,
         {text("abcde"), at(1, 3), el(EraseLineMode::Complete)},
         rowsOf({".....", "....."}),
         {2, 0}},
        {"EL 0 on a spacer tail takes the wide character",
         5,
         2,
         {text(wide), at(1, 3), el(EraseLineMode::Right)},
         rowsOf({"a....", "....."}),
         {2, 0}},
        {"EL 1 on a wide character takes its tail",
         5,
         2,
         {text(wide), at(1, 2), el(EraseLineMode::Left)},
         rowsOf({"...b.", "....."}),
         {1, 0}},
        {"EL 0 undoes a soft wrap",
         3,
         2,
         {text("abcde"), at(1, 2), el(EraseLineMode::Right)},
         rowsOf({"a..", "de."}),
         {1, 0}},
        {"EL 0 clears pending wrap",
         3,
         2,
         {text("abc"), el(EraseLineMode::Right)},
         rowsOf({"ab.", "..."}),
         {2, 0}},
        {"EL 4 changes nothing",
         3,
         2,
         {text("abc"), el(EraseLineMode::RightUnlessPendingWrap)},
         rowsOf({"abc", "..."}),
         {2, 0, true}},
        {"EL keeps protected cells under DECSEL",
         5,
         2,
         {text("a"), protect(ProtectedMode::Dec), text("bc"), protect(ProtectedMode::Off), text("de"),
          at(1, 1), el(EraseLineMode::Complete, true)},
         rowsOf({".!b!c..", "....."}),
         {0, 0}},
        {"EL erases DECSCA-protected cells",
         5,
         2,
         {text("a"), protect(ProtectedMode::Dec), text("bc"), protect(ProtectedMode::Off), at(1, 1),
          el(EraseLineMode::Complete)},
         rowsOf({".....", "....."}),
         {0, 0}},
        {"EL spares cells protected in ISO mode",
         5,
         2,
         {text("a"), protect(ProtectedMode::Iso), text("bc"), protect(ProtectedMode::Off), text("d"),
          at(1, 1), el(EraseLineMode::Complete)},
         rowsOf({".!b!c..", "....."}),
         {0, 0}},
    };
    for (const GridCase& c : cases) checkGridCase(c);
}

TEST(Erase, LineModeNames) {
    // A value with no name formats as "@enumFromInt(3)", and eraseLine sends it to its default
    // branch.
    EXPECT_EQ(formatEraseLineMode(EraseLineMode::RightUnlessPendingWrap), "right_unless_pending_wrap");
    EXPECT_EQ(formatEraseLineMode(static_cast<EraseLineMode>(3)), "@enumFromInt(3)");
    // LogCapture collects entries logged while it lives. The loop below looks for the one
    // error-level message.
    LogCapture capture;
    auto t = makeTerminal(3, 2);
    t->eraseLine(static_cast<EraseLineMode>(3), false);
    bool found = false;
    for (const LogEntry& entry : capture.entries())
        found |= entry.level == LogLevel::Error &&
                 entry.message == "unimplemented erase line mode: @enumFromInt(3)";
    EXPECT_TRUE(found);
}

TEST(Erase, Display) {
    // ED 0 and ED 1 first erase the cursor row from or through the cursor, then the rows past it.
    // For ED 22, with "abc" on row 0 and the cursor on row 2, the content is pushed away and the
    // cursor moves up with its own row to {1, 1}. With the cursor on the content, it goes home to
    // {0, 0}.
    const GridCase cases[] = {
        {"ED 0 on the last row",
         3,
         3,
         {fill({"abc", "def", "ghi"}), at(3, 2), ed(EraseDisplayMode::Below)},
         rowsOf({"abc", "def", "g.."}),
         {1, 2}},
        {"ED 0 in the middle",
         3,
         3,
         {fill({"abc", "def", "ghi"}), at(2, 2), ed(EraseDisplayMode::Below)},
         rowsOf({"abc", "d..", "..."}),
         {1, 1}},
        {"ED 1 on row 0",
         3,
         3,
         {fill({"abc", "def", "ghi"}), at(1, 2), ed(EraseDisplayMode::Above)},
         rowsOf({"..c", "def", "ghi"}),
         {1, 0}},
        {"ED 1 in the middle",
         3,
         3,
         {fill({"abc", "def", "ghi"}), at(2, 2), ed(EraseDisplayMode::Above)},
         rowsOf({"...", "..f", "ghi"}),
         {1, 1}},
        {"ED 2 keeps the cursor",
         3,
         3,
         {fill({"abc", "def", "ghi"}), at(2, 2), ed(EraseDisplayMode::Complete)},
         rowsOf({"...", "...", "..."}),
         {1, 1}},
        {"DECSED spares protected cells",
         3,
         2,
         {protect(ProtectedMode::Dec), text("ab"), protect(ProtectedMode::Off), text("c\nde"),
          ed(EraseDisplayMode::Complete, true)},
         rowsOf({"!a!b.", "..."}),
         {2, 1}},
        {"ED after SPA/EPA spares the protected cells",
         3,
         2,
         {protect(ProtectedMode::Iso), text("ab"), protect(ProtectedMode::Off), text("c\nde"),
          ed(EraseDisplayMode::Complete)},
         rowsOf({"!a!b.", "..."}),
         {2, 1}},
        {"ED 22 on an empty screen",
         3,
         2,
         {at(2, 2), ed(EraseDisplayMode::ScrollComplete)},
         rowsOf({"...", "..."}),
         {1, 1}},
        {"ED 22 with the cursor on the content goes home",
         3,
         3,
         {fill({"abc", "def"}), ed(EraseDisplayMode::ScrollComplete)},
         rowsOf({"...", "...", "..."}),
         {0, 0}},
        {"ED 22 with the cursor below the content moves up with its row",
         3,
         3,
         {fill({"abc"}), at(3, 2), ed(EraseDisplayMode::ScrollComplete)},
         rowsOf({"...", "...", "..."}),
         {1, 1}},
    };
    for (const GridCase& c : cases) checkGridCase(c);
}

TEST(Erase, CompleteAndScrollbackErase) {
    // ED 22 pushes the content into the scrollback; ED 3 drops the scrollback only.
    auto t = makeTerminal(3, 2);
    ASSERT_TRUE(t->printString("ab\ncd"));
    t->eraseDisplay(EraseDisplayMode::ScrollComplete, false);
    EXPECT_EQ(renderGrid(*t), rowsOf({"...", "..."}));
    // The two active rows plus the two pushed into history give 4.
    EXPECT_EQ(t->screen().pages().totalRows(), 4u);
    ASSERT_TRUE(t->printString("xy"));
    t->eraseDisplay(EraseDisplayMode::Scrollback, false);
    // ED 3 drops only those history rows. "xy" stays on row 0 because ED 22 sent the cursor home.
    EXPECT_EQ(t->screen().pages().totalRows(), 2u);
    EXPECT_EQ(renderGrid(*t), rowsOf({"xy.", "..."}));
    EXPECT_TRUE(screenInvariantViolations(t->screen()).empty());

    // ED 2 pushes the screen up only under a prompt at the bottom, and only on the primary screen.
    auto plain = makeTerminal(3, 2);
    ASSERT_TRUE(plain->printString("ab\ncd"));
    plain->eraseDisplay(EraseDisplayMode::Complete, false);
    // With no prompt, ED 2 clears in place: the total stays 2 and a full redraw is flagged.
    EXPECT_EQ(plain->screen().pages().totalRows(), 2u);
    EXPECT_TRUE(plain->flags.has(TerminalFlags::kFullRedraw));

    auto prompt = makeTerminal(3, 2);
    ASSERT_TRUE(prompt->printString("ab\ncd"));
    // The cursor is on the bottom row "cd", so marking it as a prompt makes ED 2 push both rows
    // into history first.
    prompt->cursor().pageRow->setSemanticPrompt(Row::SemanticPrompt::Prompt);
    prompt->eraseDisplay(EraseDisplayMode::Complete, false);
    EXPECT_EQ(prompt->screen().pages().totalRows(), 4u);
    EXPECT_EQ(renderGrid(*prompt), rowsOf({"...", "..."}));
    EXPECT_TRUE(screenInvariantViolations(prompt->screen()).empty());
}

TEST(Erase, Characters) {
    const std::string wide = std::string("a") + kWide + "b";
    // The side margins cover columns 0..2, yet ECH 3 from column 1 clears through column 3,
    // leaving "a...e". In the ISO case, a count of 4 erases only c, the unprotected cell.
    const GridCase cases[] = {
        {"ECH 0 erases one", 5, 2, {text("abcde"), at(1, 2), ech(0)}, rowsOf({"a.cde", "....."}), {1, 0}},
        {"ECH stops at the end of the row",
         5,
         2,
         {fill({"abcde", "fg"}), at(1, 4), ech(9)},
         rowsOf({"abc..", "fg..."}),
         {3, 0}},
        {"ECH ignores the right margin",
         5,
         2,
         {text("abcde"), sideMargins(1, 3), at(1, 2), ech(3)},
         rowsOf({"a...e", "....."}),
         {1, 0}},
        {"ECH widens over a cut wide character",
         5,
         2,
         {text(wide), at(1, 1), ech(2)},
         rowsOf({"...b.", "....."}),
         {0, 0}},
        {"ECH starting on a spacer tail erases the wide character",
         5,
         2,
         {text(wide), at(1, 3), ech(1)},
         rowsOf({"a..b.", "....."}),
         {2, 0}},
        {"ECH erases DECSCA-protected cells",
         4,
         2,
         {protect(ProtectedMode::Dec), text("ab"), protect(ProtectedMode::Off), at(1, 1), ech(2)},
         rowsOf({"....", "...."}),
         {0, 0}},
        {"ECH spares ISO-protected cells",
         4,
         2,
         {protect(ProtectedMode::Iso), text("ab"), protect(ProtectedMode::Off), text("c"), at(1, 1), ech(4)},
         rowsOf({"!a!b..", "...."}),
         {0, 0}},
    };
    for (const GridCase& c : cases) checkGridCase(c);
}

TEST(Edit, InsertAndDeleteCharacters) {
    const std::string wide = std::string("ab") + kWide + "c";
    // The cells are a, b, the wide head at 2, its tail at 3 and c. ICH 1 at column 0 moves the
    // pair whole. ICH 2 makes the head the last shifted cell, so head and tail are dropped. DCH 2
    // from column 1 lands on the tail at column 3, so the whole character is erased, leaving
    // "a.c..".
    const GridCase cases[] = {
        {"ICH shifts right", 5, 2, {text("abcde"), at(1, 2), ich(2)}, rowsOf({"a..bc", "....."}), {1, 0}},
        {"ICH beyond the room clears to the margin",
         5,
         2,
         {text("abcde"), at(1, 2), ich(9)},
         rowsOf({"a....", "....."}),
         {1, 0}},
        {"ICH inside margins",
         6,
         2,
         {text("abcdef"), sideMargins(2, 4), at(1, 2), ich(1)},
         rowsOf({"a.bcef", "......"}),
         {1, 0}},
        {"ICH outside the margins only clears pending wrap",
         5,
         2,
         {sideMargins(1, 3), text("abc"),
          [](TerminalState& t) {
              // Puts the cursor past the right margin and forces pending wrap, so ICH must clear
              // the flag without shifting anything.
              t.screen().cursorHorizontalAbsolute(4);
              t.cursor().pendingWrap = true;
          },
          ich(1)},
         rowsOf({"abc..", "....."}),
         {4, 0}},
        {"ICH shifts a wide character whole",
         5,
         2,
         {text(wide), at(1, 1), ich(1)},
         rowsOf({std::string(".ab") + kWide + "~", "....."}),
         {0, 0}},
        {"ICH drops a wide character cut by the margin",
         5,
         2,
         {text(wide), at(1, 1), ich(2)},
         rowsOf({"..ab.", "....."}),
         {0, 0}},
        {"ICH with a wide character at the right margin",
         5,
         2,
         {text("abc"), cp(0x4E00), at(1, 1), ich(1)},
         rowsOf({".abc.", "....."}),
         {0, 0}},
        {"DCH shifts left", 5, 2, {text("abcde"), at(1, 2), dch(2)}, rowsOf({"ade..", "....."}), {1, 0}},
        {"DCH 0 does nothing, not even pending wrap",
         3,
         2,
         {text("abc"), dch(0)},
         rowsOf({"abc", "..."}),
         {2, 0, true}},
        {"DCH into the middle of a wide character erases it",
         5,
         2,
         {text(wide), at(1, 2), dch(2)},
         rowsOf({"a.c..", "....."}),
         {1, 0}},
        {"DCH inside margins",
         6,
         2,
         {text("abcdef"), sideMargins(2, 4), at(1, 2), dch(1)},
         rowsOf({"acd.ef", "......"}),
         {1, 0}},
        {"DCH outside the margins does nothing",
         6,
         2,
         {text("abcdef"), sideMargins(2, 4), at(1, 6), dch(1)},
         rowsOf({"abcdef", "......"}),
         {5, 0}},
    };
    for (const GridCase& c : cases) checkGridCase(c);
}

TEST(Edit, Lines) {
    // sideMargins(2, 3) limits the moves to columns 1..2. DL on row 0 pulls "fg" and "jk" up and
    // clears row 2's margin cells. In the last case the wide head sits on the right margin, so it
    // is emptied before "ab" moves down a row. The soft-wrap case shows that moved rows lose their
    // wrap flags.
    const GridCase cases[] = {
        {"IL inserts at the cursor",
         3,
         4,
         {fill({"aaa", "bbb", "ccc", "ddd"}), at(2, 2), il(1)},
         rowsOf({"aaa", "...", "bbb", "ccc"}),
         {0, 1}},
        {"DL deletes at the cursor",
         3,
         4,
         {fill({"aaa", "bbb", "ccc", "ddd"}), at(2, 2), dl(1)},
         rowsOf({"aaa", "ccc", "ddd", "..."}),
         {0, 1}},
        {"DL with a large count clears the rest",
         3,
         4,
         {fill({"aaa", "bbb", "ccc", "ddd"}), at(2, 2), dl(99)},
         rowsOf({"aaa", "...", "...", "..."}),
         {0, 1}},
        {"IL inside the region only",
         3,
         4,
         {fill({"aaa", "bbb", "ccc", "ddd"}), margins(2, 3), at(2, 1), il(1)},
         rowsOf({"aaa", "...", "bbb", "ddd"}),
         {0, 1}},
        {"IL outside the region does nothing",
         3,
         4,
         {fill({"aaa", "bbb", "ccc", "ddd"}), margins(2, 3), at(4, 2), il(1)},
         rowsOf({"aaa", "bbb", "ccc", "ddd"}),
         {1, 3}},
        {"DL outside the side margins does nothing",
         4,
         3,
         {fill({"aaaa", "bbbb", "cccc"}), sideMargins(2, 3), at(1, 4), dl(1)},
         rowsOf({"aaaa", "bbbb", "cccc"}),
         {3, 0}},
        {"DL inside side margins",
         4,
         3,
         {fill({"abcd", "efgh", "ijkl"}), sideMargins(2, 3), at(1, 2), dl(1)},
         rowsOf({"afgd", "ejkh", "i..l"}),
         {1, 0}},
        {"IL inside side margins",
         4,
         3,
         {fill({"abcd", "efgh", "ijkl"}), sideMargins(2, 3), at(1, 3), il(1)},
         rowsOf({"a..d", "ebch", "ifgl"}),
         {1, 0}},
        {"IL clears pending wrap and goes to the left margin",
         3,
         3,
         {fill({"abc"}), il(1)},
         rowsOf({"...", "abc", "..."}),
         {0, 0}},
        {"DL removes soft wraps of moved rows",
         3,
         3,
         {text("abcdef"), at(1, 1), dl(1)},
         rowsOf({"def", "...", "..."}),
         {0, 0}},
        {"IL cuts a wide character at the side margin",
         5,
         2,
         {text("ab"), cp(0x4E00), sideMargins(1, 3), at(1, 1), il(1)},
         rowsOf({".....", "ab..."}),
         {0, 0}},
    };
    for (const GridCase& c : cases) checkGridCase(c);
}

TEST(Edit, Scroll) {
    // margins(1, 2) starts at row 0 and spans all columns, so SU sends "aaa" to the scrollback
    // while rows below the region stay put. margins(2, 3) deletes inside the region instead. RI on
    // the region's top row scrolls only rows 2..3 down.
    const GridCase cases[] = {
        {"SU keeps the cursor",
         3,
         3,
         {fill({"aaa", "bbb", "ccc"}), at(2, 2), su(1)},
         rowsOf({"bbb", "ccc", "..."}),
         {1, 1}},
        {"SU with a region from row 0 keeps the rows below",
         3,
         4,
         {fill({"aaa", "bbb", "ccc", "ddd"}), margins(1, 2), su(1)},
         rowsOf({"bbb", "...", "ccc", "ddd"}),
         {0, 0}},
        {"SU inside a region",
         3,
         4,
         {fill({"aaa", "bbb", "ccc", "ddd"}), margins(2, 3), su(1)},
         rowsOf({"aaa", "ccc", "...", "ddd"}),
         {0, 0}},
        {"SD inside a region",
         3,
         4,
         {fill({"aaa", "bbb", "ccc", "ddd"}), margins(2, 3), sd(1)},
         rowsOf({"aaa", "...", "bbb", "ddd"}),
         {0, 0}},
        {"SD keeps pending wrap", 3, 2, {fill({"aaa"}), sd(1)}, rowsOf({"...", "aaa"}), {2, 0, true}},
        {"RI at the top margin scrolls down",
         3,
         3,
         {fill({"aaa", "bbb", "ccc"}), margins(2, 3), at(2, 1), [](TerminalState& t) { t.reverseIndex(); }},
         rowsOf({"aaa", "...", "bbb"}),
         {0, 1}},
        {"RI elsewhere moves up",
         3,
         3,
         {at(3, 1), [](TerminalState& t) { t.reverseIndex(); }},
         rowsOf({"...", "...", "..."}),
         {0, 1}},
    };
    for (const GridCase& c : cases) checkGridCase(c);
}

TEST(Edit, ScrollUpIntoScrollback) {
    auto t = makeTerminal(3, 4);
    ASSERT_TRUE(t->printString("aaa\nbbb\nccc\nddd"));
    t->setTopAndBottomMargin(1, 2);
    ASSERT_TRUE(t->scrollUp(1));
    // Four active rows plus the one history row holding "aaa".
    EXPECT_EQ(t->screen().pages().totalRows(), 5u);
    EXPECT_EQ(renderGrid(*t), rowsOf({"bbb", "...", "ccc", "ddd"}));

    // Without scrollback the same region deletes lines inside it.
    auto alt = makeTerminal(3, 4, 0);
    ASSERT_TRUE(alt->printString("aaa\nbbb\nccc\nddd"));
    alt->setTopAndBottomMargin(1, 2);
    ASSERT_TRUE(alt->scrollUp(1));
    // No history row is added, yet the rendered grid matches the first terminal.
    EXPECT_EQ(alt->screen().pages().totalRows(), 4u);
    EXPECT_EQ(renderGrid(*alt), rowsOf({"bbb", "...", "ccc", "ddd"}));
    EXPECT_TRUE(screenInvariantViolations(alt->screen()).empty());
}

TEST(Edit, Decaln) {
    auto t = makeTerminal(3, 2);
    t->modes.set(mode::origin, true);
    t->setTopAndBottomMargin(1, 1);  // ignored: one row
    t->modes.set(mode::leftRightMargins, true);
    t->setLeftAndRightMargin(2, 3);
    // The ISO-protected "p" is still overwritten, because DECALN clears without sparing protected
    // cells.
    t->setProtectedMode(ProtectedMode::Iso);
    ASSERT_TRUE(t->printString("p"));
    t->setProtectedMode(ProtectedMode::Off);
    Style style;
    style.fg = StyleColor::palette(3);
    style.bg = StyleColor::palette(4);
    style.set(Style::Bold, true);
    t->cursor().style = style;
    ASSERT_TRUE(t->screen().manualStyleUpdate());
    ASSERT_TRUE(t->decaln());
    EXPECT_EQ(renderGrid(*t), rowsOf({"EEE", "EEE"}));
    // The margins reset to the whole 3 by 2 screen, and origin mode is turned off.
    EXPECT_EQ(t->scrollRegion, (ScrollRegion{0, 1, 0, 2}));
    EXPECT_FALSE(t->modes.get(mode::origin));
    EXPECT_EQ(t->cursor().x, 0);
    EXPECT_EQ(t->cursor().y, 0);
    // Bold is dropped while bg survives, and the filled cell carries the cursor's style id on this
    // page.
    EXPECT_FALSE(t->cursor().style.has(Style::Bold));
    EXPECT_EQ(t->cursor().style.bg, StyleColor::palette(4));
    Page& page = t->screen().cursorPage();
    EXPECT_EQ(page.cell(0, 1).styleId(), t->cursor().styleId);
    EXPECT_TRUE(screenInvariantViolations(t->screen()).empty());
}

}  // namespace
}  // namespace vessa
