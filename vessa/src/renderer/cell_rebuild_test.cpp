/*
 * Tests for CellRebuild, each built from a terminal session fed raw escape bytes, a RenderState
 * updated from that terminal, and a rebuild that shapes with a real shaper over a test font grid.
 * A test feeds bytes, calls update, may then change the state (row selection, highlights, dirty
 * flags), the config or the frame input, and calls rebuildCells, which also checks the list
 * invariants and resets the grid-wide dirty flag. The text lists hold rows + 2 entries: the first
 * is the cursor drawn beneath the text, the last the cursor drawn over it, and row y's glyphs sit
 * in list y + 1. The helpers find a cell's records by grid position and tell decorations from
 * glyphs by comparing atlas places with the rendered sprites.
 */
#include "renderer/cell_rebuild.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "font/grid/grid_test_support.h"
#include "font/shaper/shaper.h"
#include "os/log_capture.h"
#include "raster/allocator.h"
#include "renderer/renderer_derived_config.h"
#include "stream/terminal_stream_test_support.h"

namespace vessa {
namespace {

using Color = CellLists::Color;
using GridPos = std::array<std::uint16_t, 2>;

// The same two colours go into the terminal's defaults and into the config, so each default the
// rebuild falls back on is one of these. For example, an inverse cell with no background of its
// own gets kBackground as its text colour.
constexpr Rgb kBackground{0, 0, 0};
constexpr Rgb kForeground{0xC0, 0xC0, 0xC0};

// What must hold after every rebuild: arrays of the grid's size, every record inside the grid and in
// its row's list, and the cursor lists holding at most the cursor.
void checkInvariants(const CellLists& lists, const RenderState& state) {
    // These are fatal checks inside a void helper, so a failure returns from this helper only and
    // the calling test carries on.
    ASSERT_EQ(lists.cols, state.cols);
    ASSERT_EQ(lists.rows, state.rowCount);
    ASSERT_EQ(lists.backgrounds.size(), std::size_t{lists.cols} * lists.rows);
    // For example, a grid of 4 rows has 6 lists: list 0 is the cursor beneath the text, lists 1 to
    // 4 are rows 0 to 3, and list 5 is the cursor over the text.
    ASSERT_EQ(lists.text.size(), std::size_t{lists.rows} + 2);
    for (std::size_t i = 0; i < lists.text.size(); ++i) {
        const bool cursorList = i == 0 || i + 1 == lists.text.size();
        if (cursorList) {
            EXPECT_LE(lists.text[i].size(), 1u) << "list " << i;
        }
        for (const CellTextVertexIn& vertex : lists.text[i]) {
            EXPECT_LT(vertex.grid_pos[0], lists.cols) << "list " << i;
            EXPECT_LT(vertex.grid_pos[1], lists.rows) << "list " << i;
            if (cursorList) {
                EXPECT_EQ(vertex.bools & IS_CURSOR_GLYPH, IS_CURSOR_GLYPH);
            } else {
                // A row's record must carry its own row, so the record at y = 2 belongs in list 3
                // and nowhere else.
                EXPECT_EQ(vertex.grid_pos[1] + 1u, i);
            }
        }
    }
}

// A terminal fed through the stream, the render state of it, and the cell rebuild over a real grid.
class CellRebuildTest : public ::testing::Test {
public:
    explicit CellRebuildTest(std::uint16_t cols = 10, std::uint16_t rows = 4) : session_(cols, rows, false) {
        terminal().colors.background.defaultValue = kBackground;
        terminal().colors.foreground.defaultValue = kForeground;
        // The shaper lives in an optional, so it is filled in only after init succeeds. Being
        // declared before `rebuild`, it also outlives the raw pointer that rebuild keeps to it.
        auto made = font::Shaper::init({});
        EXPECT_TRUE(made.has_value());
        shaper.emplace(std::move(*made));
        rebuild.shaper = &*shaper;
        rebuild.builder.grid = grid.get();
        rebuild.builder.allocator = &raster::heapAllocator();
        rebuild.builder.metrics = grid->metrics;
        rebuild.config = &config;
        // The config repeats the terminal's default colours, so expectations such as the
        // "selected, unset" case can use kBackground and kForeground directly.
        config.background = kBackground;
        config.foreground = kForeground;
    }

