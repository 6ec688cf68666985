/*
 * Exercises Surface behaviour on a ThreadlessSurface, whose host, renderer and I/O mailbox record
 * everything instead of acting on it. Each test drives one entry point (resize, content scale,
 * font size, initial size, quit confirmation, key sequences and tables, focus-free config reload)
 * and checks three things: the queued I/O message kinds, the host action tags in order, and the
 * renderer counters. The reload fixture first loads a font and drains those effects, so its tests
 * see only what `updateConfig` caused.
 */
#include "surface/surface.h"

#include <gtest/gtest.h>

#include "os/log_capture.h"
#include "surface/surface_test_support.h"
#include "terminal/terminal_state.h"

namespace vessa {
namespace {

using test_support::ThreadlessSurface;
using Tag = RuntimeActionTag;

// True if any captured log message contains `text` as a substring, at any level.
bool logged(const LogCapture& log, std::string_view text) {
    for (const LogEntry& entry : log.entries()) {
        if (entry.message.find(text) != std::string::npos) return true;
    }
    return false;
}

// Sets the cell size directly without loading a font, so the size arithmetic works on known 10 ×
// 20 cells.
void giveCells(Surface& surface, std::uint32_t width, std::uint32_t height) {
    surface.size.cellWidth = width;
    surface.size.cellHeight = height;
}

// A host size equal to the starting 800 × 600 queues nothing. A new size queues exactly one Resize
// carrying the new screen size. Repeating it queues nothing.
TEST(SurfaceSetSize, OnlyANewHostSizeThatDiffersFromTheScreenResizes) {
    ThreadlessSurface f;
    giveCells(f.surface, 10, 20);
    // 800 × 600 is where the host size starts.
    f.surface.setSize(800, 600);
    EXPECT_TRUE(f.ioMessages().empty());

    // 1000 × 815 differs from the 800 × 600 start, so this call must resize.
    f.surface.setSize(1000, 815);
    auto messages = f.ioMessages();
    ASSERT_EQ(messages.size(), 1u);
    const auto& resized = std::get<io_message::Resize>(messages[0]).size;
    EXPECT_EQ(resized.screenWidth, 1000u);
    EXPECT_EQ(resized.screenHeight, 815u);

    f.surface.setSize(1000, 815);
    EXPECT_TRUE(f.ioMessages().empty());

    // The screen already has this size (as after creation): recorded, not resized.
    f.surface.size.screenWidth = 640;
    f.surface.size.screenHeight = 480;
    f.surface.setSize(640, 480);
    EXPECT_TRUE(f.ioMessages().empty());
    EXPECT_EQ(f.surface.lastWidth, 640u);
}

// Balancing runs inside `resize` with the same numbers as the pure test: 98 × 39 cells in 1000 ×
// 815 gives {15, 19, 10, 10}, followed by a single Resize.
TEST(SurfaceResize, BalancesPaddingWhenConfigured) {
    ThreadlessSurface f([](Config& config) {
        config.window_padding_x = {10, 10};
        config.window_padding_y = {10, 10};
        config.window_padding_balance = config::WindowPaddingBalance::true_;
    });
    giveCells(f.surface, 10, 20);
    f.surface.resize(1000, 815);
    EXPECT_EQ(padding(f.surface.size), (Padding{15, 19, 10, 10}));
    ASSERT_EQ(f.ioKinds(), std::vector<IoMessageKind>{IoMessageKind::resize});
}

// 30 − 4 = 26 px gives 2 columns and warns. Without padding, 30 px gives 3 columns and no warning.
// 30 × 30 with padding gives 2 columns and 1 row, so the warning appears twice. 100 × 100 gives 9
// × 4 and no warning. In every case the resize is still queued.
TEST(SurfaceResize, WarnsAboutGridsThatPaddingSqueezes) {
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        Padding padding;
        std::size_t warnings;
    };
    const Case cases[] = {
        {30, 100, {0, 0, 2, 2}, 1},   // two columns with side padding
        {30, 100, {0, 0, 0, 0}, 0},   // as small, but no padding to blame
        {30, 30, {2, 2, 2, 2}, 2},    // both too small: the line twice
        {100, 100, {2, 2, 2, 2}, 0},
    };
    for (const Case& c : cases) {
        ThreadlessSurface f;
        giveCells(f.surface, 10, 20);
        setPadding(f.surface.size, c.padding);
        // A fresh capture per case, so warnings from earlier cases are not counted.
        LogCapture log;
        f.surface.resize(c.width, c.height);
        std::size_t warnings = 0;
        for (const LogEntry& entry : log.entries()) {
            if (entry.level == LogLevel::Warning && entry.message.starts_with("WARNING: very small terminal grid")) {
                ++warnings;
            }
        }
        EXPECT_EQ(warnings, c.warnings) << ::testing::Message() << c.width << "x" << c.height;
        // Applied anyway.
        EXPECT_EQ(f.ioKinds().size(), 1u);
    }
}

// The font starts at 13 pt and 72 DPI. NaN and 0.5 both clamp to 1, so the DPI stays 72 and
// nothing reloads. Scale 2 gives 144 DPI, one grid change, the cell width of the new grid metrics,
// and two Resizes. The default 2-point padding becomes 4 px.
TEST(SurfaceContentScale, SameDpiChangesNothingNewDpiReloadsTheFont) {
    ThreadlessSurface f;
    f.surface.fontSize = {13.0f, 72, 72};
    f.surface.setContentScale(std::nan(""), 0.5);
    EXPECT_EQ(f.surface.contentScaleX, 1.0f);
    EXPECT_EQ(f.surface.contentScaleY, 1.0f);
    EXPECT_EQ(f.renderer.gridChanges, 0);
    EXPECT_TRUE(f.ioMessages().empty());

    f.surface.setContentScale(2.0, 2.0);
    EXPECT_EQ(f.surface.fontSize, (font::DesiredSize{13.0f, 144, 144}));
    EXPECT_EQ(f.renderer.gridChanges, 1);
    ASSERT_NE(f.surface.fontGrid.grid, nullptr);
    EXPECT_EQ(f.surface.size.cellWidth, f.surface.fontGrid.grid->metrics.cell_width);
    // The font change's resize, then the scale change's own.
    EXPECT_EQ(f.ioKinds(), (std::vector<IoMessageKind>{IoMessageKind::resize, IoMessageKind::resize}));
    // Padding follows the new scale (2 points per side by default).
    EXPECT_EQ(f.surface.size.paddingLeft, 4u);

    // The same scale again keeps the DPI, so there is no new grid and nothing queued.
    f.surface.setContentScale(2.0, 2.0);
    EXPECT_EQ(f.renderer.gridChanges, 1);
    EXPECT_TRUE(f.ioMessages().empty());

    // An infinite scale counts as none at all.
    f.surface.setContentScale(std::numeric_limits<double>::infinity(), 2.0);
    EXPECT_EQ(f.surface.contentScaleX, 1.0f);
    EXPECT_EQ(f.surface.fontSize.xdpi, 72);
}

// With a configured window of 3 × 2, `setFontSize` queues one Resize, then sends initial_size
// before cell_size and wakes the renderer once. The cell_size action carries the surface's new
// cell size.
TEST(SurfaceFontSize, ResizeThenInitialSizeThenCellSize) {
    ThreadlessSurface f([](Config& config) {
        config.window_width = 3;
        config.window_height = 2;
    });
    ASSERT_TRUE(f.surface.setFontSize({13.0f, 72, 72}));
    EXPECT_EQ(f.ioKinds(), std::vector<IoMessageKind>{IoMessageKind::resize});
    EXPECT_EQ(f.host.tags(), (std::vector<Tag>{Tag::initial_size, Tag::cell_size}));
    const auto cell = f.host.sent[1].action.as<vessa_action_cell_size_s>();
    EXPECT_EQ(cell.width, f.surface.size.cellWidth);
    EXPECT_EQ(cell.height, f.surface.size.cellHeight);
    EXPECT_EQ(f.renderer.wakes, 1);

    // A second size gives the first grid back.
    const font::SharedGridKey* first = f.surface.fontGrid.key;
    ASSERT_TRUE(f.surface.setFontSize({20.0f, 72, 72}));
    EXPECT_EQ(f.app.fontGridSet().references(*f.surface.fontGrid.key), 1u);
    EXPECT_NE(first, f.surface.fontGrid.key);
}

// Configured columns and rows are raised to at least 10 × 4 and multiplied by the 10 × 20 cells: 3
// × 2 → 100 × 80 and 12 × 6 → 120 × 120. A zero width or height sends no action.
TEST(SurfaceInitialSize, ConfiguredCellsOrNothing) {
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        bool sent;
        vessa_action_initial_size_s expected;
    };
    const Case cases[] = {
        {3, 2, true, {100, 80}},  // at least 10 × 4 cells of 10 × 20
        {0, 5, false, {}},
        {5, 0, false, {}},
        {12, 6, true, {120, 120}},
    };
    for (const Case& c : cases) {
        ThreadlessSurface f([&c](Config& config) {
            config.window_width = c.width;
            config.window_height = c.height;
        });
        giveCells(f.surface, 10, 20);
        f.surface.sendInitialSize();
        ASSERT_EQ(f.host.sent.size(), c.sent ? 1u : 0u) << ::testing::Message() << c.width << "x" << c.height;
        if (!c.sent) continue;
        const auto size = f.host.sent[0].action.as<vessa_action_initial_size_s>();
        EXPECT_EQ(size.width, c.expected.width);
        EXPECT_EQ(size.height, c.expected.height);
    }
}

