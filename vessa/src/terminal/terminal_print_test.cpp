/*
 * Tests TerminalState::print and printString by driving a fresh terminal with setup ops and
 * comparing the rendered grid, cursor and cell contents with expectations. Table cases go through
 * checkGridCase and cover wrapping, wide characters, margins, insert mode, character sets and
 * grapheme joining with and without grapheme clustering. Standalone tests cover invalid UTF-8
 * rejection, the log line for a mark with no base, the cap on extra code points in one cell,
 * grapheme storage growing its page, scrollback, hyperlinks and styles following the cursor, and
 * the dirty flags of rows left by a wide wrap.
 */
#include <gtest/gtest.h>

#include "os/log_capture.h"
#include "terminal/terminal_test_support.h"

namespace vessa {
namespace {

using namespace vessa::test_support;


TEST(Printing, Table) {
    // Each entry gives name, columns, rows, setup ops, expected grid and expected cursor, with
    // pending wrap as an optional third cursor value.
    const GridCase cases[] = {
        {"a LF b from column 5",
         8,
         3,
         {at(1, 6), text("a\nb")},
         rowsOf({".....a..", "b.......", "........"}),
         {1, 1}},
        {"deferred wrap", 4, 3, {text("abcd")}, rowsOf({"abcd", "....", "...."}), {3, 0, true}},
        {"wrap on the next character", 4, 3, {text("abcde")}, rowsOf({"abcd\\", "e...", "...."}), {1, 1}},
        {"no wraparound overwrites the last column",
         4,
         3,
         {setMode(mode::wraparound, false), text("abcdef")},
         rowsOf({"abcf", "....", "...."}),
         {3, 0, true}},
        {"wide character", 5, 2, {cp(0x4E00)}, rowsOf({"\xE4\xB8\x80~...", "....."}), {2, 0}},
        {"wide character at the last column wraps with a spacer head",
         5,
         2,
         {text("abcd"), cp(0x4E00)},
         rowsOf({
             "abcd>\\",
             "\xE4\xB8\x80~...",
         }),
         {2, 1}},
        {"wide character at the last column without wraparound is dropped",
         5,
         2,
         {setMode(mode::wraparound, false), text("abcd"), cp(0x4E00)},
         rowsOf({"abcd.", "....."}),
         {4, 0}},
        {"wide character fills the line exactly",
         4,
         2,
         {text("ab"), cp(0x4E00)},
         rowsOf({"ab\xE4\xB8\x80~", "...."}),
         {3, 0, true}},
        {"no room for a wide character prints an empty cell",
         1,
         2,
         {text("a"), at(1, 1), cp(0x4E00)},
         rowsOf({".", "."}),
         {0, 0, true}},
        {"wide at the right margin wraps inside the margins",
         6,
         3,
         {sideMargins(2, 4), at(1, 4), cp(0x4E00)},
         rowsOf({"......", ".\xE4\xB8\x80~...", "......"}),
         {3, 1}},
        {"insert mode shifts the rest",
         6,
         2,
         {text("abc"), at(1, 1), setMode(mode::insert), text("x")},
         rowsOf({"xabc..", "......"}),
         {1, 0}},
        {"insert mode at the last column overwrites",
         4,
         2,
         {text("abcd"), at(1, 4), setMode(mode::insert), text("x")},
         rowsOf({"abcx", "...."}),
         {3, 0, true}},
        {"DEC special graphics",
         4,
         2,
         {designate(CharsetSlot::G0, Charset::DecSpecial), text("qx")},
         rowsOf({"\xE2\x94\x80\xE2\x94\x82..", "...."}),
         {2, 0}},
        {"British pound",
         4,
         2,
         {designate(CharsetSlot::G0, Charset::British), text("#a")},
         rowsOf({"\xC2\xA3"
                 "a..",
                 "...."}),
         {2, 0}},
        {"translated sets print a space above U+00FF",
         4,
         2,
         {designate(CharsetSlot::G0, Charset::DecSpecial), cp(0x4E01)},
         rowsOf({" ~..", "...."}),
         {2, 0}},
        {"single shift affects one code point",
         4,
         2,
         {designate(CharsetSlot::G2, Charset::DecSpecial),
          [](TerminalState& t) {
              // The single shift is armed directly, naming G2, which was designated just before.
              t.screen().charsets.singleShift = true;
              t.screen().charsets.singleShiftSlot = CharsetSlot::G2;
          },
          text("qq")},
         rowsOf({"\xE2\x94\x80q..", "...."}),
         {2, 0}},
        {"status line selected prints nothing",
         4,
         2,
         {[](TerminalState& t) { t.statusDisplay = 1; }, text("ab")},
         rowsOf({"....", "...."}),
         {0, 0}},
        {"overwriting half of a wide character clears the other half",
         5,
         2,
         {cp(0x4E00), at(1, 2), text("x")},
         rowsOf({".x...", "....."}),
         {2, 0}},
        {"overwriting the head of a wide character clears its tail",
         5,
         2,
         {cp(0x4E00), at(1, 1), text("x")},
         rowsOf({"x....", "....."}),
         {1, 0}},
        {"index at the bottom scrolls", 3, 2, {text("ab\ncd\nef")}, rowsOf({"cd.", "ef."}), {2, 1}},
        {"index at the bottom of a narrow region scrolls only the region",
         4,
         3,
         {text("abcd\nefgh\nijkl"), sideMargins(2, 3),
          [](TerminalState& t) { t.setTopAndBottomMargin(1, 3); }, at(3, 2),
          [](TerminalState& t) { ASSERT_TRUE(t.index()); }},
         rowsOf({"afgd", "ejkh", "i..l"}),
         {1, 2}},
    };
    // Each case runs on its own fresh terminal inside checkGridCase.
    for (const GridCase& c : cases) checkGridCase(c);
}

TEST(Printing, PrintStringRejectsInvalidUtf8Whole) {
    auto t = makeTerminal(6, 2);
    // Each string is rejected whole: the grid stays empty afterwards, so even the valid "ab"
    // before a bad byte is not printed.
    for (std::string bad : {std::string("ab\xFF"), std::string("\xC0\x80"), std::string("a\xE2\x82"),
                            std::string("\xED\xA0\x80"), std::string("\xF4\x90\x80\x80")}) {
        auto result = t->printString(bad);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), Error::InvalidUtf8);
    }
    EXPECT_EQ(renderGrid(*t), rowsOf({"......", "......"}));
    // With lineFeedNewLine on, the line feed also returns to column 0, so "a" lands at the start
    // of the second row.
    t->modes.set(mode::lineFeedNewLine, true);
    ASSERT_TRUE(t->printString("\xC3\xA9\na"));
    EXPECT_EQ(renderGrid(*t), rowsOf({"\xC3\xA9.....", "a....."}));
}