    TerminalState& terminal() { return session_.terminal(); }
    void feed(std::string_view bytes) { session_.feed(bytes); }

    // The render state's half of a frame; `adjust` may add what the frame update would (selection, matches).
    void update() {
        // The fatal check here ends only this helper, just as in checkInvariants.
        ASSERT_TRUE(state.update(terminal()).has_value());
        state.expandStyleRuns();
    }
    void rebuildCells() {
        ASSERT_TRUE(rebuild.rebuildCells(state, input, cursorStyle, hasCursor, links).has_value());
        checkInvariants(rebuild.builder.lists, state);
        // Resetting the grid-wide flag means a later rebuildCells redoes only the rows flagged on
        // their own, unless update sets the flag again. The first test depends on this to show
        // that a clean row keeps its records.
        state.dirty = RenderState::Dirty::None;
    }
    void frame() {
        update();
        rebuildCells();
    }

    // at() throws for a y beyond the grid instead of reading past the lists; row y's list is y + 1
    // because list 0 is the cursor list.
    const std::vector<CellTextVertexIn>& row(std::uint16_t y) const { return rebuild.builder.lists.text.at(y + 1u); }
    Color background(std::uint16_t x, std::uint16_t y) { return rebuild.builder.lists.background(x, y); }

    // The atlas place of a sprite as the decorations render it.
    std::array<std::uint32_t, 2> spritePos(std::uint32_t sprite) {
        // Renders the sprite as a single cell with no constraint, the way decorations are drawn,
        // so a record's glyph_pos can be compared with the result to tell which sprite the record
        // uses.
        font::RenderOptions options{.grid_metrics = grid->metrics, .constraint = kNoConstraint, .cell_count = 1,
                                    .constraint_width = 1};
        auto rendered = grid->renderGlyph(raster::heapAllocator(), font::FontIndex::sprite(), sprite, options);
        EXPECT_TRUE(rendered.has_value());
        return {rendered->glyph.atlas_x, rendered->glyph.atlas_y};
    }
    // The records of cell (x, y) drawn with the given sprite, and those drawn with no sprite at all.
    std::vector<CellTextVertexIn> spritesAt(std::uint16_t x, std::uint16_t y, std::uint32_t sprite) {
        std::vector<CellTextVertexIn> found;
        for (const CellTextVertexIn& vertex : row(y)) {
            // A match needs both the cell position and the sprite's atlas place; a glyph drawn in
            // the same cell therefore does not count.
            if (vertex.grid_pos == GridPos{x, y} && vertex.glyph_pos == spritePos(sprite)) found.push_back(vertex);
        }
        return found;
    }
    std::vector<CellTextVertexIn> glyphsAt(std::uint16_t x, std::uint16_t y) {
        std::vector<CellTextVertexIn> found;
        for (const CellTextVertexIn& vertex : row(y)) {
            bool decoration = false;
            // Any record whose atlas place equals one of the sprites from kSpriteUnderline to
            // kSpriteOverline is counted as a decoration and left out.
            for (std::uint32_t sprite = kSpriteUnderline; sprite <= kSpriteOverline; ++sprite) {
                decoration = decoration || vertex.glyph_pos == spritePos(sprite);
            }
            if (vertex.grid_pos == GridPos{x, y} && !decoration) found.push_back(vertex);
        }
        return found;
    }

