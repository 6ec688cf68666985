/*
 * Drives a 10-column, 6-row terminal through the byte stream and checks the render state frame by
 * frame. The fixture's frame() runs update and expandStyleRuns, checks the invariants, then
 * records and resets the dirty level and row flags as a drawing pass would, so each check sees
 * only what one frame changed. Cases cover incremental copying, full-rebuild triggers, cursor and
 * colours, selection spans, search highlights, style runs, and the link cell set.
 */
#include "renderer/render_state.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "screen/page.h"
#include "screen/page_list.h"
#include "search/sliding_window.h"
#include "stream/terminal_stream_test_support.h"
#include "terminal/modes.h"

namespace vessa {
namespace {

using test_support::ReplySession;

// What must hold after every update: one row entry per screen row, each copied row exactly as wide
// as the grid, and everything that points at a cell inside the grid.
void checkInvariants(const RenderState& state) {
    ASSERT_EQ(state.rows.size(), state.rowCount);
    for (std::size_t y = 0; y < state.rows.size(); ++y) {
        const RenderStateRow& row = state.rows[y];
        SCOPED_TRACE("row " + std::to_string(y));
        // Rows never pinned to a page row hold no cells yet, so only pinned rows are held to the
        // grid width.
        if (row.node == nullptr) continue;
        ASSERT_EQ(row.cells.size(), state.cols);
        ASSERT_EQ(row.styles.size(), state.cols);
        ASSERT_EQ(row.graphemes.size(), state.cols);
        // Every grapheme reference must fall inside its row's arena, including the zero-length
        // defaults.
        for (const auto& ref : row.graphemes) ASSERT_LE(ref.offset + ref.length, row.arena.size());
        for (const RowHighlight& highlight : row.highlights) {
            EXPECT_LE(highlight.startX, highlight.endX);
            EXPECT_LT(highlight.endX, state.cols);
        }
        if (row.selection) {
            EXPECT_LE(row.selection->startX, row.selection->endX);
            EXPECT_LT(row.selection->endX, state.cols);
        }
    }
    if (state.cursorInViewport) {
        EXPECT_LT(state.cursorInViewport->x, state.cols);
        EXPECT_LT(state.cursorInViewport->y, state.rowCount);
    }
}

// A terminal fed through the stream and the render state a frame update would keep of it.
class RenderStateTest : public ::testing::Test {
public:
    RenderStateTest() : session_(10, 6, false) {}

    TerminalState& terminal() { return session_.terminal(); }
    Screen& screen() { return terminal().screen(); }
    void feed(std::string_view bytes) { session_.feed(bytes); }

    // One frame: update under the (here uncontended) lock, expand, then what the cell rebuild
    // leaves behind: dirty level and row flags back to clean.
    void frame() {
        ASSERT_TRUE(state.update(terminal()).has_value());
        state.expandStyleRuns();
        checkInvariants(state);
        // The level and row flags are recorded before reset so tests can read what this frame
        // changed.
        lastDirty = state.dirty;
        state.dirty = RenderState::Dirty::None;
        dirtyRows.clear();
        for (std::size_t y = 0; y < state.rows.size(); ++y) {
            if (state.rows[y].dirty) dirtyRows.push_back(static_cast<int>(y));
            state.rows[y].dirty = false;
        }
    }

    std::u32string text(std::size_t y) const {
        std::u32string out;
        // Cells without text print as '.', so row strings show exact column positions.
        for (const Cell& cell : state.rows[y].cells) out.push_back(cell.hasText() ? cell.codepoint() : U'.');
        return out;
    }

    Pin pinAt(std::uint16_t x, std::uint32_t y) { return *screen().pages().pin(Point{PointTag::Active, x, y}); }