// The precedence is: read-only always asks, then an exited child never asks, then the setting
// (`false_` never, `always` always). `true_` asks only when the cursor is on output or on the
// alternate screen, not on input or a prompt row. `close()` passes the same answer to the host.
TEST(SurfaceNeedsConfirmQuit, ReadOnlyExitedSettingAndWhatTheCursorIsOn) {
    using Confirm = config::ConfirmCloseSurface;
    enum class Screen { output, input, promptRow, alternate };
    struct Case {
        const char* name;
        Confirm setting;
        bool readOnly;
        bool exited;
        Screen screen;
        bool expected;
    };
    const Case cases[] = {
        {"read-only", Confirm::false_, true, false, Screen::output, true},
        {"exited beats always", Confirm::always, false, true, Screen::output, false},
        {"read-only beats exited", Confirm::false_, true, true, Screen::output, true},
        {"never", Confirm::false_, false, false, Screen::output, false},
        {"always", Confirm::always, false, false, Screen::promptRow, true},
        {"running output", Confirm::true_, false, false, Screen::output, true},
        {"typing a command", Confirm::true_, false, false, Screen::input, false},
        {"at a prompt", Confirm::true_, false, false, Screen::promptRow, false},
        {"full-screen program", Confirm::true_, false, false, Screen::alternate, true},
    };
    for (const Case& c : cases) {
        ThreadlessSurface f([&c](Config& config) { config.confirm_close_surface = c.setting; });
        f.surface.readOnly = c.readOnly;
        f.surface.childExited = c.exited;
        TerminalState& terminal = *f.surface.terminal;
        switch (c.screen) {
            case Screen::output: break;
            case Screen::input: terminal.cursor().semanticContent = Cell::SemanticContent::Input; break;
            case Screen::promptRow: terminal.cursor().pageRow->setSemanticPrompt(Row::SemanticPrompt::Prompt); break;
            case Screen::alternate:
                // The prompt mark is set before switching, so this case shows that the alternate
                // screen overrides a prompt row.
                terminal.cursor().pageRow->setSemanticPrompt(Row::SemanticPrompt::Prompt);
                ASSERT_TRUE(terminal.switchAlternateScreen(AltScreenMode::Mode1049, true));
                break;
        }
        EXPECT_EQ(f.surface.needsConfirmQuit(), c.expected) << c.name;
        f.surface.close();
        EXPECT_EQ(f.host.closes, std::vector<bool>{c.expected}) << c.name;
    }
}

