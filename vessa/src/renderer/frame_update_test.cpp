/*
 * Tests the frame-update steps. A cursor table and an alpha table call the pure functions
 * directly. A fixture then feeds bytes through an 8×4 terminal session and checks the render state
 * that results: link cells gathered under a hovered mouse, search highlights across two updates,
 * and scrollbar offsets across a sequence of scrolls. Each table case is named so that a failure
 * reports which condition broke.
 */
#include "renderer/frame_update.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "screen/page_list.h"
#include "screen/screen.h"
#include "stream/terminal_stream_test_support.h"

namespace vessa {
namespace {

using Coord = LinkCellSet::Coord;

TEST(FrameUpdateTest, CursorChoiceByCondition) {
    struct Case {
        const char* name;
        bool inViewport;
        bool preedit;
        bool password;
        bool visible;
        bool focused;
        bool blinking;
        bool blinkVisible;
        RenderCursorShape shape;
        CursorChoice expected;
    };
    using Shape = RenderCursorShape;
    using Style = CursorGlyphStyle;
    // Each case sets the flag that should decide it and leaves earlier-checked flags off.
    // "preedit" has password on and visible off yet draws a block, which proves preedit is checked
    // first. "unfocused" is in a blink off phase yet draws a hollow block, which proves focus is
    // checked before blinking. "steady block" has blinkVisible false, but it is not blinking, so
    // the cursor is drawn.
    const Case cases[] = {
        {"scrolled out of view", false, false, false, true, true, false, true, Shape::Bar, {Style::Block, false}},
        {"preedit", true, true, true, false, false, false, true, Shape::Bar, {Style::Block, true}},
        {"password input", true, false, true, false, false, false, true, Shape::Bar, {Style::Lock, true}},
        {"hidden", true, false, false, false, true, false, true, Shape::Bar, {Style::Block, false}},
        {"unfocused", true, false, false, true, false, true, false, Shape::Underline, {Style::HollowBlock, true}},
        {"blink off", true, false, false, true, true, true, false, Shape::Bar, {Style::Block, false}},
        {"blink on", true, false, false, true, true, true, true, Shape::Bar, {Style::Bar, true}},
        {"steady block", true, false, false, true, true, false, false, Shape::Block, {Style::Block, true}},
        {"underline", true, false, false, true, true, false, true, Shape::Underline, {Style::Underline, true}},
        {"hollow block", true, false, false, true, true, false, true, Shape::HollowBlock, {Style::HollowBlock, true}},
    };
    for (const Case& c : cases) {
        RenderState state;
        // When inViewport is false the field keeps its default, and the "scrolled out of view"
        // case expects chooseCursor to read that as outside the viewport.
        if (c.inViewport) state.cursorInViewport = RenderState::CursorInViewport{1, 1, false};
        state.cursor.passwordInput = c.password;
        state.cursor.visible = c.visible;
        state.cursor.blinking = c.blinking;
        state.cursor.shape = c.shape;
        EXPECT_EQ(chooseCursor(state, c.preedit, c.focused, c.blinkVisible), c.expected) << c.name;
    }
}

TEST(FrameUpdateTest, ClearColorAlpha) {
    using Kind = BackgroundBlur::Kind;
    struct Case {
        double opacity;
        Kind blur;
        std::uint8_t alpha;
    };
    // Worked alphas: 0.5 × 255 = 127.5 rounds to 128. Both glass kinds give 0, even at opacity 1.
    // The Radius and True blur kinds simply follow the opacity.
    const Case cases[] = {
        {1.0, Kind::False, 255}, {0.5, Kind::False, 128}, {0.0, Kind::Radius, 0},
        {1.0, Kind::MacosGlassRegular, 0}, {0.7, Kind::MacosGlassClear, 0}, {0.7, Kind::True, 179},
    };
    for (const Case& c : cases) {
        // The distinct channels 1, 2 and 3 check that the color passes through unchanged beside
        // the alpha.
        EXPECT_EQ(clearColor(Rgb{1, 2, 3}, c.opacity, BackgroundBlur{c.blur, 0}),
                  (std::array<std::uint8_t, 4>{1, 2, 3, c.alpha}))
            << c.opacity;
    }
}

// A terminal fed through the stream and the render state of it.
class FrameUpdateTerminalTest : public ::testing::Test {
public:
    // The call feeds the bytes and rebuilds the render state from the terminal, expecting the
    // rebuild to succeed. It returns the same member each time, so the calls build on one another.
    RenderState& stateAfter(std::string_view bytes) {
        session_.feed(bytes);
        EXPECT_TRUE(state.update(session_.terminal()).has_value());
        state.expandStyleRuns();
        return state;
    }
    // The test does not rely on the set's iteration order; the cells are sorted by row, then
    // column, before comparing.
    static std::vector<Coord> sorted(const LinkCellSet& cells) {
        std::vector<Coord> out(cells.items().begin(), cells.items().end());
        std::sort(out.begin(), out.end(), [](Coord a, Coord b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
        return out;
    }

    test_support::ReplySession session_{8, 4, false};
    RenderState state;
};

TEST_F(FrameUpdateTerminalTest, HoveredLinkCoversItsCellsOnEveryRow) {
    // Row 0: "ab" link a, "cd" link b; then link a again from column 6, wrapping into row 1.
    stateAfter("\x1b]8;id=a;http://a\x1b\\ab\x1b]8;;http://b\x1b\\cd\x1b]8;;\x1b\\  "
               "\x1b]8;id=a;http://a\x1b\\efgh\x1b]8;;\x1b\\");
    const auto mouseAt = [](std::uint16_t x, std::uint32_t y, std::uint8_t modifiers) {
        return std::optional(FrameInput::Mouse{Point{PointTag::Viewport, x, y}, modifiers});
    };
    // Link a covers columns 0–1 of row 0 ("ab") and columns 6–7 ("ef"). The text "gh" wraps onto
    // columns 0–1 of row 1 because the terminal is 8 columns wide. "cd" takes columns 2–3 and the
    // two spaces take columns 4–5.
    const std::vector<Coord> linkA = {{0, 0}, {1, 0}, {6, 0}, {7, 0}, {0, 1}, {1, 1}};
    struct Case {
        const char* name;
        std::optional<FrameInput::Mouse> mouse;
        std::vector<Coord> expected;
    };
    // Hovering the wrapped part at (1, 1) still yields both runs of link a, which shows the match
    // is by link rather than by run. Modifier 9 is not exactly 8. Column 8 equals the width and so
    // lies outside the grid. Column 4 is a space with no link.
    const Case cases[] = {
        {"super over link a", mouseAt(1, 1, 8), linkA},
        {"super over link b", mouseAt(3, 0, 8), {{2, 0}, {3, 0}}},
        {"super with shift", mouseAt(1, 1, 9), {}},
        {"no modifiers", mouseAt(1, 1, 0), {}},
        {"over plain text", mouseAt(4, 0, 8), {}},
        {"outside the grid", mouseAt(8, 0, 8), {}},
        {"no mouse", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        LinkCellSet cells;
        addHoveredHyperlink(state, c.mouse, cells);
        EXPECT_EQ(sorted(cells), c.expected) << c.name;
    }
}

TEST_F(FrameUpdateTerminalTest, SearchHighlightsSelectedFirstAndClearedWhenGone) {
    stateAfter("one\r\ntwo\r\nthree");
    // Clearing every dirty flag lets the checks below see only what updateSearchHighlights marks.
    state.dirty = RenderState::Dirty::None;
    for (RenderStateRow& row : state.rows) row.dirty = false;
    // Builds a match confined to one row: a single chunk spanning that row's page row (y to y+1),
    // covering columns first to last.
    const auto match = [&](std::uint32_t y, std::uint16_t first, std::uint16_t last) {
        const RenderStateRow& row = state.rows[y];
        MatchHighlight highlight;
        highlight.chunks = {{row.node, row.serial, row.y, static_cast<std::uint16_t>(row.y + 1)}};
        highlight.firstX = first;
        highlight.lastX = last;
        return highlight;
    };
    SearchResults results;
    results.selected = match(1, 0, 2);
    results.viewport = std::vector{match(1, 0, 2), match(2, 1, 3)};

    // Nothing new and nothing dirty: nothing to do.
    updateSearchHighlights(state, results);
    EXPECT_TRUE(state.rows[1].highlights.empty());

    results.changed = true;
    updateSearchHighlights(state, results);
    EXPECT_FALSE(results.changed);
    // The selected match comes first, and the same range appears again as an ordinary match.
    EXPECT_EQ(state.rows[1].highlights, (std::vector<RowHighlight>{{0, 2, RowHighlight::Tag::SelectedSearchMatch},
                                                                   {0, 2, RowHighlight::Tag::SearchMatch}}));
    EXPECT_EQ(state.rows[2].highlights, (std::vector<RowHighlight>{{1, 3, RowHighlight::Tag::SearchMatch}}));
    EXPECT_TRUE(state.rows[1].dirty && state.rows[2].dirty);
    // Row 0 never had highlights and gains none, so it stays clean.
    EXPECT_FALSE(state.rows[0].dirty);

    // The matches are gone: the rows that had highlights are rebuilt without them.
    for (RenderStateRow& row : state.rows) row.dirty = false;
    // Empty results with changed set force the clearing pass. The rows that held highlights become
    // dirty, and the clean state is raised to Partial.
    results = SearchResults{};
    results.changed = true;
    updateSearchHighlights(state, results);
    EXPECT_TRUE(state.rows[1].highlights.empty());
    EXPECT_TRUE(state.rows[2].highlights.empty());
    EXPECT_TRUE(state.rows[1].dirty && state.rows[2].dirty);
    EXPECT_EQ(state.dirty, RenderState::Dirty::Partial);
}

TEST_F(FrameUpdateTerminalTest, ScrollbarFollowsTheViewport) {
    // Twenty lines in a 4-row terminal push rows into the scrollback, so the total exceeds the
    // visible 4.
    for (int i = 0; i < 20; ++i) session_.feed("line\r\n");
    Screen& screen = session_.terminal().screen();
    PageList& pages = screen.pages();
    const std::uint64_t total = pages.totalRows();
    ASSERT_GT(total, 4u);
    struct Case {
        const char* name;
        ScreenScroll scroll;
        std::uint64_t offset;
    };
    // The offsets follow from the visible 4 rows. For example, with 21 rows in total, the expected
    // offsets are 17 at the active area, then 14, 15, 0 and 1.
    const Case cases[] = {
        {"at the active area", {ScreenScroll::Tag::ToActive, 0}, total - 4},
        {"three rows up from the bottom", {ScreenScroll::Tag::ByRows, -3}, total - 4 - 3},
        {"then one row down", {ScreenScroll::Tag::ByRows, 1}, total - 4 - 2},
        {"at the top", {ScreenScroll::Tag::ToTop, 0}, 0},
        {"one row below the top", {ScreenScroll::Tag::ByRows, 1}, 1},
    };
    // The cases run in order, each scrolling from where the one before left the viewport.
    screen.scrollViewport({ScreenScroll::Tag::ToActive, 0});
    for (const Case& c : cases) {
        screen.scrollViewport(c.scroll);
        EXPECT_EQ(scrollbarOf(pages), (Scrollbar{total, c.offset, 4})) << c.name;
        // Asked again, the cached count gives the same answer.
        EXPECT_EQ(scrollbarOf(pages), (Scrollbar{total, c.offset, 4})) << c.name;
    }
}

}  // namespace
}  // namespace vessa