    test_support::ReplySession session_;
    font::testing_support::TestGrid grid;
    std::optional<font::Shaper> shaper;
    RendererDerivedConfig config;
    CellRebuild rebuild;
    RenderState state;
    FrameInput input;
    CursorGlyphStyle cursorStyle = CursorGlyphStyle::Block;
    bool hasCursor = true;
    LinkCellSet links;
};

TEST_F(CellRebuildTest, TextGetsGlyphsAndColoursAndOnlyDirtyRowsAreRebuilt) {
    // Row 0 gets "ab". Row 1 gets a "c" on palette red (SGR 41), after which the attributes are
    // reset.
    feed("ab\r\n\x1b[41mc\x1b[m");
    frame();
    EXPECT_EQ(rebuild.uniforms.grid_size, (std::array<std::uint16_t, 2>{10, 4}));
    ASSERT_EQ(glyphsAt(0, 0).size(), 1u);
    ASSERT_EQ(glyphsAt(1, 0).size(), 1u);
    EXPECT_TRUE(glyphsAt(2, 0).empty());
    EXPECT_EQ(glyphsAt(0, 0)[0].color, (std::array<std::uint8_t, 4>{0xC0, 0xC0, 0xC0, 255}));
    const Rgb red = state.palette[1];
    EXPECT_EQ(background(0, 1), (Color{red.r, red.g, red.b, 255}));
    // An alpha of 0 marks a cell that has no background of its own.
    EXPECT_EQ(background(0, 0)[3], 0) << "a cell without a background lets the global one show";
    EXPECT_TRUE(rebuild.cellsChanged);

    // Row 0 is not dirty: a record planted in it survives; the cursor list is rebuilt every time.
    CellTextVertexIn planted;
    // The planted record is a marker: row 0 is not dirty on the next frame, so if the marker is
    // still last in row 0's list, that list was not rebuilt. The cursor list is emptied so its
    // refill can be seen.
    planted.grid_pos = {9, 0};
    rebuild.builder.lists.text[1].push_back(planted);
    rebuild.builder.lists.text.front().clear();
    // The "d" lands at (1, 1), right after the "c", so only row 1 changes.
    feed("d");
    frame();
    EXPECT_EQ(row(0).back().grid_pos, (GridPos{9, 0}));
    EXPECT_EQ(glyphsAt(1, 1).size(), 1u);
    EXPECT_EQ(rebuild.builder.lists.text.front().size(), 1u) << "the block cursor";
}

TEST_F(CellRebuildTest, CellColoursBySelectionStateSettingAndInverse) {
    const Rgb fg{0x11, 0x22, 0x33};
    const Rgb bg{0x44, 0x55, 0x66};
    const Rgb setting{0x77, 0x88, 0x99};
    const ColorOrCell rgb{ColorOrCell::Kind::Color, setting};
    const ColorOrCell cellFg{ColorOrCell::Kind::CellForeground, {}};
    const ColorOrCell cellBg{ColorOrCell::Kind::CellBackground, {}};
    enum class State { None, Selected, Match, SelectedMatch };
    struct Case {
        const char* name;
        State state;
        std::optional<ColorOrCell> backgroundSetting;
        std::optional<ColorOrCell> textSetting;
        bool inverse;
        bool withBackground;
        Color background;
        Rgb text;
    };
    const Color fgBackground{fg.r, fg.g, fg.b, 255};
    const Color bgBackground{bg.r, bg.g, bg.b, 255};
    const Color settingBackground{setting.r, setting.g, setting.b, 255};
    const Color defaultBackground{kBackground.r, kBackground.g, kBackground.b, 255};
    const Color defaultForeground{kForeground.r, kForeground.g, kForeground.b, 255};
    // Every case draws an "X" at (0, 0) with foreground 11 22 33, plus a 44 55 66 background and
    // inverse where the case asks for them. The settings name the cell's colours after inverse has
    // been applied: in "selected inverse, cell colours" the inverse cell has background 44 55 66
    // and text 11 22 33, so the background setting cellFg gives bgBackground and the text setting
    // cellBg gives fg.
    const Case cases[] = {
        {"plain", State::None, {}, {}, false, true, bgBackground, fg},
        {"plain inverse", State::None, {}, {}, true, true, fgBackground, bg},
        {"plain without background", State::None, {}, {}, false, false, {0, 0, 0, 0}, fg},
        {"inverse without background", State::None, {}, {}, true, false, fgBackground, kBackground},
        {"selected, unset", State::Selected, {}, {}, false, true, defaultForeground, kBackground},
        {"selected, colour", State::Selected, rgb, rgb, false, true, settingBackground, setting},
        {"selected, cell colours", State::Selected, cellFg, cellBg, false, true, fgBackground, bg},
        {"selected, cell colours swapped", State::Selected, cellBg, cellFg, false, true, bgBackground, fg},
        {"selected inverse, cell colours", State::Selected, cellFg, cellBg, true, true, bgBackground, fg},
        {"selected, cell background absent", State::Selected, cellBg, cellBg, false, false, defaultBackground,
         kBackground},
        {"search match, colour", State::Match, rgb, rgb, false, true, settingBackground, setting},
        {"search match inverse, cell colours", State::Match, cellBg, cellFg, true, true, fgBackground, bg},
        {"selected search match, colour", State::SelectedMatch, rgb, cellFg, false, true, settingBackground, fg},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Homes the cursor and clears the screen, so each case writes its "X" into the same cell.
        feed("\x1b[H\x1b[2J");
        // The decimal values 17;34;51 and 68;85;102 are the hex fg (11 22 33) and bg (44 55 66)
        // defined above.
        feed(fmt::format("\x1b[38;2;17;34;51m{}{}X\x1b[m", c.withBackground ? "\x1b[48;2;68;85;102m" : "",
                         c.inverse ? "\x1b[7m" : ""));
        update();
        // Every setting is reset before each case, so a case's colours cannot carry over into the
        // next. The selection settings are optionals; the search settings are assigned
        // default-constructed values.
        config.selection_background = config.selection_foreground = std::nullopt;
        config.search_background = config.search_foreground = {};
        config.search_selected_background = config.search_selected_foreground = {};
        switch (c.state) {
        case State::None: break;
        case State::Selected:
            config.selection_background = c.backgroundSetting;
            config.selection_foreground = c.textSetting;
            state.rows[0].selection = SelectionSpan{0, 0};
            break;
        case State::Match:
            // This dereferences both optionals, so every Match and SelectedMatch case must set
            // both settings.
            config.search_background = *c.backgroundSetting;
            config.search_foreground = *c.textSetting;
            // The span from 0 to 3 includes cell 0, where the "X" is.
            state.rows[0].highlights = {{0, 3, RowHighlight::Tag::SearchMatch}};
            break;
        case State::SelectedMatch:
            config.search_selected_background = *c.backgroundSetting;
            config.search_selected_foreground = *c.textSetting;
            // Cell 0 carries both tags, and the expected colours come from the search_selected
            // settings.
            state.rows[0].highlights = {{0, 0, RowHighlight::Tag::SelectedSearchMatch},
                                        {0, 0, RowHighlight::Tag::SearchMatch}};
            break;
        }
        // Marking the row dirty makes the rebuild redraw it with the new selection, highlights and
        // config, which update alone does not change.
        state.rows[0].dirty = true;
        rebuildCells();
        EXPECT_EQ(background(0, 0), c.background);
        ASSERT_EQ(glyphsAt(0, 0).size(), 1u);
        EXPECT_EQ(glyphsAt(0, 0)[0].color, (std::array<std::uint8_t, 4>{c.text.r, c.text.g, c.text.b, 255}));
        // The selection and highlights are cleared so the next case starts from a plain row.
        state.rows[0].selection.reset();
        state.rows[0].highlights.clear();
    }
}

TEST_F(CellRebuildTest, BackgroundAlphaFullBlockInvisibleAndFaint) {
    config.background_opacity = 0.5;
    config.background_opacity_cells = true;
    config.faint_opacity = 100;
    // x 0 explicit background, 1 inverse, 2 selected, 3 none, 4 full block, 5 invisible, 6 faint.
    feed("\x1b[41mA\x1b[m\x1b[7mB\x1b[mC\x1b[31mD\u2588\x1b[m\x1b[8;44mE\x1b[m\x1b[2mF\x1b[m");
    // From x 0 the cells are: explicit red background, inverse, plain (selected below), red text,
    // full block, invisible on blue, and faint.
    update();
    state.rows[0].selection = SelectionSpan{2, 2};
    rebuildCells();
    // An opacity of 0.5 gives an alpha of 127 (0.5 × 255 = 127.5, kept as 127). It applies only to
    // a cell with an explicit background; the inverse and selected cells stay at 255.
    EXPECT_EQ(background(0, 0)[3], 127) << "explicit background with background-opacity-cells";
    EXPECT_EQ(background(1, 0)[3], 255) << "inverse";
    EXPECT_EQ(background(2, 0)[3], 255) << "selected";
    EXPECT_EQ(background(3, 0)[3], 0) << "no background";
    const Rgb red = state.palette[1];
    // The full block cell takes its red foreground as its background colour but keeps alpha 0,
    // like a cell with no background.
    EXPECT_EQ(background(4, 0), (Color{red.r, red.g, red.b, 0})) << "full block takes its foreground";

    const Rgb blue = state.palette[4];
    EXPECT_EQ(background(5, 0), (Color{blue.r, blue.g, blue.b, 127})) << "invisible still has its background";
    EXPECT_TRUE(glyphsAt(5, 0).empty());

    // A faint glyph is drawn with faint_opacity, 100 here, as its alpha, while the plain glyph at
    // x 0 keeps 255.
    ASSERT_EQ(glyphsAt(6, 0).size(), 1u);
    EXPECT_EQ(glyphsAt(6, 0)[0].color[3], 100);
    EXPECT_EQ(glyphsAt(0, 0)[0].color[3], 255);
}

TEST_F(CellRebuildTest, DecorationsAndLinkUnderlines) {
    // x 0 plain, 1 single, 2 curly with a colour, 3 overline + strikethrough, 4 invisible underlined, 5 faint.
    feed("a\x1b[4mb\x1b[4:3;58;2;1;2;3mc\x1b[m\x1b[53;9md\x1b[m\x1b[4;8me\x1b[m\x1b[2;4mf\x1b[m");
    // "4:3" selects the curly underline and "58;2;1;2;3" gives it the colour 1 2 3. Cell 3 gets
    // both overline (53) and strikethrough (9).
    update();
    rebuildCells();
    EXPECT_TRUE(spritesAt(0, 0, kSpriteUnderline).empty());
    EXPECT_EQ(spritesAt(1, 0, kSpriteUnderline).size(), 1u);
    ASSERT_EQ(spritesAt(2, 0, kSpriteUnderlineCurly).size(), 1u);
    EXPECT_EQ(spritesAt(2, 0, kSpriteUnderlineCurly)[0].color, (std::array<std::uint8_t, 4>{1, 2, 3, 255}));
    EXPECT_EQ(spritesAt(3, 0, kSpriteOverline).size(), 1u);
    EXPECT_EQ(spritesAt(3, 0, kSpriteStrikethrough).size(), 1u);
    EXPECT_TRUE(spritesAt(4, 0, kSpriteUnderline).empty()) << "invisible: no decoration";
    ASSERT_EQ(spritesAt(5, 0, kSpriteUnderline).size(), 1u);
    EXPECT_EQ(spritesAt(5, 0, kSpriteUnderline)[0].color[3], config.faint_opacity);

    // Underline first, then the glyph, then the strikethrough: the drawing order of one cell.
    std::vector<std::array<std::uint32_t, 2>> order;
    for (const CellTextVertexIn& vertex : row(0)) {
        if (vertex.grid_pos == GridPos{3, 0}) order.push_back(vertex.glyph_pos);
    }
    // The records of a cell follow list order: the overline first, the "d" glyph in the middle,
    // and the strikethrough last.
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], spritePos(kSpriteOverline));
    EXPECT_EQ(order[2], spritePos(kSpriteStrikethrough));