// Ending a sequence sends key_sequence with `present` false and empties the queue. Unless `drop`
// is set, the queued writes go to the I/O thread in queue order: the 2-byte write first
// (write_small), then the 100-byte one (write_alloc).
TEST(SurfaceKeySequence, EndingSendsInactiveAndQueuesOrDropsTheKeys) {
    for (const bool drop : {false, true}) {
        ThreadlessSurface f;
        auto owned = ioWriteMessage(std::string(100, 'x'));
        auto small = ioWriteMessage("ab");
        ASSERT_TRUE(owned && small);
        f.surface.keyboard.queuedWrites.push_back(std::move(*small));
        f.surface.keyboard.queuedWrites.push_back(std::move(*owned));
        f.surface.endKeySequence(drop, false);
        ASSERT_EQ(f.host.tags(), std::vector<Tag>{Tag::key_sequence});
        EXPECT_FALSE(f.host.sent[0].action.as<action::KeySequence>().present);
        EXPECT_TRUE(f.surface.keyboard.queuedWrites.empty());
        const std::vector<IoMessageKind> expected =
            drop ? std::vector<IoMessageKind>{}
                 : std::vector<IoMessageKind>{IoMessageKind::write_small, IoMessageKind::write_alloc};
        EXPECT_EQ(f.ioKinds(), expected) << ::testing::Message() << "drop " << drop;
    }
}

