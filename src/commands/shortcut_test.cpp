#include "commands/shortcut.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <xcb/xcb.h>

#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/chord.h"
#include "support/xvfb_display.h"

namespace wendlow::commands {
namespace {

namespace c = shortcut_command;
using Axis = model::Axis;
using Direction = model::NeighborDirection;

using test_support::chord;

struct Case {
    const char* chord;
    std::optional<ShortcutCommand> command;
};

// Both of the table's readings: every chord of every command, then the keys that must give nothing.
const Case kCases[] = {
    {"cmd-shift-n", c::NewWindow{}},
    {"cmd-n", c::NewWorkspace{}},
    {"cmd-t", c::NewTab{}},
    {"cmd-w", c::ClosePane{}},
    {"cmd-shift-w", c::CloseWorkspace{}},
    {"cmd-alt-w", c::CloseWorkspace{}},
    {"cmd-q", c::Quit{}},
    {"cmd-shift-q", c::Quit{}},
    {"cmd-d", c::Split{Axis::Horizontal}},
    {"cmd-shift-d", c::Split{Axis::Vertical}},
    {"cmd-alt-d", c::Split{Axis::Vertical}},
    {"cmd-1", c::SelectWorkspace{0}},
    {"cmd-9", c::SelectWorkspace{8}},
    {"cmd-shift-1", c::SelectWorkspace{0}},
    {"ctrl-1", c::SelectTab{0}},
    {"ctrl-9", c::SelectTab{8}},
    {"cmd-up", c::CycleWorkspace{-1}},
    {"cmd-down", c::CycleWorkspace{1}},
    {"cmd-alt-[", c::CycleWorkspace{-1}},
    {"cmd-alt-]", c::CycleWorkspace{1}},
    {"cmd-alt-{", c::CycleWorkspace{-1}},
    {"cmd-alt-}", c::CycleWorkspace{1}},
    {"cmd-ctrl-[", c::CycleWorkspace{-1}},
    {"cmd-ctrl-]", c::CycleWorkspace{1}},
    {"cmd-left", c::CycleTab{-1}},
    {"cmd-right", c::CycleTab{1}},
    {"cmd-[", c::CycleTab{-1}},
    {"cmd-]", c::CycleTab{1}},
    {"cmd-shift-{", c::CycleTab{-1}},
    {"cmd-shift-}", c::CycleTab{1}},
    {"ctrl-shift-tab", c::CycleTab{-1}},
    {"ctrl-tab", c::CycleTab{1}},
    {"cmd-alt-left", c::FocusNeighbor{Direction::Left}},
    {"cmd-alt-right", c::FocusNeighbor{Direction::Right}},
    {"cmd-alt-up", c::FocusNeighbor{Direction::Up}},
    {"cmd-alt-down", c::FocusNeighbor{Direction::Down}},
    {"cmd-alt-shift-left", c::FocusNeighbor{Direction::Left}},
    {"cmd-j", c::CyclePane{1}},
    {"cmd-+", c::AdjustFontSize{1}},
    {"cmd-=", c::AdjustFontSize{1}},
    {"cmd-shift-=", c::AdjustFontSize{1}},
    {"cmd--", c::AdjustFontSize{-1}},
    {"cmd-_", c::AdjustFontSize{-1}},
    {"cmd-0", c::ResetFontSize{}},
    {"cmd-b", c::CycleSidebar{}},
    {"cmd-enter", c::ToggleZoom{}},
    {"cmd-shift-enter", c::ToggleZoom{}},
    {"cmd-alt-+", c::Equalize{}},
    {"cmd-alt-=", c::Equalize{}},
    {"cmd-ctrl-+", c::Equalize{}},
    {"cmd-ctrl-=", c::Equalize{}},
    {"cmd-shift-r", c::RenameWorkspace{}},
    {"cmd-alt-r", c::RenameWorkspace{}},
    {"cmd-r", c::RenameTab{}},
    {"cmd-c", c::Copy{}},
    {"cmd-v", c::Paste{}},
    {"cmd-a", c::SelectAll{}},
    {"cmd-k", c::ClearConsole{}},
    {"cmd-f", c::Search{}},
    {"cmd-g", c::SearchNext{}},
    {"cmd-shift-g", c::SearchPrevious{}},
    {"cmd-alt-g", c::SearchPrevious{}},
    {"cmd-/", c::ShowShortcuts{}},
    {"cmd-?", c::ShowShortcuts{}},
    {"shift-home", c::ScrollToTop{}},
    {"shift-end", c::ScrollToBottom{}},
    {"shift-pageup", c::ScrollPageUp{}},
    {"shift-pagedown", c::ScrollPageDown{}},
    // Nothing.
    {"n", std::nullopt},
    {"ctrl-shift-1", std::nullopt},
    {"ctrl-alt-1", std::nullopt},
    {"ctrl-0", std::nullopt},
    {"cmd-shift-left", std::nullopt},
    {"cmd-shift-right", std::nullopt},
    {"cmd-shift-up", std::nullopt},
    {"cmd-shift-down", std::nullopt},
    {"cmd-`", std::nullopt},
    {"cmd-~", std::nullopt},
    {"cmd-ctrl-{", std::nullopt},
    {"cmd-ctrl-t", std::nullopt},
    {"cmd-alt-t", std::nullopt},
    {"cmd-10", std::nullopt},
    {"cmd-escape", std::nullopt},
    {"shift-a", std::nullopt},
    {"alt-shift-home", std::nullopt},
    {"home", std::nullopt},
    {"ctrl-alt-tab", std::nullopt},
    {"cmd-ctrl-tab", std::nullopt},
};

TEST(Shortcut, EveryChordAndItsNeighbours) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.chord);
        const ui::Keystroke stroke = chord(c.chord);
        EXPECT_EQ(shortcut(stroke), c.command);
        // fn and the repeat flag never change the answer.
        for (const bool fn : {false, true}) {
            for (const bool repeat : {false, true}) {
                ui::Keystroke varied = stroke;
                varied.fn = fn;
                varied.repeat = repeat;
                EXPECT_EQ(shortcut(varied), c.command);
            }
        }
    }
}