TEST(Printing, Graphemes) {
    // Cases named with 2027 turn graphemeCluster on first; the rest run with it off.
    const GridCase cases[] = {
        {"2027: combining mark joins",
         5,
         2,
         {setMode(mode::graphemeCluster), text("e\xCC\x81")},
         rowsOf({"e\xCC\x81....", "....."}),
         {1, 0}},
        {"2027: VS15 narrows a wide base",
         5,
         2,
         {setMode(mode::graphemeCluster), text("a"), cp(0x1F46A), cp(0xFE0E)},
         rowsOf({"a\xF0\x9F\x91\xAA\xEF\xB8\x8E...", "....."}),
         {2, 0}},
        {"2027: VS15 after a non-base is dropped",
         5,
         2,
         {setMode(mode::graphemeCluster), text("a"), cp(0x1F600), cp(0xFE0E)},
         rowsOf({"a\xF0\x9F\x98\x80~..", "....."}),
         {3, 0}},
        {"2027: VS16 widens",
         5,
         2,
         {setMode(mode::graphemeCluster), text("a#"), cp(0xFE0F)},
         rowsOf({"a#\xEF\xB8\x8F~..", "....."}),
         {3, 0}},
        {"2027: VS16 at the last column moves the cluster down",
         4,
         2,
         {setMode(mode::graphemeCluster), text("abc#"), cp(0xFE0F)},
         rowsOf({
             "abc>\\",
             "#\xEF\xB8\x8F~..",
         }),
         {2, 1}},
        {"2027: emoji zwj sequence is one cell",
         6,
         2,
         {setMode(mode::graphemeCluster), text("a"), cp(0x1F468), cp(0x200D), cp(0x1F469)},
         rowsOf({"a\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9~...", "......"}),
         {3, 0}},
        {"2027: a break starts a new cell",
         5,
         2,
         {setMode(mode::graphemeCluster), text("a"), cp(0x4E00)},
         rowsOf({"a\xE4\xB8\x80~..", "....."}),
         {3, 0}},
        {"zero-width mark joins the previous cell",
         5,
         2,
         {text("e\xCC\x81")},
         rowsOf({"e\xCC\x81....", "....."}),
         {1, 0}},
        {"zero-width mark at column 0 is dropped", 5, 2, {cp(0x301)}, rowsOf({".....", "....."}), {0, 0}},
        {"zero-width mark after pending wrap joins the last cell",
         3,
         2,
         {text("abc"), cp(0x301)},
         rowsOf({"abc\xCC\x81", "..."}),
         {2, 0, true}},
        {"zero-width mark after a wide character joins it",
         5,
         2,
         {cp(0x4E00), cp(0x301)},
         rowsOf({"\xE4\xB8\x80\xCC\x81~...", "....."}),
         {2, 0}},
        {"VS16 after a class-11 pictograph is kept",
         5,
         2,
         {cp(0x2764), cp(0xFE0F)},
         rowsOf({"\xE2\x9D\xA4\xEF\xB8\x8F....", "....."}),
         {1, 0}},
        {"VS16 after a modifier base is dropped",
         5,
         2,
         {cp(0x1F46A), cp(0xFE0F)},
         rowsOf({"\xF0\x9F\x91\xAA~...", "....."}),
         {2, 0}},
        {"2027: zero-width code point with nothing before it is dropped",
         5,
         2,
         {setMode(mode::graphemeCluster), cp(0x301)},
         rowsOf({".....", "....."}),
         {0, 0}},
    };
    // Each grapheme case runs on its own fresh terminal inside checkGridCase.
    for (const GridCase& c : cases) checkGridCase(c);
}