// A read-only surface discards both kinds of write but still forwards control messages such as
// Resize.
TEST(SurfaceKeySequence, ReadOnlySurfaceDropsWritesButNotControl) {
    ThreadlessSurface f;
    f.surface.readOnly = true;
    auto owned = ioWriteMessage(std::string(100, 'x'));
    ASSERT_TRUE(owned);
    f.surface.queueIo(std::move(*owned), TerminalLock::unlocked);
    f.surface.queueIo(io_message::WriteStable{std::as_bytes(std::span("x", 1))}, TerminalLock::unlocked);
    f.surface.queueIo(io_message::Resize{}, TerminalLock::unlocked);
    EXPECT_EQ(f.ioKinds(), std::vector<IoMessageKind>{IoMessageKind::resize});
}

// With no active tables, the call returns false and sends nothing. Two entries, even of the same
// table, are cleared by one key_table action of kind deactivate_all.
TEST(SurfaceKeyTables, DeactivatingAllReportsOnlyWhenSomeWereActive) {
    ThreadlessSurface f;
    EXPECT_FALSE(f.surface.deactivateAllKeyTables());
    EXPECT_TRUE(f.host.sent.empty());
    BindingSet table;
    f.surface.keyboard.keyTables = {{&table, "t", false}, {&table, "t", false}};
    EXPECT_TRUE(f.surface.deactivateAllKeyTables());
    EXPECT_TRUE(f.surface.keyboard.keyTables.empty());
    ASSERT_EQ(f.host.tags(), std::vector<Tag>{Tag::key_table});
    EXPECT_EQ(f.host.sent[0].action.as<action::KeyTable>().kind, action::KeyTable::Kind::deactivate_all);
}

// Reloads of a running surface: what survives, what is clamped, what the host hears.
struct SurfaceReload : ::testing::Test {
    // Loads the 13 pt font so that the surface has a grid, then drains the I/O messages and host
    // actions. Each test therefore sees only the effects of its own `updateConfig`. `next` starts
    // as the defaults.
    SurfaceReload() {
        f.surface.fontSize = {13.0f, 72, 72};
        EXPECT_TRUE(f.surface.setFontSize(f.surface.fontSize));
        f.ioMessages();
        f.host.sent.clear();
        auto defaults = Config::initDefault();
        EXPECT_TRUE(defaults);
        next = std::move(*defaults);
    }
    ThreadlessSurface f;
    Config next;
};