// The same chords as Qt delivers them. Without an X display the character comes from Qt's key code with
// the US shifted symbols folded back, so Super+Shift+1 arrives as "!" and still selects workspace 1.
TEST(Shortcut, QtKeyEventsResolveThroughTheKeyNames) {
    const struct {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        const char* text;
        std::optional<ShortcutCommand> command;
    } cases[] = {
        {"Super+N", Qt::Key_N, Qt::MetaModifier, "n", c::NewWorkspace{}},
        {"Super+Shift+N", Qt::Key_N, Qt::MetaModifier | Qt::ShiftModifier, "N", c::NewWindow{}},
        {"Super+Shift+1", Qt::Key_Exclam, Qt::MetaModifier | Qt::ShiftModifier, "!", c::SelectWorkspace{0}},
        {"Super+Return", Qt::Key_Return, Qt::MetaModifier, "\r", c::ToggleZoom{}},
        {"Super+Alt+Left", Qt::Key_Left, Qt::MetaModifier | Qt::AltModifier, "", c::FocusNeighbor{Direction::Left}},
        {"Super+Shift+Left", Qt::Key_Left, Qt::MetaModifier | Qt::ShiftModifier, "", std::nullopt},
        {"Ctrl+Tab", Qt::Key_Tab, Qt::ControlModifier, "\t", c::CycleTab{1}},
        {"Ctrl+Shift+Tab", Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, "", c::CycleTab{-1}},
        {"Super+Minus", Qt::Key_Minus, Qt::MetaModifier, "-", c::AdjustFontSize{-1}},
        {"Super+Shift+Equal", Qt::Key_Plus, Qt::MetaModifier | Qt::ShiftModifier, "+", c::AdjustFontSize{1}},
        {"Super+Slash", Qt::Key_Slash, Qt::MetaModifier, "/", c::ShowShortcuts{}},
        {"Super+Grave", Qt::Key_QuoteLeft, Qt::MetaModifier, "`", std::nullopt},
        {"Shift+PageDown", Qt::Key_PageDown, Qt::ShiftModifier, "", c::ScrollPageDown{}},
        {"Super+Q", Qt::Key_Q, Qt::MetaModifier, "q", c::Quit{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, QString::fromUtf8(c.text));
        const auto stroke = ui::keystroke_of(event);
        ASSERT_TRUE(stroke.has_value());
        EXPECT_EQ(shortcut(*stroke), c.command) << stroke->key;
    }
}

// On an X display a chord is named by the key's unshifted character in the display's own layout: the same
// physical keys give other commands on a German keyboard, and Super+Shift+7 (which types "/" there) still
// selects workspace 7. With two layouts in one keymap, the key event's group says which of them is meant.
TEST(Shortcut, ChordsFollowTheBaseLevelOfTheDisplaysLayout) {
    test_support::XvfbDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    const struct {
        const char* layout;
        std::uint32_t code;  // X key code
        bool shift;
        std::optional<ShortcutCommand> command;
        std::uint32_t group = 0;
    } cases[] = {
        {"us", 61, false, c::ShowShortcuts{}},           // "/"
        {"us", 16, true, c::SelectWorkspace{6}},         // "7"
        {"us", 29, false, std::nullopt},                 // "y"
        {"us", 20, false, c::AdjustFontSize{-1}},        // "-"
        {"de", 61, false, c::AdjustFontSize{-1}},        // "-"
        {"de", 16, true, c::SelectWorkspace{6}},         // "7"
        {"de", 29, false, std::nullopt},                 // "z"
        {"de", 20, false, std::nullopt},                 // "ß"
        {"de", 35, false, c::AdjustFontSize{1}},         // "+"
        {"de,us", 61, false, c::AdjustFontSize{-1}, 0},  // "-"
        {"de,us", 61, false, c::ShowShortcuts{}, 1},     // "/"
        {"de,us", 20, false, std::nullopt, 0},           // "ß"
        {"de,us", 20, false, c::AdjustFontSize{-1}, 1},  // "-"
        {"de,us", 35, false, c::CycleTab{1}, 1},         // "]"
        {"de,us", 61, false, c::AdjustFontSize{-1}, 2},  // past the last layout, back to the first: "-"
    };
    for (const char* layout : {"us", "de", "de,us"}) {
        const auto set = test_support::run_child({"/usr/bin/setxkbmap", "-display", display.name(), layout}, {});
        ASSERT_EQ(set.status, 0) << set.err;
        const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection(
            xcb_connect(display.name().c_str(), nullptr), xcb_disconnect);
        const ui::X11Keymap keymap(connection.get());
        ASSERT_TRUE(keymap.loaded());
        for (const auto& c : cases) {
            if (std::string_view(c.layout) != layout) continue;
            SCOPED_TRACE(std::string(layout) + " " + std::to_string(c.code) + " group " +
                         std::to_string(c.group));
            const std::optional<std::string> character = keymap.base_level_character(c.code, c.group);
            ASSERT_TRUE(character.has_value());
            ui::Keystroke stroke;
            stroke.key = *character;
            stroke.cmd = true;
            stroke.shift = c.shift;
            EXPECT_EQ(shortcut(stroke), c.command) << *character;
        }
    }
}

}  // namespace
}  // namespace wendlow::commands