TEST(Printing, ZeroWidthWithoutBaseIsLogged) {
    LogCapture capture;
    auto t = makeTerminal(5, 2);
    // print still succeeds when it drops a mark with nothing before it; only the log entry records
    // the drop.
    ASSERT_TRUE(t->print(0x301));
    bool found = false;
    for (const LogEntry& entry : capture.entries())
        found |= entry.scope == "terminal" &&
                 entry.message == "zero-width character with no prior character, ignoring";
    EXPECT_TRUE(found);
}

TEST(Printing, GraphemeKeepsAtMostSixtyFourExtraCodepoints) {
    auto t = makeTerminal(5, 2);
    ASSERT_TRUE(t->print('e'));
    // 80 marks after one base; the extras beyond kMaxGraphemeCodepoints are dropped without
    // failing print or breaking page invariants.
    for (int i = 0; i < 80; ++i) ASSERT_TRUE(t->print(0x301));
    Page& page = t->screen().cursorPage();
    auto extra = page.lookupGrapheme(page.cell(0, 0));
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->size(), kMaxGraphemeCodepoints);
    EXPECT_TRUE(screenInvariantViolations(t->screen()).empty());
}

// More clusters than a standard page has grapheme room for: the appends that find the page
// full grow it and land, none lost or doubled.
TEST(Printing, ZeroWidthMarksGrowTheirPage) {
    constexpr std::uint16_t kCols = 40;
    constexpr std::uint16_t kRows = 20;
    auto t = makeTerminal(kCols, kRows);
    std::vector<std::uint32_t> text;
    // 40 × 20 = 800 cells and 799 letter-and-mark pairs, so the last cell stays empty and the
    // cursor stops on it without wrapping or scrolling.
    for (int i = 0; i < kCols * kRows - 1; ++i) {
        text.push_back('a' + i % 26);
        text.push_back(0x301);
    }
    ASSERT_TRUE(t->printSlice(text));
    // The cursor page must end with more grapheme room than a standard page starts with, which
    // shows it grew.
    const std::uint32_t standardRoom = PageCapacity::standard().grapheme_bytes;
    EXPECT_GT(t->screen().cursorPage().capacity.grapheme_bytes, standardRoom);
    for (std::uint16_t y = 0; y < kRows; ++y) {
        for (std::uint16_t x = 0; x < kCols; ++x) {
            // The one cell left unprinted is skipped.
            if (y == kRows - 1 && x == kCols - 1) continue;
            const Pin pin = t->screen().pages().pin(Point{PointTag::Active, x, y}).value();
            Page& page = pin.node->page();
            const Cell& cell = page.cell(pin.y, pin.x);
            // Letters cycle through the alphabet by cell index; at y 1, x 0 the index is 40, and
            // 40 % 26 = 14 gives 'o'.
            EXPECT_EQ(cell.codepoint(), static_cast<std::uint32_t>('a' + (y * kCols + x) % 26)) << x << "," << y;
            const auto extra = page.lookupGrapheme(cell);
            ASSERT_TRUE(extra) << x << "," << y;
            EXPECT_EQ(std::vector<std::uint32_t>(extra->begin(), extra->end()), std::vector<std::uint32_t>{0x301});
        }
    }
    EXPECT_TRUE(screenInvariantViolations(t->screen()).empty());
}