    // Links: none becomes single, single becomes double, curly becomes single.
    for (std::uint16_t x : {0, 1, 2}) links.insert({x, 0});
    state.rows[0].dirty = true;
    rebuildCells();
    EXPECT_EQ(spritesAt(0, 0, kSpriteUnderline).size(), 1u);
    EXPECT_EQ(spritesAt(1, 0, kSpriteUnderlineDouble).size(), 1u);
    EXPECT_TRUE(spritesAt(1, 0, kSpriteUnderline).empty());
    EXPECT_EQ(spritesAt(2, 0, kSpriteUnderline).size(), 1u);
    EXPECT_TRUE(spritesAt(2, 0, kSpriteUnderlineCurly).empty());
}

TEST_F(CellRebuildTest, CursorShapesColoursAndOpacity) {
    // Writes "ab", then moves the cursor to row 1, column 2, which is cell (1, 0), on the "b".
    feed("ab\x1b[1;2H");
    struct Case {
        const char* name;
        CursorGlyphStyle style;
        bool focused;
        double opacity;
        std::optional<ColorOrCell> color;
        std::size_t list;  // 0 beneath the text, 1 over it
        std::array<std::uint8_t, 4> expected;
    };
    const Rgb own{9, 8, 7};
    // A focused block cursor with opacity 0.5 is expected to reach alpha 128, while the cell
    // background test above gets 127 from the same opacity. An unfocused block ignores the
    // opacity. The hollow cursor set to CellBackground takes the black default of the cell under
    // it.
    const Case cases[] = {
        {"block, unfocused ignores opacity", CursorGlyphStyle::Block, false, 0.5, {}, 0, {0xC0, 0xC0, 0xC0, 255}},
        {"block, focused", CursorGlyphStyle::Block, true, 0.5, {}, 0, {0xC0, 0xC0, 0xC0, 128}},
        {"bar over the text", CursorGlyphStyle::Bar, false, 1.0, ColorOrCell{ColorOrCell::Kind::Color, own}, 1,
         {9, 8, 7, 255}},
        {"hollow, cell background", CursorGlyphStyle::HollowBlock, false, 1.0,
         ColorOrCell{ColorOrCell::Kind::CellBackground, {}}, 1, {0, 0, 0, 255}},
        {"underline", CursorGlyphStyle::Underline, true, 1.0, {}, 1, {0xC0, 0xC0, 0xC0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cursorStyle = c.style;
        rebuild.focused = c.focused;
        config.cursor_opacity = c.opacity;
        config.cursor_color = c.color;
        frame();
        const auto& lists = rebuild.builder.lists.text;
        const auto& list = c.list == 0 ? lists.front() : lists.back();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_TRUE((c.list == 0 ? lists.back() : lists.front()).empty());
        EXPECT_EQ(list[0].grid_pos, (GridPos{1, 0}));
        EXPECT_EQ(list[0].color, c.expected);
        // The cursor's sprite is kSpriteCursor plus the style number, so Bar (2) draws sprite
        // kSpriteCursor + 2.
        EXPECT_EQ(list[0].glyph_pos, spritePos(kSpriteCursor + static_cast<std::uint32_t>(c.style)));
        const bool block = c.style == CursorGlyphStyle::Block;
        // Only a block cursor is reported in the uniforms; the other styles leave 0xFFFF in both
        // coordinates.
        EXPECT_EQ(rebuild.uniforms.cursor_pos, (block ? GridPos{1, 0} : GridPos{0xFFFF, 0xFFFF}));
    }

    // The terminal's cursor colour wins over the setting.
    cursorStyle = CursorGlyphStyle::Bar;
    // The terminal's cursor override is set after the cases, so this frame's colour must come from
    // the terminal and not from config.cursor_color.
    terminal().colors.cursor.override = Rgb{0x10, 0x20, 0x30};
    frame();
    EXPECT_EQ(rebuild.builder.lists.text.back().at(0).color, (std::array<std::uint8_t, 4>{0x10, 0x20, 0x30, 255}));

    // No cursor to show: nothing drawn.
    hasCursor = false;
    // With hasCursor false, the over-text list stays empty even though the style is still Bar.
    frame();
    EXPECT_TRUE(rebuild.builder.lists.text.back().empty());
}

TEST_F(CellRebuildTest, BlockCursorOnTheRightHalfOfAWideCharacter) {
    // The cell colours are those of the cursor's own style (the pen), green here.
    config.cursor_text = ColorOrCell{ColorOrCell::Kind::CellForeground, {}};
    // "a" takes x 0 and the wide character takes x 1 and 2. The cursor moves to column 3, which is
    // x 2, the right half. SGR 32 then makes the pen green without printing anything.
    feed("a\u4e2d\x1b[1;3H\x1b[32m");
    frame();
    ASSERT_TRUE(state.cursorInViewport && state.cursorInViewport->wideLeft);
    const auto& list = rebuild.builder.lists.text.front();
    ASSERT_EQ(list.size(), 1u);
    // The cursor is drawn from the wide character's left half and marked wide, and its colour
    // comes from the green pen.
    EXPECT_EQ(list[0].grid_pos, (GridPos{1, 0}));
    EXPECT_EQ(rebuild.uniforms.cursor_pos, (GridPos{1, 0}));
    EXPECT_TRUE(rebuild.uniforms.cursor_wide);
    const Rgb green = state.palette[2];
    EXPECT_EQ(rebuild.uniforms.cursor_color, (std::array<std::uint8_t, 4>{green.r, green.g, green.b, 255}));
}

// Every grid carries the embedded symbols face, so the password cursor's lock is drawn over the text.
TEST_F(CellRebuildTest, LockCursorIsDrawnFromTheSymbolsFace) {
    // The lock cursor is placed in the over-text list at the cursor's cell (0, 0). The log capture
    // must stay empty because the symbols face has the lock.
    cursorStyle = CursorGlyphStyle::Lock;
    LogCapture capture;
    frame();
    EXPECT_TRUE(rebuild.builder.lists.text.front().empty());
    ASSERT_EQ(rebuild.builder.lists.text.back().size(), 1u);
    EXPECT_EQ(rebuild.builder.lists.text.back()[0].grid_pos, (GridPos{0, 0}));
    EXPECT_TRUE(capture.entries().empty());
}

// A grid whose faces lack the lock (here: the answer cached as "no face") draws no cursor, and says so once
// for the grid rather than on every frame of a password prompt.
TEST_F(CellRebuildTest, LockCursorWithoutAFaceDrawsNothingAndIsLoggedOnce) {
    // Storing nullopt under the lock's lookup key makes the grid report that no face has the code
    // point.
    grid->codepoints[font::CodepointKey{kLockCodepoint, font::FontStyle::regular, font::Presentation::text}] =
        std::nullopt;
    cursorStyle = CursorGlyphStyle::Lock;
    LogCapture capture;
    // Three frames of the same prompt must still produce only one warning.
    for (int frames = 0; frames < 3; ++frames) {
        frame();
        EXPECT_TRUE(rebuild.builder.lists.text.front().empty());
        EXPECT_TRUE(rebuild.builder.lists.text.back().empty());
    }
    EXPECT_EQ(capture.entries(), (std::vector<LogEntry>{{LogLevel::Warning, "generic_renderer",
                                                          "failed to find lock symbol for cursor codepoint=0xF023"}}));
}

TEST_F(CellRebuildTest, PreeditReplacesTheCursorAndKeepsItsTailInView) {
    struct Case {
        const char* name;
        std::uint16_t cursorX;
        std::vector<FrameInput::PreeditCodepoint> preedit;
        std::vector<std::uint16_t> glyphXs;
        std::vector<std::uint16_t> underlineXs;
    };
    // Builds n narrow 'k' code points.
    const auto narrow = [](std::size_t n) {
        return std::vector<FrameInput::PreeditCodepoint>(n, FrameInput::PreeditCodepoint{'k', false});
    };
    const FrameInput::PreeditCodepoint wide{0x4E2D, true};
    // The preedit keeps its tail: the 12 narrow code points from x 1 are cut to the 10 that fit,
    // at 0 to 9. Five wides plus two narrows need 12 columns, so the first wide is dropped and the
    // glyphs sit at 0, 2, 4, 6, 8 and 9. A wide code point at x 3 covers 3 and 4, so it is
    // underlined on both cells while its glyph is only at 3.
    const Case cases[] = {
        {"five at x 8", 8, narrow(5), {7, 8, 9}, {7, 8, 9}},
        {"two fit", 2, narrow(2), {2, 3}, {2, 3}},
        {"wide underlined twice", 3, {wide, {'k', false}}, {3, 5}, {3, 4, 5}},
        {"wider than the row from x 1", 1, narrow(12), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"wide cut at column 0", 0, {wide, wide, wide, wide, wide, {'k', false}, {'k', false}}, {0, 2, 4, 6, 8, 9},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    // The row's own text is red; the preedit is drawn in the default foreground.
    feed("\x1b[31m0123456789\x1b[m");
    const std::array<std::uint8_t, 4> preeditColor{kForeground.r, kForeground.g, kForeground.b, 255};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // CUP columns count from 1, so cursorX 8 is sent as 9.
        feed(fmt::format("\x1b[1;{}H", c.cursorX + 1));
        input.preedit = c.preedit;
        update();
        state.rows[0].dirty = true;
        rebuildCells();
        // While a preedit is shown, neither cursor list gets a record and cursor_pos holds 0xFFFF.
        EXPECT_TRUE(rebuild.builder.lists.text.front().empty());
        EXPECT_EQ(rebuild.uniforms.cursor_pos, (GridPos{0xFFFF, 0xFFFF}));
        std::vector<std::uint16_t> glyphXs;
        std::vector<std::uint16_t> underlineXs;
        std::vector<std::uint16_t> ownTextXs;
        for (std::uint16_t x = 0; x < 10; ++x) {
            for (const CellTextVertexIn& glyph : glyphsAt(x, 0)) {
                (glyph.color == preeditColor ? glyphXs : ownTextXs).push_back(x);
            }
            if (!spritesAt(x, 0, kSpriteUnderline).empty()) underlineXs.push_back(x);
        }
        EXPECT_EQ(glyphXs, c.glyphXs);
        EXPECT_EQ(underlineXs, c.underlineXs);
        // The cells under the preedit draw nothing of their own; the others keep their text.
        const std::uint16_t first = c.underlineXs.front();
        const std::uint16_t last = c.underlineXs.back();
        for (std::uint16_t x : ownTextXs) EXPECT_TRUE(x < first || x > last) << "x " << x;
        // The row's own red text shows only outside the preedit's columns: 10 minus the preedit
        // width.
        EXPECT_EQ(ownTextXs.size(), 10u - (last - first + 1u));
    }
    // The preedit is cleared so the fixture's input is empty again after the cases.
    input.preedit.reset();
}

TEST_F(CellRebuildTest, ShapingCacheHitNeverShapes) {
    int shaped = 0;
    // Counts each call that reaches the shaper, then forwards it unchanged.
    rebuild.shape = [&](font::SharedGrid& g, font::FontIndex index) {
        ++shaped;
        return shaper->shape(g, index);
    };
    // The second "same" is served from the shaping cache, so only "same" and "other" are shaped,
    // and both rows draw the same glyph at x 0.
    feed("same\r\nsame\r\nother");
    frame();
    EXPECT_EQ(shaped, 2) << "two distinct runs";
    ASSERT_EQ(glyphsAt(0, 1).size(), 1u);
    EXPECT_EQ(glyphsAt(0, 1)[0].glyph_pos, glyphsAt(0, 0)[0].glyph_pos);

    shaped = 0;
    // Writing "same" at row 4, column 1 (row index 3) finds the cached run, so nothing is shaped.
    feed("\x1b[4;1Hsame");
    frame();
    EXPECT_EQ(shaped, 0);
    EXPECT_EQ(glyphsAt(3, 3).size(), 1u);
}

// One row of cells all with a background, so that the padding may take its colour.
class PaddingExtendTest : public CellRebuildTest {
public:
    // A 4 × 1 grid, so a single erase-line fills every cell with the background.
    PaddingExtendTest() : CellRebuildTest(4, 1) {}
};

TEST_F(PaddingExtendTest, RowsDecideTheirEdgeAndBackgroundClearsIt) {
    constexpr std::uint8_t kAll = EXTEND_LEFT | EXTEND_RIGHT | EXTEND_UP | EXTEND_DOWN;
    struct Case {
        const char* name;
        std::uint8_t paddingColor;
        const char* bytes;
        std::uint8_t expected;
    };
    // In the "extend" cases a powerline arrow (U+E0B0) or a cell back on the default background
    // drops only EXTEND_UP. The "extend-always" case keeps every edge whatever the row holds, and
    // the "background" case clears them all.
    const Case cases[] = {
        {"extend, coloured row", 1, "\x1b[48;2;0;0;200m\x1b[K", kAll},
        {"extend, powerline arrow", 1, "\x1b[48;2;0;0;200m\x1b[K\ue0b0", kAll & ~EXTEND_UP},
        {"extend, default background cell", 1, "\x1b[48;2;0;0;200m\x1b[K\x1b[49mx", kAll & ~EXTEND_UP},
        {"extend-always ignores the rows", 2, "\x1b[48;2;0;0;200m\x1b[K\ue0b0", kAll},
        {"back to background clears every edge", 0, "\x1b[48;2;0;0;200m\x1b[K", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config.padding_color = c.paddingColor;
        feed("\x1b[H\x1b[m\x1b[2J");
        feed(c.bytes);
        update();
        // The whole grid is marked dirty so each case's padding is decided by a full rebuild, not
        // by the rows the last case left dirty.
        state.dirty = RenderState::Dirty::Full;
        rebuildCells();
        EXPECT_EQ(rebuild.uniforms.padding_extend, c.expected);
    }
}

}  // namespace
}  // namespace vessa