    ReplySession session_;
    RenderState state;
    RenderState::Dirty lastDirty = RenderState::Dirty::None;
    std::vector<int> dirtyRows;
};

// "ab", a newline, cursor forward two, then "c" puts c at column 2 of row 1 and leaves the cursor
// at column 3.
TEST_F(RenderStateTest, FirstUpdateCopiesEveryRowAndTheCursor) {
    feed("ab\r\n\x1b[2Cc");
    frame();
    EXPECT_EQ(lastDirty, RenderState::Dirty::Full);
    EXPECT_EQ(state.lastCopiedRows, 6u);
    EXPECT_EQ(text(0), U"ab........");
    EXPECT_EQ(text(1), U"..c.......");
    ASSERT_TRUE(state.cursorInViewport.has_value());
    EXPECT_EQ(*state.cursorInViewport, (RenderState::CursorInViewport{3, 1, false}));
    EXPECT_EQ(state.cursor.x, 3);
    EXPECT_EQ(state.cursor.y, 1u);
    EXPECT_TRUE(state.cursor.visible);
}

// With no input between frames every row is clean, the matching path copies nothing and the level
// stays None.
TEST_F(RenderStateTest, UnchangedTerminalCopiesNothing) {
    feed("hello\r\nworld");
    frame();
    frame();
    EXPECT_EQ(state.lastCopiedRows, 0u);
    EXPECT_EQ(lastDirty, RenderState::Dirty::None);
    EXPECT_TRUE(dirtyRows.empty());
}

// The first sequence moves to the fourth row (1-based), so the written x dirties only viewport row
// 3.
TEST_F(RenderStateTest, OneChangedCellCopiesOnlyItsRow) {
    feed("\x1b[4;1H");
    frame();
    feed("x");
    frame();
    EXPECT_EQ(lastDirty, RenderState::Dirty::Partial);
    EXPECT_EQ(state.lastCopiedRows, 1u);
    EXPECT_EQ(dirtyRows, std::vector<int>{3});
    EXPECT_EQ(text(3), U"x.........");
}

// Each case starts from a fresh state and a reset, cleared terminal. A palette entry set directly
// raises no flag, so the partial frame must not copy it. After the change, every row is copied and
// the palette is taken, which is why non-palette cases then see {1,2,3}.
TEST_F(RenderStateTest, ChangesThatRebuildEverything) {
    struct Case {
        const char* name;
        void (*change)(RenderStateTest&);
    };
    const Case cases[] = {
        {"alternate screen", [](RenderStateTest& t) { t.feed("\x1b[?1049h"); }},
        {"palette entry", [](RenderStateTest& t) { setPaletteColor(t.terminal(), 1, Rgb{0x10, 0x20, 0x30}); }},
        {"resize",
         [](RenderStateTest& t) {
             ASSERT_TRUE(t.terminal().resize(t.terminal().memory(), {.cols = 12, .rows = 6}).has_value());
         }},
        {"viewport scrolled",
         [](RenderStateTest& t) { t.screen().scrollViewport(ScreenScroll{ScreenScroll::Tag::ToTop, 0}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state = RenderState{};
        feed("\x1b[!p\x1b[2J\x1b[H");
        for (int i = 0; i < 10; ++i) feed("line\r\n");
        frame();
        terminal().colors.palette[1] = Rgb{1, 2, 3};  // not flagged: must not be copied by a partial update
        feed("x");
        frame();
        EXPECT_NE(state.palette[1], (Rgb{1, 2, 3}));
        c.change(*this);
        frame();
        EXPECT_EQ(lastDirty, RenderState::Dirty::Full);
        EXPECT_EQ(state.lastCopiedRows, state.rowCount);
        EXPECT_EQ(dirtyRows.size(), state.rowCount);
        if (std::string(c.name) == "palette entry") {
            EXPECT_EQ(state.palette[1], (Rgb{0x10, 0x20, 0x30}));
        } else {
            EXPECT_EQ(state.palette[1], (Rgb{1, 2, 3}));
        }
        // Undoes each change so the next case starts on the primary screen, at 10 by 6, with the
        // viewport at the active area.
        terminal().colors.palette[1] = terminal().colors.defaultPalette[1];
        feed("\x1b[?1049l");
        ASSERT_TRUE(terminal().resize(terminal().memory(), {.cols = 10, .rows = 6}).has_value());
        screen().scrollViewport(ScreenScroll{ScreenScroll::Tag::ToActive, 0});
    }
}

// Rows added by the resize are pinned and copied on the next update; the second half checks that
// resetRow unpins a row and marks it dirty.
TEST_F(RenderStateTest, GrowingAddsRowsAndShrinkingDropsThem) {
    frame();
    ASSERT_TRUE(terminal().resize(terminal().memory(), {.cols = 10, .rows = 8}).has_value());
    feed("\x1b[8;1Hz");
    frame();
    ASSERT_EQ(state.rows.size(), 8u);
    EXPECT_EQ(text(7), U"z.........");
    EXPECT_NE(state.rows[7].node, nullptr);
    ASSERT_TRUE(terminal().resize(terminal().memory(), {.cols = 10, .rows = 3}).has_value());
    frame();
    EXPECT_EQ(state.rows.size(), 3u);

    std::vector<RenderStateRow> rows(2);
    rows[1].node = state.rows[0].node;
    rows[1].dirty = false;
    RenderState::resetRow(rows, 1);
    EXPECT_TRUE(rows[1].dirty);
    EXPECT_EQ(rows[1].node, nullptr);
}

TEST_F(RenderStateTest, ReverseVideoSwapsTheColours) {
    terminal().colors.background.defaultValue = Rgb{0, 0, 0};
    terminal().colors.foreground.defaultValue = Rgb{200, 200, 200};
    frame();
    EXPECT_EQ(state.background, (Rgb{0, 0, 0}));
    EXPECT_EQ(state.foreground, (Rgb{200, 200, 200}));
    // The private mode set here is reverse video, which update applies by swapping the two
    // colours.
    feed("\x1b[?5h");
    frame();
    EXPECT_EQ(state.background, (Rgb{200, 200, 200}));
    EXPECT_EQ(state.foreground, (Rgb{0, 0, 0}));
}

// The override set on the cursor colour is what its effective value returns, ahead of the default.
TEST_F(RenderStateTest, CursorFlagsAndColour) {
    terminal().colors.cursor.defaultValue = Rgb{9, 9, 9};
    terminal().flags.set(TerminalFlags::kPasswordInput, true);
    terminal().colors.cursor.override = Rgb{10, 11, 12};
    feed("\x1b[?25l\x1b[?12h\x1b[5 q");
    frame();
    EXPECT_FALSE(state.cursor.visible);
    EXPECT_TRUE(state.cursor.blinking);
    EXPECT_TRUE(state.cursor.passwordInput);
    EXPECT_EQ(state.cursor.shape, RenderCursorShape::Bar);
    EXPECT_EQ(state.cursorColor, (Rgb{10, 11, 12}));
}

// The wide character fills columns 0 and 1; moving to 1-based column 2 puts the cursor at x 1, its
// right half, and column 4 is left of no wide cell.
TEST_F(RenderStateTest, CursorOnTheRightHalfOfAWideCharacter) {
    feed("\xe4\xb8\xad\x1b[1;2H");
    frame();
    ASSERT_TRUE(state.cursorInViewport.has_value());
    EXPECT_EQ(*state.cursorInViewport, (RenderState::CursorInViewport{1, 0, true}));
    feed("\x1b[1;4H");
    frame();
    EXPECT_FALSE(state.cursorInViewport->wideLeft);
}

// Twelve lines push the cursor row below a viewport scrolled to the top, so no walked chunk holds
// the cursor's pin.
TEST_F(RenderStateTest, CursorOutsideAScrolledViewportIsNotFound) {
    for (int i = 0; i < 12; ++i) feed("line\r\n");
    screen().scrollViewport(ScreenScroll{ScreenScroll::Tag::ToTop, 0});
    frame();
    EXPECT_FALSE(state.cursorInViewport.has_value());
}

// Clearing the selection after the last case dirties only row 2, the one row whose span actually
// changed.
TEST_F(RenderStateTest, SelectionSpans) {
    struct Case {
        const char* name;
        Point start;
        Point end;
        bool rectangle;
        std::vector<std::optional<SelectionSpan>> spans;  // rows 0-4
    };
    using S = SelectionSpan;
    const Case cases[] = {
        {"three rows", {PointTag::Active, 4, 1}, {PointTag::Active, 2, 3}, false,
         {std::nullopt, S{4, 9}, S{0, 9}, S{0, 2}, std::nullopt}},
        {"reversed ends", {PointTag::Active, 2, 3}, {PointTag::Active, 4, 1}, false,
         {std::nullopt, S{4, 9}, S{0, 9}, S{0, 2}, std::nullopt}},
        {"rectangle", {PointTag::Active, 6, 1}, {PointTag::Active, 2, 3}, true,
         {std::nullopt, S{2, 6}, S{2, 6}, S{2, 6}, std::nullopt}},
        {"one row", {PointTag::Active, 3, 2}, {PointTag::Active, 5, 2}, false,
         {std::nullopt, std::nullopt, S{3, 5}, std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        screen().selection = Selection::untracked(pinAt(c.start.x, c.start.y), pinAt(c.end.x, c.end.y), c.rectangle);
        frame();
        for (std::size_t y = 0; y < c.spans.size(); ++y) EXPECT_EQ(state.rows[y].selection, c.spans[y]) << y;
    }
    screen().selection.reset();
    frame();
    for (const RenderStateRow& row : state.rows) EXPECT_FALSE(row.selection.has_value());
    EXPECT_EQ(dirtyRows, std::vector<int>{2});
}

// Null-node pins suffice because containedRow reads only the pins' x values and the given points.
TEST_F(RenderStateTest, RectangleClampsToTheLastColumn) {
    const auto spans = RenderSelection::containedRow(true, Pin{nullptr, 0, 12}, Pin{nullptr, 2, 15},
                                                     Pin{nullptr, 1, 0}, {PointTag::Screen, 12, 0},
                                                     {PointTag::Screen, 15, 2}, {PointTag::Screen, 0, 1}, 10);
    ASSERT_TRUE(spans.has_value());
    EXPECT_EQ(spans->start.x, 9);
    EXPECT_EQ(spans->end.x, 9);
}

TEST_F(RenderStateTest, HighlightsOverThreeRows) {
    frame();
    MatchHighlight match;
    const RenderStateRow& top = state.rows[3];
    // The chunk's end is exclusive, so it covers the three page rows shown in viewport rows 3 to
    // 5.
    match.chunks.push_back({top.node, top.serial, top.y, static_cast<std::uint16_t>(top.y + 3)});
    match.firstX = 6;
    match.lastX = 2;
    ASSERT_TRUE(state.addHighlights(RowHighlight::Tag::SelectedSearchMatch, std::span(&match, 1)).has_value());
    checkInvariants(state);
    using H = RowHighlight;
    EXPECT_EQ(state.rows[3].highlights, (std::vector<H>{{6, 9, H::Tag::SelectedSearchMatch}}));
    EXPECT_EQ(state.rows[4].highlights, (std::vector<H>{{0, 9, H::Tag::SelectedSearchMatch}}));
    EXPECT_EQ(state.rows[5].highlights, (std::vector<H>{{0, 2, H::Tag::SelectedSearchMatch}}));
    EXPECT_TRUE(state.rows[2].highlights.empty());

    // A match recorded against a page that has since been reused marks nothing.
    match.chunks[0].serial += 1000;
    state.rows[4].highlights.clear();
    ASSERT_TRUE(state.addHighlights(RowHighlight::Tag::SearchMatch, std::span(&match, 1)).has_value());
    EXPECT_TRUE(state.rows[4].highlights.empty());
}

TEST_F(RenderStateTest, StyleRuns) {
    struct Case {
        const char* name;
        const char* bytes;  // written at the start of row 0 of a cleared screen
        std::vector<StyleRun> runs;
    };
    Style red;
    red.bg = StyleColor::palette(1);
    Style bold;
    bold.set(Style::Bold, true);
    Style rgbBg;
    rgbBg.bg = StyleColor::rgb(1, 2, 3);
    // Erasing a line, or four characters, under a background colour leaves background-only cells,
    // which become a single run each.
    const Case cases[] = {
        {"colour-only row", "\x1b[41m\x1b[2K\x1b[m", {{red, 0, 0, 10}}},
        {"rgb background cells", "\x1b[48;2;1;2;3m\x1b[4X\x1b[m", {{rgbBg, 0, 0, 4}}},
        {"styled text", "a\x1b[1mbcd\x1b[mef", {{bold, 0, 1, 4}}},
        {"styled grapheme keeps one run", "\x1b[1mae\xcc\x81" "b\x1b[m", {{bold, 0, 0, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        feed("\x1b[m\x1b[2J\x1b[H");
        frame();
        feed(c.bytes);
        frame();
        EXPECT_EQ(state.rows[0].styleRuns, c.runs);
        for (const StyleRun& run : c.runs) {
            for (std::size_t x = 0; x < 10; ++x) {
                const bool inside = x >= run.startX && x < run.endX;
                EXPECT_EQ(state.rows[0].styles[x].eql(run.style), inside) << x;
            }
        }
    }
    // After the last case, cell 1 of row 0 is the grapheme cell, and its extra code point must sit
    // in the row's arena.
    const auto extra = state.rows[0].grapheme(1);
    EXPECT_EQ(std::vector<std::uint32_t>(extra.begin(), extra.end()), std::vector<std::uint32_t>{0x301});
}

TEST_F(RenderStateTest, RestyledRowsTakeTheNewStyle) {
    Style italic;
    italic.set(Style::Italic, true);
    feed("\x1b[1mab\x1b[m");
    frame();
    // Same colours, other flags: the cells must not keep bold.
    feed("\x1b[H\x1b[3mab\x1b[m");
    frame();
    EXPECT_TRUE(state.rows[0].styles[0].eql(italic));
    EXPECT_TRUE(state.rows[0].styles[1].eql(italic));
    // Styling removed from the row altogether.
    feed("\x1b[Hab");
    frame();
    EXPECT_TRUE(state.rows[0].styleRuns.empty());
    EXPECT_TRUE(state.rows[0].styles[0].isDefault());
    // An unchanged group is recognised and the row's styles stay.
    feed("\x1b[2;1H\x1b[4mx\x1b[m");
    frame();
    const std::vector<StyleRun> before = state.rows[1].styleRuns;
    feed("\x1b[2;1H\x1b[4mx\x1b[m");
    frame();
    EXPECT_EQ(state.rows[1].styleRuns, before);
    EXPECT_EQ(state.rows[1].styles[0].underline(), Style::Underline::Single);
}

TEST(LinkCellSetTest, KeepsInsertionOrderWithoutRepeats) {
    LinkCellSet set;
    // Forty distinct coords cross the table growths at the 1st, 9th, 17th and 33rd inserts,
    // checking that rehashing keeps every item reachable.
    for (std::uint16_t x = 0; x < 40; ++x) EXPECT_TRUE(set.insert({x, static_cast<std::uint32_t>(x % 3)}));
    EXPECT_FALSE(set.insert({5, 2}));
    EXPECT_TRUE(set.contains({39, 0}));
    EXPECT_FALSE(set.contains({39, 1}));
    ASSERT_EQ(set.items().size(), 40u);
    EXPECT_EQ(set.items()[7], (LinkCellSet::Coord{7, 1}));
    // After clear, nothing stays reachable although the slot table keeps its size.
    set.clear();
    EXPECT_FALSE(set.contains({5, 2}));
    EXPECT_TRUE(set.items().empty());
}

}  // namespace
}  // namespace vessa
