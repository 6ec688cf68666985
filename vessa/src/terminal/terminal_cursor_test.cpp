/*
 * Tests cursor motion, margins, tab stops and save and restore on TerminalState. Most cases are
 * GridCase tables, each handed to checkGridCase. A case gives a name, a width and height, a list
 * of Op steps, the expected rows and the expected cursor. at and margins take 1-based arguments
 * like the escape sequences, while expected cursors are 0-based and list the column first. The
 * last test drives terminals directly and checks their fields.
 */
#include <gtest/gtest.h>

#include "terminal/terminal_test_support.h"

namespace vessa {
namespace {

using namespace vessa::test_support;

// Each helper wraps one movement call in an Op. The count is captured by value so the case table
// can hold the step.
Op up(std::size_t n) {
    return [=](TerminalState& t) { t.cursorUp(n); };
}
Op down(std::size_t n) {
    return [=](TerminalState& t) { t.cursorDown(n); };
}
Op right(std::size_t n) {
    return [=](TerminalState& t) { t.cursorRight(n); };
}
Op left(std::size_t n) {
    return [=](TerminalState& t) { t.cursorLeft(n); };
}
// The default is one tab, because horizontalTab runs its loop count times and a count of 0 would
// not move at all.
Op tab(std::size_t n = 1) {
    return [=](TerminalState& t) { t.horizontalTab(n); };
}
Op backTab(std::size_t n = 1) {
    return [=](TerminalState& t) { t.horizontalTabBack(n); };
}

TEST(CursorMovement, Table) {
    const std::string empty5x4 = rowsOf({".....", ".....", ".....", "....."});
    // In the first CUU case, margins(3,4) puts the top margin at row 2 and at(2,3) puts the cursor
    // on row 1, above the margin. So up(9) runs to row 0 instead of stopping at the margin. In the
    // DECSTBM 5;5 case the top is not above the bottom, so the call is ignored and the cursor
    // keeps its place at 2,2 instead of going home.
    const GridCase cases[] = {
        {"CUU above the top margin goes to row 0", 5, 4, {margins(3, 4), at(2, 3), up(9)}, empty5x4, {2, 0}},
        {"CUU below the top margin stops there", 5, 4, {margins(2, 4), at(4, 1), up(9)}, empty5x4, {0, 1}},
        {"CUU 0 moves one", 5, 4, {at(3, 1), up(0)}, empty5x4, {0, 1}},
        {"CUD stops at the bottom margin", 5, 4, {margins(1, 2), at(1, 1), down(9)}, empty5x4, {0, 1}},
        {"CUD below the bottom margin goes to the last row",
         5,
         4,
         {margins(1, 2), at(3, 1), down(9)},
         empty5x4,
         {0, 3}},
        {"CUF right of the right margin goes to the last column",
         5,
         4,
         {sideMargins(1, 2), at(1, 4), right(9)},
         empty5x4,
         {4, 0}},
        {"CUF stops at the right margin", 5, 4, {sideMargins(1, 3), at(1, 1), right(9)}, empty5x4, {2, 0}},
        {"CUP 0;0 is home", 5, 4, {at(3, 3), at(0, 0)}, empty5x4, {0, 0}},
        {"CUP clamps", 5, 4, {at(99, 99)}, empty5x4, {4, 3}},
        {"origin mode CUP 99;99 stays in the region",
         5,
         4,
         {sideMargins(2, 4), margins(2, 3), setMode(mode::origin), at(99, 99)},
         empty5x4,
         {3, 2}},
        {"origin mode CUP 1;1 is the region's corner",
         5,
         4,
         {sideMargins(2, 4), margins(2, 3), setMode(mode::origin), at(1, 1)},
         empty5x4,
         {1, 1}},
        {"DECSTBM 5;5 is ignored",
         5,
         6,
         {at(3, 3), margins(5, 5)},
         rowsOf({".....", ".....", ".....", ".....", ".....", "....."}),
         {2, 2}},
        {"DECSTBM homes the cursor", 5, 4, {at(3, 3), margins(2, 3)}, empty5x4, {0, 0}},
        {"DECSLRM without mode 69 changes nothing",
         5,
         4,
         {at(2, 2), [](TerminalState& t) { t.setLeftAndRightMargin(2, 3); }},
         empty5x4,
         {1, 1}},
        {"CR goes to the left margin",
         5,
         4,
         {sideMargins(2, 4), at(1, 4), [](TerminalState& t) { t.carriageReturn(); }},
         empty5x4,
         {1, 0}},
        {"CR left of the left margin goes to column 0",
         5,
         4,
         {sideMargins(3, 4), at(1, 2), [](TerminalState& t) { t.carriageReturn(); }},
         empty5x4,
         {0, 0}},
    };
    for (const GridCase& c : cases) checkGridCase(c);
}

TEST(CursorMovement, ReverseWrap) {
    // In the soft-wrap case, "abcdef" fills row 0 and goes on in row 1. at(2,1) puts the cursor at
    // column 0 of row 1, and left(1) follows the wrapped row up to its last column, 3. With a hard
    // line end the row above has no wrap flag, so the cursor stays. From the top-left corner,
    // extended mode spends its one step wrapping to the bottom-right corner, 3,2.
    const GridCase cases[] = {
        {"BS at column 0 without reverse wrap stays",
         4,
         3,
         {text("abcdef"), at(2, 1), left(1)},
         rowsOf({"abcd\\", "ef..", "...."}),
         {0, 1}},
        {"BS at column 0 follows a soft wrap",
         4,
         3,
         {setMode(mode::reverseWrap), text("abcdef"), at(2, 1), left(1)},
         rowsOf({"abcd\\", "ef..", "...."}),
         {3, 0}},
        {"BS at column 0 stops at a hard line end",
         4,
         3,
         {setMode(mode::reverseWrap), text("ab\ncd"), at(2, 1), left(1)},
         rowsOf({"ab..", "cd..", "...."}),
         {0, 1}},
        {"BS with pending wrap only clears it",
         4,
         3,
         {setMode(mode::reverseWrap), text("abcd"), left(1)},
         rowsOf({"abcd", "....", "...."}),
         {3, 0, false}},
        {"extended reverse wrap at the top goes to the bottom right",
         4,
         3,
         {setMode(mode::reverseWrapExtended), at(1, 1), left(1)},
         rowsOf({"....", "....", "...."}),
         {3, 2}},
        {"extended reverse wrap ignores hard line ends",
         4,
         3,
         {setMode(mode::reverseWrapExtended), at(2, 2), left(3)},
         rowsOf({"....", "....", "...."}),
         {2, 0}},
        {"reverse wrap without wraparound stays",
         4,
         3,
         {setMode(mode::reverseWrap), setMode(mode::wraparound, false), text("abcdef"), at(2, 1), left(1)},
         rowsOf({"abcf", "....", "...."}),
         {0, 1}},
    };
    for (const GridCase& c : cases) checkGridCase(c);
}

TEST(CursorMovement, Tabs) {
    // With 20 columns the default stops are 8 and 16. Column 19 is the last column and gets no
    // stop.
    const std::string empty = rowsOf({"....................", "...................."});
    // HT from column 16 finds no stop and halts at the right margin, 19. With side margins 1 to
    // 12, the right margin is column 11. CBT 3 from column 5 reaches 0 on the first tab, and the
    // next tab cannot move, which ends the loop. In the pending-wrap case, x is printed in column
    // 19 and the back tab moves to 16, clearing the pending wrap, so y lands at 16 on the same
    // row.
    const GridCase cases[] = {
        {"HT goes to the next stop", 20, 2, {at(1, 2), tab()}, empty, {8, 0}},
        {"HT 2 skips a stop", 20, 2, {tab(2)}, empty, {16, 0}},
        {"HT with no stop to the right goes to the right margin", 20, 2, {at(1, 17), tab()}, empty, {19, 0}},
        {"HT at the right margin does nothing", 20, 2, {at(1, 20), tab()}, empty, {19, 0}},
        {"HT stops at the right margin", 20, 2, {sideMargins(1, 12), at(1, 10), tab()}, empty, {11, 0}},
        {"CBT goes back a stop", 20, 2, {at(1, 18), backTab()}, empty, {16, 0}},
        {"CBT stops at column 0", 20, 2, {at(1, 6), backTab(3)}, empty, {0, 0}},
        {"CBT from a pending wrap prints at the stop, not on the next row",
         20,
         2,
         {at(1, 20), text("x"), backTab(), text("y")},
         rowsOf({"................y..x", "...................."}),
         {17, 0}},
        {"HTS then HT",
         20,
         2,
         {at(1, 4), [](TerminalState& t) { t.tabSet(); }, at(1, 1), tab()},
         empty,
         {3, 0}},
        {"TBC then HT",
         20,
         2,
         {at(1, 9), [](TerminalState& t) { t.tabClear(); }, at(1, 1), tab()},
         empty,
         {16, 0}},
        {"DECST8C restores the defaults",
         20,
         2,
         {[](TerminalState& t) { t.tabstops.clearAll(); }, [](TerminalState& t) { t.tabReset(); }, tab()},
         empty,
         {8, 0}},
    };
    for (const GridCase& c : cases) checkGridCase(c);
}

TEST(CursorMovement, SaveAndRestore) {
    auto t = makeTerminal(6, 4);
    // This runs before origin mode is set, so the cursor is at x 3, y 2 with no margin offset.
    t->setCursorPos(3, 4);
    t->modes.set(mode::origin, true);
    charsetAt(t->screen().charsets, CharsetSlot::G0) = Charset::British;
    t->setProtectedMode(ProtectedMode::Dec);
    // The save takes the position, origin mode, protected mode and the British G0 charset, and
    // each is then changed before the restore.
    t->saveCursor();
    t->setCursorPos(1, 1);
    t->modes.set(mode::origin, false);
    t->screen().charsets = CharsetState{};
    t->setProtectedMode(ProtectedMode::Off);
    t->restoreCursor();
    EXPECT_EQ(t->cursor().x, 3);
    EXPECT_EQ(t->cursor().y, 2);
    EXPECT_TRUE(t->modes.get(mode::origin));
    EXPECT_TRUE(t->cursor().protectedMode);
    EXPECT_EQ(charsetAt(t->screen().charsets, CharsetSlot::G0), Charset::British);
    t->restoreCursor();  // the save stays
    EXPECT_EQ(t->cursor().x, 3);

    auto fresh = makeTerminal(6, 4);
    fresh->setCursorPos(3, 4);
    fresh->modes.set(mode::origin, true);
    charsetAt(fresh->screen().charsets, CharsetSlot::G1) = Charset::DecSpecial;
    // No save was ever made, so restore uses the defaults: home, origin off and default charsets.
    // This drops the DecSpecial set put in G1.
    fresh->restoreCursor();
    EXPECT_EQ(fresh->cursor().x, 0);
    EXPECT_EQ(fresh->cursor().y, 0);
    EXPECT_FALSE(fresh->modes.get(mode::origin));
    EXPECT_EQ(fresh->screen().charsets, CharsetState{});
    // Restoring the defaults must leave the screen passing its invariant checks.
    EXPECT_TRUE(screenInvariantViolations(fresh->screen()).empty());

    // CSI s with mode 69 resets the side margins instead of saving.
    auto margins = makeTerminal(6, 4);
    margins->modes.set(mode::leftRightMargins, true);
    // Side margins at 1-based columns 2 to 4, which saveCursorOrResetMargins then resets to the
    // full 6 columns.
    margins->setLeftAndRightMargin(2, 4);
    margins->saveCursorOrResetMargins();
    // The region covers the whole grid: rows 0 to 3 and columns 0 to 5, and no cursor save is
    // made.
    EXPECT_EQ(margins->scrollRegion, (ScrollRegion{0, 3, 0, 5}));
    EXPECT_FALSE(margins->screen().savedCursor.present);
}

}  // namespace
}  // namespace vessa
