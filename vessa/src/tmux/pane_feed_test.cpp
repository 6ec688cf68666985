// Pane output decoding and replay, captured screens, and the pane state that tmux reports.
#include "tmux/pane_feed.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tmux/pane_text_test_support.h"

namespace vessa::tmux {
namespace {

using test_support::activeRows;
using test_support::historyRows;

// Every test builds on this: a terminal of the given size on the system's page memory, its other
// options at their defaults.
std::unique_ptr<TerminalState> pane(std::uint16_t cols, std::uint16_t rows) {
    TerminalOptions options;
    options.cols = cols;
    options.rows = rows;
    return *TerminalState::init(PageMemory::system(), options);
}

// Decodes all of `in` through a buffer of `pieceBytes`, appending what each call wrote; the loop
// relies on every call moving `position` on, e.g. "\033x" with 1-byte pieces gives ESC from the
// first call and 'x' from the second.
std::string decodeAll(std::string_view in, std::size_t pieceBytes) {
    std::string out;
    std::vector<char> piece(pieceBytes);
    std::size_t position = 0;
    while (position < in.size()) out.append(piece.data(), decodeOutputEscapes(in, position, piece));
    return out;
}

// Only a backslash with exactly three octal digits whose value fits a byte turns into that byte,
// so "\400" stays four characters (its value, 256, is past 0377) and "\0000" is a NUL and then a
// literal '0'.
TEST(PaneFeed, OutputEscapesDecode) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {R"(\033[31mred)", "\x1b[31mred"},
        {R"(back\134slash)", "back\\slash"},
        {R"(line\015\012)", "line\r\n"},
        {R"(\8)", R"(\8)"},                   // not an octal digit: itself
        {R"(end\)", R"(end\)"},               // a trailing backslash
        {R"(\03)", R"(\03)"},                 // two digits only
        {R"(\0000)", "\0"
                     "0"sv},                  // three digits, then a plain 0
        {R"(\377\200)", "\xff\x80"},
        {R"(\400)", R"(\400)"},               // beyond a byte
        {R"(\\033)", "\\\x1b"},               // a lone backslash, then an escape
        {"raw \xe2\x82\xac \x80", "raw \xe2\x82\xac \x80"},
        {"", ""},
    };
    // Pieces of 1 to 3 bytes fill the output right after decoded escapes, so `position` must
    // resume mid-text; 4096 decodes each case in one call.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // The same bytes whatever the size of the pieces they are decoded into.
        for (const std::size_t piece : {1u, 2u, 3u, 4096u}) EXPECT_EQ(decodeAll(c.in, piece), c.out) << piece;
    }
}

