/*
 * Checks the renderer's frame update against a live terminal. Each test feeds escape sequences and
 * text through a reply session, calls updateFrame with a shared state that points at that terminal
 * and at a mutex, then inspects the renderer's public lists, counters and flags. The fixture
 * builds a 10 x 4 terminal whose pixel size matches a renderer with 10 x 20 pixel cells, so grid
 * and renderer describe one viewport. Text lists are indexed one past the row, which textRow
 * hides. Tests may plant vertices or set counters directly to steer the next update, and each step
 * builds on the state the previous one left.
 */
#include "renderer/renderer.h"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "font/grid/grid_test_support.h"
#include "screen/page_list.h"
#include "screen/screen.h"
#include "stream/terminal_stream_test_support.h"
#include "terminal/terminal_state.h"

namespace vessa {
namespace {

// With these constants the renderer's screen is 10 x 10 = 100 pixels wide and 4 x 20 = 80 pixels
// high.
constexpr std::uint16_t kUpdateCols = 10;
constexpr std::uint16_t kUpdateRows = 4;
constexpr std::uint32_t kUpdateCellWidth = 10;
constexpr std::uint32_t kUpdateCellHeight = 20;

// A terminal fed through the stream, shared as a surface shares it, and a renderer over a real grid.
class RendererUpdateTest : public ::testing::Test {
public:
    // The terminal's pixel size comes from the same constants as the renderer's size below, so
    // both sides agree on 100 x 80 without any rescaling.
    RendererUpdateTest() : session_(kUpdateCols, kUpdateRows, false) {
        terminal().widthPx = kUpdateCols * kUpdateCellWidth;
        terminal().heightPx = kUpdateRows * kUpdateCellHeight;
        // The shared state only points at the fixture's mutex and terminal. updateFrame locks that
        // mutex, and mutexIsFree probes it afterwards.
        shared.mutex = &mutex_;
        shared.terminal = &terminal();
        Renderer::Options options;
        options.grid = grid.get();
        options.size = RendererSize{kUpdateCols * kUpdateCellWidth, kUpdateRows * kUpdateCellHeight,
                                    kUpdateCellWidth, kUpdateCellHeight, 0, 0, 0, 0};
        // When creation fails, the failure is recorded and renderer stays null.
        auto made = Renderer::create(std::move(options));
        EXPECT_TRUE(made.has_value());
        if (made) renderer = std::move(*made);
    }

    TerminalState& terminal() { return session_.terminal(); }
    void feed(std::string_view bytes) { session_.feed(bytes); }
    // An ASSERT inside a helper ends only this helper, not the calling test. blinkVisible is
    // passed as the cursor's blink phase.
    void update(bool blinkVisible = true) { ASSERT_TRUE(renderer->updateFrame(shared, blinkVisible).has_value()); }

    // The mutex is free for another thread (this one may not probe a mutex it might hold).
    bool mutexIsFree() {
        bool free = false;
        std::thread probe([&] {
            free = mutex_.try_lock();
            if (free) mutex_.unlock();
        });
        probe.join();
        return free;
    }
    // Row y's text vertices sit at index y + 1 of the text lists. The cursor test reads the first
    // and last lists as the cursor layers, so neither end is a row.
    const std::vector<CellTextVertexIn>& textRow(std::uint16_t y) const {
        return renderer->cells.builder.lists.text.at(y + 1u);
    }