// "(" does not compile as a pattern. `updateConfig` still succeeds, but only logs the error;
// links, font size, host, I/O and renderer are all left untouched.
TEST_F(SurfaceReload, PatternThatDoesNotCompileKeepsEverything) {
    const std::size_t links = f.surface.config.links.size();
    next.link.rules.push_back({"(", 0, 0, 0});
    next.font_size = 30.0f;
    LogCapture log;
    ASSERT_TRUE(f.surface.updateConfig(next));
    EXPECT_TRUE(logged(log, "error updating configuration err="));
    EXPECT_EQ(f.surface.config.links.size(), links);
    EXPECT_EQ(f.surface.fontSize.points, 13.0f);
    EXPECT_TRUE(f.host.sent.empty());
    EXPECT_TRUE(f.ioMessages().empty());
    EXPECT_EQ(f.renderer.configChanges, 0);
}

// An unadjusted size is clamped to 1 … 255 (0 → 1, 300 → 255). Once the user has adjusted it, the
// current 13 pt is kept and a log line says so. Each case resets the points and the flag, since
// the fixture's surface is reused.
TEST_F(SurfaceReload, FontSizeClampedUnlessTheUserAdjustedIt) {
    struct Case {
        float configured;
        bool adjusted;
        float expected;
    };
    const Case cases[] = {{0.0f, false, 1.0f}, {300.0f, false, 255.0f}, {20.0f, false, 20.0f}, {20.0f, true, 13.0f}};
    for (const Case& c : cases) {
        f.surface.fontSize.points = 13.0f;
        f.surface.fontSizeAdjusted = c.adjusted;
        next.font_size = c.configured;
        LogCapture log;
        ASSERT_TRUE(f.surface.updateConfig(next));
        EXPECT_EQ(f.surface.fontSize.points, c.expected) << ::testing::Message() << c.configured;
        EXPECT_EQ(logged(log, "font size manually adjusted, preserving previous size on config reload"), c.adjusted);
    }
}

// I/O gets Resize before change_config, and the renderer sees one config change. The host hears
// key_sequence, cell_size, set_title, then config_change, and the last one points at `next`
// itself.
TEST_F(SurfaceReload, TellsThreadsAndHostInOrder) {
    next.title = "fixed";
    ASSERT_TRUE(f.surface.updateConfig(next));
    EXPECT_EQ(f.ioKinds(), (std::vector<IoMessageKind>{IoMessageKind::resize, IoMessageKind::change_config}));
    EXPECT_EQ(f.renderer.configChanges, 1);
    EXPECT_EQ(f.host.tags(), (std::vector<Tag>{Tag::key_sequence, Tag::cell_size, Tag::set_title, Tag::config_change}));
    EXPECT_EQ(f.surface.title, "fixed");
    EXPECT_EQ(f.host.sent.back().action.as<const Config*>(), &next);
}

// The pointer is shown first (mouse_visibility 0). The reload then ends the key sequence without
// typing the pending "a" and deactivates the tables, in that order.
TEST_F(SurfaceReload, ShowsTheHiddenPointerAndLeavesSequencesAndTables) {
    f.surface.mouse.hidden = true;
    BindingSet table;
    f.surface.keyboard.keyTables = {{&table, "t", false}};
    auto pending = ioWriteMessage("a");
    ASSERT_TRUE(pending);
    f.surface.keyboard.queuedWrites.push_back(std::move(*pending));
    next.mouse_hide_while_typing = false;
    ASSERT_TRUE(f.surface.updateConfig(next));
    EXPECT_FALSE(f.surface.mouse.hidden);
    const auto tags = f.host.tags();
    ASSERT_GE(tags.size(), 3u);
    EXPECT_EQ(tags[0], Tag::mouse_visibility);
    EXPECT_EQ(f.host.sent[0].action.as<std::uint32_t>(), 0u);
    EXPECT_EQ(tags[1], Tag::key_sequence);
    EXPECT_EQ(tags[2], Tag::key_table);
    EXPECT_TRUE(f.surface.keyboard.keyTables.empty());
    // The pending key was dropped, not typed.
    for (IoMessageKind kind : f.ioKinds()) EXPECT_NE(kind, IoMessageKind::write_small);
}

}  // namespace
}  // namespace vessa