// The expected cursor column is the cell after the last one written, e.g. in "wide and combined"
// the wide character takes columns 0 and 1 and the e with its combining accent one cell, leaving x
// at 3.
TEST(PaneFeed, OutputReplaysDecodedAndEachNotificationStartsAfresh) {
    struct Case {
        const char* name;
        std::vector<std::string_view> outputs;
        std::vector<std::string> rows;
        std::uint16_t cursorX;
    };
    const Case cases[] = {
        {"line ends", {R"(ab\015\012cd)"}, {"ab", "cd", ""}, 2},
        {"a cursor move", {R"(\033[3Cx)"}, {"   x", "", ""}, 4},
        {"a backslash", {R"(a\134b)"}, {"a\\b", "", ""}, 3},
        // The sequence left open by the first notification is lost with its stream.
        {"a split sequence", {R"(\033[3)", "Cx"}, {"Cx", "", ""}, 2},
        {"wide and combined", {"\xe4\xb8\xad" "e\xcc\x81"}, {"\xe4\xb8\xad" "e\xcc\x81", "", ""}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto terminal = pane(10, 3);
        for (const std::string_view data : c.outputs) replayPaneOutput(*terminal, data);
        EXPECT_EQ(activeRows(terminal->screen()), c.rows);
        EXPECT_EQ(terminal->screen().cursor.x, c.cursorX);
    }
    // Escapes that straddle the decoder's 4096-byte pieces.
    auto terminal = pane(10, 3);
    // The 4094 plain bytes put the decoded ESC at output byte 4094 and the rest of its "[2J"
    // across the piece boundary, so the stream gets the sequence split over two writes; "ok" alone
    // on the top row shows it was kept whole and the home applied.
    std::string data(4094, 'a');
    data += R"(\033[2J\033[Hok)";
    replayPaneOutput(*terminal, data);
    EXPECT_EQ(activeRows(terminal->screen()), (std::vector<std::string>{"ok", "", ""}));
}

// Each history ends as scrollback with a blank active area and a homed cursor; an empty history
// still scrolls out one blank row, and SGR sequences leave only their text. The visible capture
// that follows fills the active area without touching that scrollback.
TEST(PaneFeed, CapturedHistoryAndVisibleScreens) {
    struct Case {
        const char* name;
        std::string_view history;
        std::string_view visible;
        std::vector<std::string> scrollback;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"three lines", "one\r\ntwo\r\nthree", "x\r\ny", {"one", "two", "three"}, {"x", "y", "", ""}},
        {"an empty history leaves one empty line", "", "", {""}, {"", "", "", ""}},
        {"coloured", "\x1b[31mred\x1b[0m", "\x1b[1mb", {"red"}, {"b", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto terminal = pane(10, 4);
        ASSERT_TRUE(applyPaneHistory(*terminal, c.history, false));
        EXPECT_EQ(historyRows(terminal->screen()), c.scrollback);
        EXPECT_EQ(activeRows(terminal->screen()), (std::vector<std::string>(4, "")));
        EXPECT_EQ(terminal->screen().cursor.x, 0);
        EXPECT_EQ(terminal->screen().cursor.y, 0);
        ASSERT_TRUE(applyPaneVisible(*terminal, c.visible, false));
        EXPECT_EQ(activeRows(terminal->screen()), c.rows);
        EXPECT_EQ(historyRows(terminal->screen()), c.scrollback);
    }
    // The alternate screen is made on first use and filled; the pane goes on showing the screen it
    // showed, so output that comes before the pane's state lands there.
    auto terminal = pane(10, 4);
    // "$ " leaves the primary cursor at column 2; the two alternate captures must not move it,
    // since "ls" is expected to continue that prompt.
    ASSERT_TRUE(applyPaneVisible(*terminal, "$ ", false));
    ASSERT_TRUE(applyPaneHistory(*terminal, "old", true));
    ASSERT_TRUE(applyPaneVisible(*terminal, "alt", true));
    EXPECT_EQ(terminal->activeKey, ScreenKey::Primary);
    EXPECT_EQ(activeRows(*terminal->screenFor(ScreenKey::Alternate)->screen)[0], "alt");
    replayPaneOutput(*terminal, "ls");
    EXPECT_EQ(activeRows(terminal->screen())[0], "$ ls");
    // A pane showing its alternate screen keeps showing it through primary captures.
    ASSERT_TRUE(terminal->switchScreen(ScreenKey::Alternate));
    ASSERT_TRUE(applyPaneVisible(*terminal, "new", false));
    EXPECT_EQ(terminal->activeKey, ScreenKey::Alternate);
}

// The state that comes before the captures may set a scroll region, origin and insert mode; the
// captures still fill the whole screen from the top.
TEST(PaneFeed, CapturesIgnoreARegionAndModesSetBefore) {
    // Margins, origin mode, insert mode and a cursor away from home are set first; the expected
    // rows show the history scrolled out whole and the four visible lines from the top-left,
    // nothing shifted by insert mode.
    auto terminal = pane(10, 4);
    terminal->setTopAndBottomMargin(2, 3);
    terminal->modes.set(mode::origin, true);
    terminal->modes.set(mode::insert, true);
    terminal->setCursorPos(2, 3);
    ASSERT_TRUE(applyPaneHistory(*terminal, "h1\r\nh2", false));
    EXPECT_EQ(historyRows(terminal->screen()), (std::vector<std::string>{"h1", "h2"}));
    ASSERT_TRUE(applyPaneVisible(*terminal, "a\r\nb\r\nc\r\nd", false));
    EXPECT_EQ(activeRows(terminal->screen()), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(historyRows(terminal->screen()), (std::vector<std::string>{"h1", "h2"}));
}

// Fields in the query's order, with the ones a case changes replaced.
std::string stateLine(std::map<std::size_t, std::string> changes) {
    // Defaults: pane %1, a visible block cursor at 0,0, the primary screen, wraparound on, scroll
    // region rows 0 to 4, tab stops at 0 and 8, no history. The line has 27 fields against
    // PaneStateLine's 26 members: field 5 maps to none, so from field 6 on the indices run one
    // past the member order, e.g. 6 is blinking, 7 alternate_on, 8 and 9 the saved cursor, 23 and
    // 24 the region, 25 the tabs, 26 the history size.
    std::vector<std::string> fields = {"%1", "0", "0", "1", "block", "", "0", "0", "0", "0", "0", "1", "0",
                                       "0",  "0", "0", "0", "0",     "0", "0", "0", "0", "0", "0", "4", "0,8", "0"};
    for (const auto& [index, value] : changes) fields[index] = value;
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? ";" : "") + fields[i];
    return line;
}

// Each line is applied to a 10x5 pane whose shape was set to Underline first, so an expected
// Underline means the shape field was not applied. Bounds out of range are dropped: cursor x 10
// equals the column count, region bottom 5 is past the last row 4, 70000 and 65536 do not fit 16
// bits, and an upper bound above the lower keeps the whole region.
TEST(PaneFeed, PaneStateLines) {
    struct Case {
        const char* name;
        std::string line;
        std::uint16_t x, y;
        CursorStyle style;
        ScrollRegion region;  // top and bottom
        std::set<std::size_t> tabs;
    };
    // Rows 0 to 4 of the 10x5 pane, the region every case that rejects its reported bounds keeps.
    const ScrollRegion whole{0, 4, 0, 9};
    const Case cases[] = {
        // tmux 3.3a prints nothing for the cursor's shape, colour and blinking.
        {"tmux 3.3a's empty cursor fields", stateLine({{1, "2"}, {2, "3"}, {4, ""}, {6, ""}}), 2, 3, CursorStyle::Underline,
         whole, {0, 8}},
        {"a cursor at the column count stays, its shape applies", stateLine({{1, "10"}, {2, "1"}, {4, "bar"}}), 0, 0,
         CursorStyle::Bar, whole, {0, 8}},
        {"an unknown shape changes nothing", stateLine({{1, "1"}, {4, "default"}}), 1, 0, CursorStyle::Underline, whole,
         {0, 8}},
        {"a shape by name", stateLine({{4, "block"}}), 0, 0, CursorStyle::Block, whole, {0, 8}},
        {"no tab stops", stateLine({{25, ""}}), 0, 0, CursorStyle::Block, whole, {}},
        {"tab stops at and past the column count, and junk", stateLine({{25, "3,10,x,7,65536,+9"}}), 0, 0,
         CursorStyle::Block, whole, {3, 7, 9}},
        {"a scroll region", stateLine({{23, "1"}, {24, "3"}}), 0, 0, CursorStyle::Block, {1, 3, 0, 9}, {0, 8}},
        {"a region bottom of 70000", stateLine({{23, "1"}, {24, "70000"}}), 0, 0, CursorStyle::Block, whole, {0, 8}},
        {"a region bottom below the rows", stateLine({{23, "0"}, {24, "5"}}), 0, 0, CursorStyle::Block, whole, {0, 8}},
        {"a region upside down", stateLine({{23, "3"}, {24, "1"}}), 0, 0, CursorStyle::Block, whole, {0, 8}},
        {"a cursor beyond 16 bits", stateLine({{1, "65536"}, {2, "1"}}), 0, 0, CursorStyle::Block, whole, {0, 8}},
        // The alternate screen is made and shown with tmux's cursor; the saved one is the primary's.
        {"the alternate screen before its first use", stateLine({{1, "4"}, {2, "2"}, {7, "1"}, {8, "1"}, {9, "1"}}), 4, 2,
         CursorStyle::Block, whole, {0, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto terminal = pane(10, 5);
        terminal->active().cursorStyle = CursorStyle::Underline;
        const auto state = PaneStateLine::parse(c.line);
        ASSERT_TRUE(state) << c.line;
        ASSERT_TRUE(applyPaneState(*terminal, *state));
        EXPECT_EQ(terminal->screen().cursor.x, c.x);
        EXPECT_EQ(terminal->screen().cursor.y, c.y);
        EXPECT_EQ(terminal->active().cursorStyle, c.style);
        EXPECT_EQ(terminal->scrollRegion.top, c.region.top);
        EXPECT_EQ(terminal->scrollRegion.bottom, c.region.bottom);
        std::set<std::size_t> tabs;
        // In the junk case "3,10,x,7,65536,+9" yields {3, 7, 9}: the list replaces the stops at 0
        // and 8, 10 and 65536 lie past the ten columns, "x" is skipped and "+9" reads as 9.
        for (std::size_t col = 0; col < 10; ++col)
            if (terminal->tabstops.get(col)) tabs.insert(col);
        EXPECT_EQ(tabs, c.tabs);
    }
}

// After one visit the alternate screen exists and the primary is shown; the state then reports the
// alternate screen with cursor 1,1, a saved cursor of 6,4, the cursor hidden and blinking, insert
// off and fields 11 to 22 on. reverseVideo, which the state does not carry, must come through
// unchanged, while insert, set here, is turned off by the report.
TEST(PaneFeed, PaneStateModesAndTheAlternateScreen) {
    auto terminal = pane(10, 5);
    ASSERT_TRUE(terminal->switchScreen(ScreenKey::Alternate));
    ASSERT_TRUE(terminal->switchScreen(ScreenKey::Primary));
    // Modes outside the reported ones keep their values.
    terminal->modes.set(mode::reverseVideo, true);
    terminal->modes.set(mode::insert, true);
    std::map<std::size_t, std::string> changes{{1, "1"}, {2, "1"}, {3, "0"}, {6, "1"}, {7, "1"}, {8, "6"}, {9, "4"}};
    for (std::size_t field = 11; field <= 22; ++field) changes[field] = "1";
    changes[10] = "0";
    changes[4] = "bar";
    ASSERT_TRUE(applyPaneState(*terminal, *PaneStateLine::parse(stateLine(changes))));
    // The selected (alternate) screen is shown with tmux's cursor and its own shape; the saved
    // cursor is the primary screen's.
    TerminalScreen& alternate = *terminal->screenFor(ScreenKey::Alternate);
    Screen& primary = *terminal->screenFor(ScreenKey::Primary)->screen;
    EXPECT_EQ(terminal->activeKey, ScreenKey::Alternate);
    EXPECT_EQ(alternate.screen->cursor.x, 1);
    EXPECT_EQ(alternate.screen->cursor.y, 1);
    EXPECT_EQ(alternate.cursorStyle, CursorStyle::Bar);
    EXPECT_EQ(primary.cursor.x, 6);
    EXPECT_EQ(primary.cursor.y, 4);
    // The primary screen keeps the pane's default block shape; the reported bar goes to the shown
    // screen alone.
    EXPECT_EQ(terminal->screenFor(ScreenKey::Primary)->cursorStyle, CursorStyle::Block);
    // Fields 15, 17 and 18 on give mouseAny, mouseButton and mouseNormal, while mouseX10 stays
    // off.
    const std::pair<ModeTag, bool> expected[] = {
        {mode::cursorVisible, false}, {mode::cursorBlinking, true}, {mode::insert, false},
        {mode::wraparound, true},     {mode::keypadApplication, true}, {mode::cursorKeys, true},
        {mode::origin, true},         {mode::mouseAny, true},       {mode::mouseButton, true},
        {mode::mouseNormal, true},    {mode::mouseX10, false},      {mode::mouseFormatUtf8, true},
        {mode::mouseFormatSgr, true}, {mode::focusEvents, true},    {mode::bracketedPaste, true},
        {mode::reverseVideo, true},
    };
    for (const auto& [tag, value] : expected) EXPECT_EQ(terminal->modes.get(tag), value) << tag.number();
    // The program leaving the alternate screen finds the primary cursor where tmux saved it.
    terminal->modes.set(mode::origin, false);
    // The primary cursor is moved to 0,0 by hand, so finding 6,4 after leaving through mode 1049
    // shows the reported position went into the saved cursor.
    primary.cursorAbsolute(0, 0);
    ASSERT_TRUE(terminal->switchAlternateScreen(AltScreenMode::Mode1049, false));
    EXPECT_EQ(terminal->screen().cursor.x, 6);
    EXPECT_EQ(terminal->screen().cursor.y, 4);
}

// tmux 3.3a's flags: mouse_any_flag is set by every mouse mode, 1000 is the standard one and 1002
// the button one; tmux has no X10 mode (9).
TEST(PaneFeed, PaneStateMouseModes) {
    // Each pane starts with X10 on, and every case, "none" included, ends with it off: applying
    // the state sets all four mouse modes from the flags.
    struct Case {
        const char* name;
        std::map<std::size_t, std::string> flags;  // fields 15 to 18: all, any, button, standard
        std::vector<std::uint16_t> on;
    };
    const Case cases[] = {
        {"1000", {{16, "1"}, {18, "1"}}, {1000}},
        {"1002", {{16, "1"}, {17, "1"}}, {1002}},
        {"1003", {{15, "1"}, {16, "1"}}, {1003}},
        {"none", {}, {}},
    };
    const ModeTag mouse[] = {mode::mouseX10, mode::mouseNormal, mode::mouseButton, mode::mouseAny};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto terminal = pane(10, 5);
        terminal->modes.set(mode::mouseX10, true);
        ASSERT_TRUE(applyPaneState(*terminal, *PaneStateLine::parse(stateLine(c.flags))));
        std::vector<std::uint16_t> on;
        for (const ModeTag tag : mouse)
            if (terminal->modes.get(tag)) on.push_back(tag.number());
        EXPECT_EQ(on, c.on);
    }
}

// With the alternate screen off, the saved cursor 5,1 is applied nowhere: the primary cursor takes
// the reported 2,3, and the alternate screen, visited once, keeps 0,0.
TEST(PaneFeed, ASavedCursorOutsideTheAlternateScreenIsStale) {
    // tmux keeps the cursor saved when the alternate screen was last left.
    auto terminal = pane(10, 5);
    ASSERT_TRUE(terminal->switchScreen(ScreenKey::Alternate));
    ASSERT_TRUE(terminal->switchScreen(ScreenKey::Primary));
    ASSERT_TRUE(applyPaneState(*terminal, *PaneStateLine::parse(stateLine({{1, "2"}, {2, "3"}, {8, "5"}, {9, "1"}}))));
    EXPECT_EQ(terminal->activeKey, ScreenKey::Primary);
    for (const ScreenKey key : kScreenKeys) {
        const ScreenCursor& cursor = terminal->screenFor(key)->screen->cursor;
        EXPECT_EQ((key == ScreenKey::Primary ? std::pair(2, 3) : std::pair(0, 0)), (std::pair<int, int>(cursor.x, cursor.y)));
    }
}

// The terminal was switched to its alternate screen, but the state reports the primary, so the
// primary is shown again with the cursor at column 4; the replayed CR LF then puts "out" on the
// row below "$ ls".
TEST(PaneFeed, ThePaneStateShowsTheScreenTmuxShows) {
    auto terminal = pane(10, 3);
    ASSERT_TRUE(applyPaneVisible(*terminal, "$ ls", false));
    ASSERT_TRUE(terminal->switchScreen(ScreenKey::Alternate));
    ASSERT_TRUE(applyPaneState(*terminal, *PaneStateLine::parse(stateLine({{1, "4"}}))));
    EXPECT_EQ(terminal->activeKey, ScreenKey::Primary);
    replayPaneOutput(*terminal, "\\015\\012out");
    EXPECT_EQ(activeRows(terminal->screen()), (std::vector<std::string>{"$ ls", "out", ""}));
}

// Number fields may not be empty, negative or past 64 bits (18446744073709551616 is 2^64); a pane
// id needs '%' and a number after it; an empty line counts as missing fields.
TEST(PaneFeed, PaneStateLineErrors) {
    struct Case {
        std::string line;
        Error error;
    };
    const std::string good = stateLine({});
    const Case cases[] = {
        {good.substr(0, good.rfind(';')), Error::MissingEntry},
        {good + ";9", Error::ExtraEntry},
        {"1" + good.substr(2), Error::FormatError},
        {"%" + good.substr(2), Error::FormatError},
        {"%x" + good.substr(2), Error::FormatError},
        {stateLine({{1, "-1"}}), Error::FormatError},
        {stateLine({{2, ""}}), Error::FormatError},
        {stateLine({{23, "18446744073709551616"}}), Error::FormatError},
        {stateLine({{26, ""}}), Error::FormatError},
        {"", Error::MissingEntry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto state = PaneStateLine::parse(c.line);
        ASSERT_FALSE(state);
        EXPECT_EQ(state.error(), c.error);
    }
    // What the number syntax allows.
    const auto state = PaneStateLine::parse(stateLine({{0, "%1_0"}, {1, "+3"}, {2, "-0"}, {26, "2_000"}}));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->history_size, 2000u);
    EXPECT_EQ(state->pane_id, 10u);
    EXPECT_EQ(state->cursor_x, 3u);
    EXPECT_EQ(state->cursor_y, 0u);
}

}  // namespace
}  // namespace vessa::tmux