    font::testing_support::TestGrid grid;
    RendererSharedState shared;
    std::unique_ptr<Renderer> renderer;

private:
    std::mutex mutex_;
    test_support::ReplySession session_;
};

// Every path an update can take must leave the terminal mutex unlocked, raise rendererUnlocks by
// exactly one, leave no lock waiter counted, and count one frame end and one update. The paths
// covered are plain output, entering synchronized output, staying in it, leaving it, and a frame
// with a preedit.
TEST_F(RendererUpdateTest, EveryExitReleasesTheMutexAndEndsTheFrame) {
    struct Case {
        const char* name;
        std::string bytes;
        bool preedit;
    };
    const Case cases[] = {
        {"plain output", "hello", false},
        {"synchronized output", "\x1b[?2026hmore", false},
        {"still synchronized", "", false},
        {"synchronized output ends", "\x1b[?2026l", false},
        {"with a preedit", "x", true},
    };
    // Counts the updates so far. The fixture made none before this loop, so frameEnds and
    // updateCount should both equal this number.
    std::uint64_t frames = 0;
    for (const Case& c : cases) {
        feed(c.bytes);
        if (c.preedit) shared.preedit = std::vector<FrameInput::PreeditCodepoint>{{'a', false}, {0x4E2D, true}};
        // Read before the update so the check is relative, since the counter keeps growing across
        // cases.
        const std::uint32_t unlocks = shared.rendererUnlocks.load();
        update();
        ++frames;
        EXPECT_TRUE(mutexIsFree()) << c.name;
        EXPECT_EQ(shared.rendererUnlocks.load(), unlocks + 1) << c.name;
        EXPECT_EQ(shared.rendererLockWaiters.load(), 0u) << c.name;
        EXPECT_EQ(renderer->frameEnds, frames) << c.name;
        EXPECT_EQ(renderer->updateCount, frames) << c.name;
    }
}

// While synchronized output (private mode 2026) is set, the update keeps the previous frame: "cd"
// is written to the terminal, but row 0 still shows only the two glyphs of "ab". Once the mode is
// reset, row 0 shows all four glyphs.
TEST_F(RendererUpdateTest, SynchronizedOutputKeepsThePreviousFrame) {
    feed("ab");
    update();
    // Taken as a copy, because later updates rewrite the lists in place.
    const std::vector<CellTextVertexIn> before = textRow(0);
    ASSERT_EQ(before.size(), 2u);

    feed("\x1b[?2026hcd");
    update();
    ASSERT_EQ(textRow(0).size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(textRow(0)[i].grid_pos, before[i].grid_pos);
        EXPECT_EQ(textRow(0)[i].glyph_pos, before[i].glyph_pos);
    }
    // Column 2 would hold 'c' if the terminal had been copied into the render state during
    // synchronized output. A zero codepoint shows that it was not.
    EXPECT_EQ(renderer->state.rows[0].cells[2].codepoint(), 0u) << "the render state was not copied";

    feed("\x1b[?2026l");
    update();
    // Four glyphs: a, b, c and d.
    EXPECT_EQ(textRow(0).size(), 4u);
}

// Case {5, planted, 6} is an incremental update that keeps the plant and counts on. At
// kStateRecreateUpdates - 1 the update is still incremental and the count reaches the threshold.
// At the threshold or above it, the state is rebuilt, the plant disappears and the count restarts
// at 1.
TEST_F(RendererUpdateTest, RenderStateStartsAfreshAfterManyUpdates) {
    // A glyph planted in row 3's list survives updates that leave the row clean, and goes with a full rebuild.
    struct Case {
        std::uint64_t countBefore;
        bool planted;
        std::uint64_t countAfter;
    };
    const Case cases[] = {
        {5, true, 6},
        {Renderer::kStateRecreateUpdates - 1, true, Renderer::kStateRecreateUpdates},
        {Renderer::kStateRecreateUpdates, false, 1},
        {Renderer::kStateRecreateUpdates + 7, false, 1},
    };
    // "abc" gives row 0 three glyphs, checked after every case, so a rebuild must redraw the same
    // content.
    feed("abc");
    update();
    for (const Case& c : cases) {
        CellTextVertexIn planted;
        // Column 9 of row 3 is a cell that "abc" leaves empty, so only the plant can put a vertex
        // there. Row 3's list is index 4 because lists are offset by one.
        planted.grid_pos = {9, 3};
        renderer->cells.builder.lists.text[4].push_back(planted);
        renderer->updateCount = c.countBefore;
        update();
        const auto& row = textRow(3);
        const bool found = !row.empty() && row.back().grid_pos == planted.grid_pos;
        EXPECT_EQ(found, c.planted) << c.countBefore;
        EXPECT_EQ(renderer->updateCount, c.countAfter) << c.countBefore;
        EXPECT_EQ(renderer->state.dirty, RenderState::Dirty::None) << c.countBefore;
        EXPECT_EQ(textRow(0).size(), 3u) << c.countBefore;
        // Clearing the list makes each case start empty, so a plant left over from the previous
        // case cannot be found by the next one.
        renderer->cells.builder.lists.text[4].clear();
    }
}

// The update sets kSearchViewportDirty when the frame shows something new. The test clears the
// flag itself before each update, so only that update's effect is observed, and an unchanged frame
// must leave the flag clear.
TEST_F(RendererUpdateTest, ChangesAskTheSearchThreadToRefresh) {
    auto& flags = terminal().flags;
    feed("abc");
    flags.set(TerminalFlags::kSearchViewportDirty, false);
    update();
    EXPECT_TRUE(flags.has(TerminalFlags::kSearchViewportDirty)) << "first frame";

    flags.set(TerminalFlags::kSearchViewportDirty, false);
    update();
    EXPECT_FALSE(flags.has(TerminalFlags::kSearchViewportDirty)) << "nothing changed";

    feed("d");
    update();
    EXPECT_TRUE(flags.has(TerminalFlags::kSearchViewportDirty)) << "output";
}

// With 4 rows and nothing scrolled, the first report is {4, 0, 4}. Five CR LFs from row 0 would
// move the cursor to row 5, two past the last row (row 3), so two lines go to scrollback: 6 in
// total, offset 2.
TEST_F(RendererUpdateTest, ScrollbarChangesAreFlagged) {
    update();
    EXPECT_TRUE(renderer->scrollbarChanged) << "the first report";
    EXPECT_EQ(renderer->lastScrollbar, (Scrollbar{kUpdateRows, 0, kUpdateRows}));
    // The renderer only sets this flag, so the test clears it to see whether later updates set it
    // again.
    renderer->scrollbarChanged = false;

    feed("x");
    update();
    // "x" stays on row 0, so nothing scrolls and the scrollbar is unchanged.
    EXPECT_FALSE(renderer->scrollbarChanged) << "output that scrolls nothing";

    feed("\r\n\r\n\r\n\r\n\r\n");
    update();
    EXPECT_TRUE(renderer->scrollbarChanged);
    EXPECT_EQ(renderer->lastScrollbar, (Scrollbar{kUpdateRows + 2, 2, kUpdateRows}));
}

// Runs twice on one terminal, first with scroll_to_bottom_on_output set and then unset. Each pass
// adds scrollback and scrolls to the top. It then checks whether new output brings the offset back
// to the bottom (total - 4) or leaves it at 0.
TEST_F(RendererUpdateTest, OutputScrollsToTheBottomWhenConfigured) {
    for (const bool scrollOnOutput : {true, false}) {
        renderer->config.scroll_to_bottom_on_output = scrollOnOutput;
        // Six CR LFs push lines into scrollback so that the top and bottom offsets differ, which
        // the ASSERT_GT confirms.
        feed("\r\n\r\n\r\n\r\n\r\n\r\n");
        update();
        const std::uint64_t bottom = renderer->lastScrollbar.total - kUpdateRows;
        ASSERT_GT(bottom, 0u);

        terminal().screen().scrollViewport(ScreenScroll{ScreenScroll::Tag::ToTop, 0});
        update();
        EXPECT_EQ(renderer->lastScrollbar.offset, 0u) << "no output since: the viewport stays " << scrollOnOutput;

        feed("more\r\n");
        update();
        const std::uint64_t expected = scrollOnOutput ? renderer->lastScrollbar.total - kUpdateRows : 0;
        EXPECT_EQ(renderer->lastScrollbar.offset, expected) << scrollOnOutput;
        // Returns the viewport to the active area so the next pass starts from the bottom.
        terminal().screen().scrollViewport(ScreenScroll{ScreenScroll::Tag::ToActive, 0});
    }
}

// The clear colour's alpha is the opacity applied to 255: 0.5 rounds to 128. Shader globals are
// filled only once hasCustomShaders is set, so until then iBackgroundColor stays zero.
TEST_F(RendererUpdateTest, ClearColourAndShaderGlobals) {
    renderer->config.background_opacity = 0.5;
    terminal().colors.background.defaultValue = Rgb{0x10, 0x20, 0x30};
    terminal().colors.foreground.defaultValue = Rgb{0xF0, 0xF0, 0xF0};
    terminal().colors.palette[1] = Rgb{0xFF, 0x00, 0x80};
    // Without kPaletteDirty, the update would not pick up the new palette entry.
    terminal().flags.set(TerminalFlags::kPaletteDirty, true);
    update();
    EXPECT_EQ(renderer->cells.uniforms.bg_color, (std::array<std::uint8_t, 4>{0x10, 0x20, 0x30, 128}));
    EXPECT_EQ(renderer->globals.iBackgroundColor, GlobalsVec4{}) << "no custom shaders: globals untouched";

    renderer->hasCustomShaders = true;
    renderer->config.cursor_text = ColorOrCell{ColorOrCell::Kind::Color, Rgb{255, 0, 0}};
    renderer->config.selection_background = ColorOrCell{ColorOrCell::Kind::CellForeground, {}};
    struct Case {
        const char* bytes;
        std::int32_t current;
        std::int32_t previous;
        std::int32_t visible;
    };
    // Per the expectations, the globals report block as 0, bar as 2 and underline as 3.
    // iPreviousCursorStyle holds the last style that differed. Hiding the cursor (mode 25 reset)
    // keeps the style at 3 and sets visible to 0. Each case also prints a letter, so the frame has
    // output.
    const Case cases[] = {
        {"\x1b[6 qa", 2, 0, 1},   // bar after the default block
        {"\x1b[4 qb", 3, 2, 1},   // underline
        {"\x1b[?25lc", 3, 3, 0},  // hidden
    };
    for (const Case& c : cases) {
        feed(c.bytes);
        update();
        EXPECT_EQ(renderer->globals.iCurrentCursorStyle, c.current) << c.bytes;
        EXPECT_EQ(renderer->globals.iPreviousCursorStyle, c.previous) << c.bytes;
        EXPECT_EQ(renderer->globals.iCursorVisible, c.visible) << c.bytes;
    }
    const auto& g = renderer->globals;
    // Palette entry 1 is {0xFF, 0x00, 0x80}, which becomes {1, 0, 128/255, 1}.
    EXPECT_EQ(g.iPalette[1], (GlobalsVec4{1.0f, 0.0f, 128 / 255.0f, 1.0f}));
    // The background global carries alpha 1.0, even though the clear colour's alpha is 128.
    EXPECT_EQ(g.iBackgroundColor, (GlobalsVec4{0x10 / 255.0f, 0x20 / 255.0f, 0x30 / 255.0f, 1.0f}));
    EXPECT_EQ(g.iCursorText, (GlobalsVec4{1.0f, 0.0f, 0.0f, 1.0f}));
    // A selection background that follows the cell foreground has no fixed colour, so the global
    // stays zero.
    EXPECT_EQ(g.iSelectionBackgroundColor, (std::array<float, 3>{})) << "a cell colour has no value of its own";

    // Globals follow only frames that changed something.
    feed("\x1b[2 q");
    // After the switch to a steady block with no text, the globals still report 3. Once "d" is
    // printed, the next frame reports block (0) and keeps underline (3) as the previous style.
    update();
    EXPECT_EQ(g.iCurrentCursorStyle, 3);
    feed("d");
    update();
    EXPECT_EQ(g.iCurrentCursorStyle, 0);
    EXPECT_EQ(g.iPreviousCursorStyle, 3);
}

// The overlay exists only while shared.inspectorFeatures names a feature. It is then a
// 100-pixel-wide surface, uploaded as one pending image under the overlay key and placed once over
// the whole 100 x 80 area. A later update redraws that same placement. An empty feature list drops
// the overlay and marks its image unload_pending.
TEST_F(RendererUpdateTest, OverlayFollowsTheInspectorFeatures) {
    const ImageKey key{0, kImageKindOverlay};
    // The OSC 8 hyperlink around "link" gives the hyperlinks feature something to draw.
    feed("\x1b]8;;http://a\x1b\\link\x1b]8;;\x1b\\");
    shared.inspectorFeatures = std::vector<std::uint8_t>{static_cast<std::uint8_t>(OverlayFeature::Hyperlinks)};
    update();
    ASSERT_TRUE(renderer->overlay.has_value());
    EXPECT_EQ(renderer->overlay->surface.width, static_cast<std::int32_t>(kUpdateCols * kUpdateCellWidth));
    ASSERT_NE(renderer->images.lookup(key), nullptr);
    EXPECT_EQ(renderer->images.lookup(key)->state(), Image::State::pending);
    ASSERT_EQ(renderer->images.overlay_placements.size(), 1u);
    const ImagePlacement& placement = renderer->images.overlay_placements[0];
    EXPECT_EQ(placement.width, kUpdateCols * kUpdateCellWidth);
    EXPECT_EQ(placement.height, kUpdateRows * kUpdateCellHeight);
    EXPECT_EQ(placement.source_height, placement.height);

    update();
    EXPECT_EQ(renderer->images.overlay_placements.size(), 1u) << "redrawn, not added again";

    shared.inspectorFeatures = std::vector<std::uint8_t>{};
    update();
    EXPECT_FALSE(renderer->overlay.has_value());
    ASSERT_NE(renderer->images.lookup(key), nullptr);
    EXPECT_EQ(renderer->images.lookup(key)->state(), Image::State::unload_pending);

    // An area that cannot hold a surface skips the overlay for the frame.
    shared.inspectorFeatures = std::vector<std::uint8_t>{static_cast<std::uint8_t>(OverlayFeature::Hyperlinks)};
    // Left padding equal to the screen width leaves zero width for the surface.
    renderer->size.padding_left = renderer->size.screen_width;
    update();
    EXPECT_FALSE(renderer->overlay.has_value());
}

// Placements are rebuilt from the terminal's image storage only while its dirty flag is set, and
// the update clears that flag. The first command transmits and displays image 1. The a=p command
// adds a second placement of image 1, which dirties the storage again, so the list comes back with
// two entries, including the one cleared by hand.
TEST_F(RendererUpdateTest, ImagesArePreparedWhenTheStorageChanged) {
    ImageStorage& storage = terminal().screen().images;
    update();
    EXPECT_FALSE(renderer->animationEpoch().has_value()) << "no image yet";
    // A 1 x 1 RGBA image shown at the cursor.
    feed("\x1b_Ga=T,f=32,s=1,v=1,i=1,q=2;wMDAwA==\x1b\\");
    ASSERT_TRUE(storage.dirty);
    update();
    EXPECT_FALSE(storage.dirty);
    ASSERT_EQ(renderer->images.kitty_placements.size(), 1u);
    EXPECT_NE(renderer->images.lookup(ImageKey{1, kImageKindKitty}), nullptr);
    EXPECT_TRUE(renderer->animationEpoch().has_value()) << "set once the storage holds images";
    EXPECT_FALSE(renderer->nextAnimationDeadline().has_value()) << "a still image never wakes the renderer";

    // Lists rebuilt only from a changed storage.
    renderer->images.kitty_placements.clear();
    update();
    EXPECT_TRUE(renderer->images.kitty_placements.empty());
    feed("\x1b_Ga=p,i=1,p=2,q=2\x1b\\");
    update();
    EXPECT_EQ(renderer->images.kitty_placements.size(), 2u);
}

// Focused with the blink phase on, the cursor is drawn. Focused with the phase off, it is not.
// Unfocused, it is drawn whatever the phase, since blinking applies only with focus.
TEST_F(RendererUpdateTest, CursorFollowsFocusAndBlink) {
    // A block cursor goes to the list under the text, other shapes (the hollow block) to the one over it.
    struct Case {
        const char* name;
        bool focused;
        bool blinkVisible;
        bool drawn;
    };
    const Case cases[] = {
        {"focused, blink on", true, true, true},
        {"focused, blink off", true, false, false},
        {"unfocused, blink off", false, false, true},
    };
    // Selects a blinking block cursor (DECSCUSR 1).
    feed("\x1b[1 q");  // blinking block
    for (const Case& c : cases) {
        renderer->focused = c.focused;
        update(c.blinkVisible);
        const auto& lists = renderer->cells.builder.lists.text;
        // The first and last text lists hold the cursor under and over the text. No other content
        // reaches them in this test.
        EXPECT_EQ(!lists.front().empty() || !lists.back().empty(), c.drawn) << c.name;
        EXPECT_EQ(renderer->cells.focused, c.focused) << c.name;
    }
}

// Text is "ab" (linked, columns 0 and 1), a space, then "cd" (columns 3 and 4). Super alone (8)
// over column 1 underlines the link, which adds vertices to row 0. Adding shift (9), or hovering
// over column 4, adds nothing. The first case has no mouse and sets the plain count that every
// later case is compared against.
TEST_F(RendererUpdateTest, HoverWithSuperUnderlinesTheSharedMouseLink) {
    feed("\x1b]8;;http://a\x1b\\ab\x1b]8;;\x1b\\ cd");
    struct Case {
        const char* name;
        std::optional<FrameInput::Mouse> mouse;
        bool underlined;
    };
    const Case cases[] = {
        {"no mouse", std::nullopt, false},
        {"super over the link", FrameInput::Mouse{Point{PointTag::Viewport, 1, 0}, 8}, true},
        {"super with shift", FrameInput::Mouse{Point{PointTag::Viewport, 1, 0}, 9}, false},
        {"super over plain text", FrameInput::Mouse{Point{PointTag::Viewport, 4, 0}, 8}, false},
    };
    std::optional<std::size_t> plain;
    for (const Case& c : cases) {
        shared.mouse = c.mouse;
        // kFullRedraw rebuilds every row, so this test does not depend on hover alone dirtying the
        // row; the next test covers that.
        terminal().flags.set(TerminalFlags::kFullRedraw, true);
        update();
        const std::size_t count = textRow(0).size();
        if (!plain) plain = count;
        EXPECT_EQ(count > *plain, c.underlined) << c.name;
    }
}

// The mouse moving onto a link and off it again changes nothing in the terminal: the underline must still
// come and go with it, on a row that is otherwise clean.
TEST_F(RendererUpdateTest, HoverAloneRebuildsTheLinkRow) {
    feed("\x1b]8;;http://a\x1b\\ab\x1b]8;;\x1b\\ cd");
    update();
    const std::size_t plain = textRow(0).size();
    const std::optional<FrameInput::Mouse> steps[] = {
        FrameInput::Mouse{Point{PointTag::Viewport, 1, 0}, 8},
        FrameInput::Mouse{Point{PointTag::Viewport, 4, 0}, 8},
        FrameInput::Mouse{Point{PointTag::Viewport, 0, 0}, 8},
        std::nullopt,
    };
    // Over column 1 and column 0 the link is underlined. Over column 4, or with no mouse, it is
    // not.
    const bool underlined[] = {true, false, true, false};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        shared.mouse = steps[i];
        update();
        EXPECT_EQ(textRow(0).size() > plain, underlined[i]) << "step " << i;
    }
}

// deinit releases the overlay and every image. The second call then runs on a renderer whose
// resources are already released.
TEST_F(RendererUpdateTest, DeinitTwiceIsSafe) {
    shared.inspectorFeatures = std::vector<std::uint8_t>{static_cast<std::uint8_t>(OverlayFeature::Hyperlinks)};
    feed("\x1b_Ga=T,f=32,s=1,v=1,i=1,q=2;wMDAwA==\x1b\\");
    update();
    renderer->deinit();
    EXPECT_FALSE(renderer->overlay.has_value());
    EXPECT_TRUE(renderer->images.images.empty());
    renderer->deinit();
}

}  // namespace
}  // namespace vessa