TEST(Printing, WrapMarksRowsAndScrollsIntoScrollback) {
    auto t = makeTerminal(3, 2);
    // Nine letters on three columns fill three rows; with two rows, the first row scrolls into
    // history.
    ASSERT_TRUE(t->printString("abcdefghi"));
    EXPECT_EQ(renderGrid(*t), rowsOf({"def\\", "ghi"}));
    auto top = t->screen().pages().pin(Point{PointTag::Active, 0, 1});
    ASSERT_TRUE(top);
    // Active row 1 holds "ghi" and is marked as continuing the wrapped row above.
    EXPECT_TRUE(top->node->page().row(top->y).wrapContinuation());
    EXPECT_EQ(renderRow(t->screen(), 0), "def\\");
    // History row 0 is the scrolled-out "abc", so its first cell holds 'a'.
    auto history = t->screen().pages().pin(Point{PointTag::History, 0, 0});
    ASSERT_TRUE(history);
    Page& page = history->node->page();
    EXPECT_EQ(page.cell(history->y, 0).codepoint(), 'a');
    // previousChar is the last code point printed, even after scrolling.
    EXPECT_EQ(t->previousChar, std::optional<std::uint32_t>('i'));
}

TEST(Printing, AlternateStyleScreenWithoutScrollbackScrollsInPlace) {
    GridCase c{
        "full-screen region without scrollback", 3, 2, {text("ab\ncd\nef")}, rowsOf({"cd.", "ef."}), {2, 1}};
    // Same text and expectations as the table case "index at the bottom scrolls", here run with 0
    // passed as checkGridCase's extra argument.
    checkGridCase(c, 0);
}

}  // namespace
}  // namespace vessa

namespace vessa {
namespace {

using namespace vessa::test_support;

TEST(Printing, HyperlinksAndStylesFollowTheCursor) {
    auto t = makeTerminal(6, 2);
    ASSERT_TRUE(t->screen().startHyperlink("https://example.com", std::nullopt));
    Style style;
    style.set(Style::Bold, true);
    // The cursor style is assigned directly, so manualStyleUpdate must follow before printing
    // picks it up.
    t->cursor().style = style;
    ASSERT_TRUE(t->screen().manualStyleUpdate());
    ASSERT_TRUE(t->printString("ab"));
    t->screen().endHyperlink();
    t->cursor().style = Style{};
    ASSERT_TRUE(t->screen().manualStyleUpdate());
    t->setCursorPos(1, 1);
    // The cursor goes to row 1, column 1, so 'c' overwrites 'a' with no link and the default
    // style, while 'b' keeps both.
    ASSERT_TRUE(t->printString("c"));
    Page& page = t->screen().cursorPage();
    // page.cell takes row then column, so cell(0, 1) is the 'b' printed under the link.
    EXPECT_FALSE(page.cell(0, 0).hyperlink());
    EXPECT_EQ(page.cell(0, 0).styleId(), 0);
    EXPECT_TRUE(page.cell(0, 1).hyperlink());
    EXPECT_NE(page.cell(0, 1).styleId(), 0);
    EXPECT_TRUE(screenInvariantViolations(t->screen()).empty());
}

}  // namespace
}  // namespace vessa

namespace vessa {
namespace {

using namespace vessa::test_support;

// A wide character or a widened cluster that no longer fits leaves a spacer head in the row
// it wraps from: that row changed and must be redrawn even when it was clean before.
TEST(Printing, RowLeftByAWideWrapIsDirty) {
    struct Case {
        const char* name;
        // After these ops every row's dirty flag is cleared, so only the after ops can set it.
        std::vector<Op> before;  // run before the rows are cleaned
        std::vector<Op> after;
    };
    const Case cases[] = {
        {"wide character at the last column", {text("abc")}, {cp(0x4E00)}},
        {"cluster widened by VS16 at the last column",
         {setMode(mode::graphemeCluster), text("abc#")},
         {cp(0xFE0F)}},
    };
    for (const Case& c : cases) {
        // Four columns and "abc" leave the cursor on the last column, where a two-column cell no
        // longer fits.
        auto t = makeTerminal(4, 3);
        runOps(*t, c.before, c.name);
        // Rows are cleared through the cursor page, which here holds every active row.
        for (std::uint16_t y = 0; y < t->rows; ++y) t->screen().cursorPage().row(y).set(Row::kDirty, false);
        runOps(*t, c.after, c.name);
        EXPECT_EQ(renderRow(t->screen(), 0), "abc>\\") << c.name;
        Page& page = t->screen().cursorPage();
        // Both the row left behind and the row the cell lands on must be dirty.
        EXPECT_TRUE(page.row(0).dirty()) << c.name;
        EXPECT_TRUE(page.row(1).dirty()) << c.name;
    }
}

}  // namespace
}  // namespace vessa
