#include "commands/shortcut.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <xcb/xcb.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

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

// A keystroke with what an X keymap tells of its key besides the name, and its command.
struct KeystrokeCase {
    ui::Keystroke keystroke;
    std::optional<ShortcutCommand> command;
};

void expect_commands(std::span<const KeystrokeCase> cases) {
    for (const KeystrokeCase& c : cases) {
        const ui::Keystroke& k = c.keystroke;
        SCOPED_TRACE(std::string(k.cmd ? "cmd-" : "") + (k.ctrl ? "ctrl-" : "") + (k.alt ? "alt-" : "") +
                     (k.shift ? "shift-" : "") + k.key);
        EXPECT_EQ(shortcut(k), c.command);
    }
}

// A keystroke that stands for a US letter (a letter of a layout without Latin letters, named by its own
// letter) is matched by that letter only when its own name matches nothing, with its modifiers.
TEST(Shortcut, ALetterOfALayoutWithoutLatinLettersAlsoMatchesAsItsUsLetter) {
    const auto stroke = [](const char* text, std::optional<char> us_letter) {
        ui::Keystroke keystroke = chord(text);
        keystroke.us_letter = us_letter;
        return keystroke;
    };
    const KeystrokeCase cases[] = {
        {stroke("cmd-е", 't'), c::NewTab{}},  // Russian е on the US T key
        {stroke("cmd-в", 'd'), c::Split{Axis::Horizontal}},
        {stroke("cmd-shift-в", 'd'), c::Split{Axis::Vertical}},
        {stroke("cmd-alt-в", 'd'), c::Split{Axis::Vertical}},
        {stroke("cmd-shift-т", 'n'), c::NewWindow{}},
        {stroke("cmd-с", 'c'), c::Copy{}},
        {stroke("cmd-м", 'v'), c::Paste{}},
        {stroke("cmd-й", 'q'), c::Quit{}},
        {stroke("cmd-ψ", 'c'), c::Copy{}},  // Greek
        // Not without Super, and not where the US letter's chord has no command either.
        {stroke("с", 'c'), std::nullopt},
        {stroke("ctrl-shift-с", 'c'), std::nullopt},
        {stroke("cmd-ctrl-е", 't'), std::nullopt},
        {stroke("cmd-я", 'z'), std::nullopt},
        // A letter that stands for no US letter has no command of its own.
        {stroke("cmd-х", std::nullopt), std::nullopt},
        {stroke("cmd-ü", std::nullopt), std::nullopt},
        // The key's own name goes first.
        {stroke("cmd-t", 'd'), c::NewTab{}},
        {stroke("cmd-shift-1", 'd'), c::SelectWorkspace{0}},
    };
    expect_commands(cases);
}

// With Shift held a key is the character its Shift level types, before the key's own name: Super+Shift on a
// French digit key selects a workspace, on the German ß key (?) lists the shortcuts, on the French à key (0)
// resets the font size. Without Shift the key is its own, as it is for a chord that character has no command
// for: a capital letter, or * on the German + key.
TEST(Shortcut, ShiftOnAKeyIsTheCharacterItsShiftLevelTypes) {
    const auto stroke = [](const char* text, const char* shifted) {
        ui::Keystroke keystroke = chord(text);
        keystroke.shift_character = shifted;
        return keystroke;
    };
    const KeystrokeCase cases[] = {
        {stroke("cmd-shift-&", "1"), c::SelectWorkspace{0}},  // French
        {stroke("cmd-shift-é", "2"), c::SelectWorkspace{1}},
        {stroke("cmd-shift--", "6"), c::SelectWorkspace{5}},  // no longer a font-size step
        {stroke("cmd-shift-_", "8"), c::SelectWorkspace{7}},
        {stroke("cmd-shift-ç", "9"), c::SelectWorkspace{8}},
        {stroke("cmd-shift-à", "0"), c::ResetFontSize{}},
        {stroke("cmd-shift-,", "?"), c::ShowShortcuts{}},
        {stroke("cmd-shift-:", "/"), c::ShowShortcuts{}},
        {stroke("cmd-shift-ß", "?"), c::ShowShortcuts{}},  // German
        {stroke("cmd-shift-7", "/"), c::ShowShortcuts{}},
        {stroke("cmd-shift-0", "="), c::AdjustFontSize{1}},
        {stroke("cmd-shift-+", "?"), c::ShowShortcuts{}},     // Swedish: no longer a font-size step
        {stroke("cmd-shift-\\", "/"), c::ShowShortcuts{}},    // Russian
        {stroke("cmd-shift-+", "1"), c::SelectWorkspace{0}},  // Czech
        {stroke("cmd-shift-é", "0"), c::ResetFontSize{}},
        {stroke("cmd-shift-\"", "1"), c::SelectWorkspace{0}},  // bépo
        {stroke("cmd-shift-/", "9"), c::SelectWorkspace{8}},
        {stroke("cmd-shift-*", "0"), c::ResetFontSize{}},
        // Where Shift types the same command's other character, or one without a command, nothing changes.
        {stroke("cmd-shift-/", "?"), c::ShowShortcuts{}},  // US
        {stroke("cmd-shift-=", "+"), c::AdjustFontSize{1}},
        {stroke("cmd-shift-[", "{"), c::CycleTab{-1}},
        {stroke("cmd-shift-1", "!"), c::SelectWorkspace{0}},
        {stroke("cmd-shift-0", ")"), c::ResetFontSize{}},
        {stroke("cmd-shift-+", "*"), c::AdjustFontSize{1}},  // German
        {stroke("cmd-shift-n", "N"), c::NewWindow{}},
        {stroke("cmd-shift-d", "D"), c::Split{Axis::Vertical}},
        {stroke("cmd-shift-g", "G"), c::SearchPrevious{}},
        // Without Shift the key is its own.
        {stroke("cmd-é", "2"), std::nullopt},
        {stroke("cmd-&", "1"), std::nullopt},
        {stroke("cmd-ß", "?"), std::nullopt},
        {stroke("cmd-à", "0"), std::nullopt},
        {stroke("cmd--", "6"), c::AdjustFontSize{-1}},
        {stroke("cmd-+", "?"), c::AdjustFontSize{1}},
        {stroke("cmd-/", "9"), c::ShowShortcuts{}},
        {stroke("cmd-7", "/"), c::SelectWorkspace{6}},
        // Ctrl and a digit selects a tab only without Shift, as on a US keyboard; Tab is a named key.
        {stroke("ctrl-shift-&", "1"), std::nullopt},
        {stroke("ctrl-&", "1"), std::nullopt},
        {stroke("shift-&", "1"), std::nullopt},
        {stroke("shift-ß", "?"), std::nullopt},
        {chord("ctrl-shift-tab"), c::CycleTab{-1}},
        // Where the character has no command the key's own name still has its.
        {stroke("cmd-alt-shift-+", "7"), c::Equalize{}},
        {stroke("cmd-ctrl-shift-+", "7"), c::Equalize{}},
        {stroke("cmd-ctrl-shift-[", "{"), c::CycleWorkspace{-1}},
        {stroke("cmd-alt-shift-d", "D"), c::Split{Axis::Vertical}},
        {stroke("cmd-alt-shift-&", "1"), std::nullopt},
    };
    expect_commands(cases);
}

// A letter of a layout without Latin letters with Shift is its capital, which names no command, then its own
// name, then its US letter: Super+Shift on т opens a window, as Super+Shift+N does.
TEST(Shortcut, ShiftOnALetterOfALayoutWithoutLatinLettersIsItsUsLetter) {
    ui::Keystroke te = chord("cmd-shift-т");
    te.shift_character = "Т";
    te.us_letter = 'n';
    EXPECT_EQ(shortcut(te), ShortcutCommand(c::NewWindow{}));
}

// On an X display a chord is named by the key's unshifted character in the display's own layout, and with
// Shift by the character Shift types there: the same physical keys give other commands on a German keyboard,
// where Super+Shift+7 types "/" and lists the shortcuts. With two layouts in one keymap, the key event's
// group says which of them is meant. A letter of a layout without Latin letters is also the US letter of its
// key; a Latin layout's keys are their own letters wherever they are (Dvorak's J on the US C key, the Turkish
// ı on the US I key).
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
        {"us", 61, true, c::ShowShortcuts{}},            // "/", ? with Shift
        {"us", 19, true, c::ResetFontSize{}},            // "0", ) with Shift
        {"us", 21, true, c::AdjustFontSize{1}},          // "=", + with Shift
        {"us", 57, true, c::NewWindow{}},                // "n"
        {"de", 16, true, c::ShowShortcuts{}},            // "7", / with Shift
        {"de", 19, true, c::AdjustFontSize{1}},          // "0", = with Shift
        {"de", 20, true, c::ShowShortcuts{}},            // "ß", ? with Shift
        {"de", 35, true, c::AdjustFontSize{1}},          // "+", * with Shift
        {"de", 29, false, std::nullopt},                 // "z"
        {"de", 20, false, std::nullopt},                 // "ß"
        {"de", 35, false, c::AdjustFontSize{1}},         // "+"
        {"de,us", 61, false, c::AdjustFontSize{-1}, 0},  // "-"
        {"de,us", 61, false, c::ShowShortcuts{}, 1},     // "/"
        {"de,us", 20, false, std::nullopt, 0},           // "ß"
        {"de,us", 20, false, c::AdjustFontSize{-1}, 1},  // "-"
        {"de,us", 35, false, c::CycleTab{1}, 1},         // "]"
        {"de,us", 61, false, c::AdjustFontSize{-1}, 2},  // past the last layout, back to the first: "-"
        {"ru", 28, false, c::NewTab{}},                  // "е"
        {"ru", 40, false, c::Split{Axis::Horizontal}},   // "в"
        {"ru", 40, true, c::Split{Axis::Vertical}},      // "в"
        {"ru", 54, false, c::Copy{}},                    // "с"
        {"ru", 34, false, std::nullopt},                 // "х", on the US [ key
        {"us,ru", 28, false, c::NewTab{}, 0},            // "t"
        {"us,ru", 28, false, c::NewTab{}, 1},            // "е"
        {"us,ru", 57, true, c::NewWindow{}, 1},          // "т"
        {"us,ru", 34, false, c::CycleTab{-1}, 0},        // "["
        {"us,ru", 34, false, std::nullopt, 1},           // "х"
        {"gr", 54, false, c::Copy{}},                    // "ψ"
        {"us dvorak", 54, false, c::CyclePane{1}},       // "j"
        {"us dvorak", 31, false, c::Copy{}},             // "c"
        {"tr", 31, false, std::nullopt},                 // "ı"
        // Characters that need Shift: the French digit keys, the Czech + and é keys, the bépo " / and * keys;
        // ? and / on the French , and : keys, the Spanish ' key, the Swedish + key and the Russian \ key.
        {"us", 11, false, c::SelectWorkspace{1}},       // "2"
        {"fr", 10, true, c::SelectWorkspace{0}},        // "&", 1 with Shift
        {"fr", 11, true, c::SelectWorkspace{1}},        // "é"
        {"fr", 15, true, c::SelectWorkspace{5}},        // "-"
        {"fr", 17, true, c::SelectWorkspace{7}},        // "_"
        {"fr", 18, true, c::SelectWorkspace{8}},        // "ç"
        {"fr", 19, true, c::ResetFontSize{}},           // "à", 0 with Shift
        {"fr", 19, false, std::nullopt},                // "à"
        {"fr", 58, true, c::ShowShortcuts{}},           // ",", ? with Shift
        {"fr", 60, true, c::ShowShortcuts{}},           // ":", / with Shift
        {"fr", 60, false, std::nullopt},                // ":"
        {"fr", 21, true, c::AdjustFontSize{1}},         // "=", + with Shift
        {"es", 20, true, c::ShowShortcuts{}},           // "'", ? with Shift
        {"se", 20, true, c::ShowShortcuts{}},           // "+", ? with Shift
        {"se", 20, false, c::AdjustFontSize{1}},        // "+"
        {"ru", 51, true, c::ShowShortcuts{}},           // "\", / with Shift
        {"ru", 51, false, std::nullopt},                // "\"
        {"cz", 19, true, c::ResetFontSize{}},           // "é", 0 with Shift
        {"fr bepo", 19, true, c::ResetFontSize{}},      // "*", 0 with Shift
        {"fr bepo", 19, false, std::nullopt},           // "*"
        {"fr", 11, false, std::nullopt},                // "é"
        {"fr", 15, false, c::AdjustFontSize{-1}},       // "-"
        {"cz", 10, true, c::SelectWorkspace{0}},        // "+"
        {"cz", 10, false, c::AdjustFontSize{1}},        // "+"
        {"fr bepo", 10, true, c::SelectWorkspace{0}},   // "\""
        {"fr bepo", 18, true, c::SelectWorkspace{8}},   // "/"
        {"fr bepo", 18, false, c::ShowShortcuts{}},     // "/"
        {"us,fr", 11, true, c::SelectWorkspace{1}, 0},  // "2"
        {"us,fr", 11, true, c::SelectWorkspace{1}, 1},  // "é"
        {"us,fr", 11, false, std::nullopt, 1},          // "é"
        {"us,fr", 19, true, c::ResetFontSize{}, 1},     // "à"
        {"us,fr", 58, true, c::ShowShortcuts{}, 1},     // ","
        {"us,fr", 58, true, std::nullopt, 0},           // "m"
    };
    for (const char* layout : {"us", "de", "de,us", "ru", "us,ru", "gr", "us dvorak", "tr", "fr", "cz",
                               "fr bepo", "us,fr", "es", "se"}) {
        const auto set = test_support::set_keyboard_layout(display, layout);
        ASSERT_TRUE(set.has_value()) << set.error();
        const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection(
            xcb_connect(display.name().c_str(), nullptr), xcb_disconnect);
        const ui::X11Keymap keymap(connection.get());
        ASSERT_TRUE(keymap.loaded());
        for (const auto& c : cases) {
            if (std::string_view(c.layout) != layout) continue;
            SCOPED_TRACE(std::string(layout) + " " + std::to_string(c.code) + " group " +
                         std::to_string(c.group));
            // The group is in bits 13 and 14 of an X key event's state, Qt's native modifiers.
            const Qt::KeyboardModifiers modifiers =
                Qt::MetaModifier | (c.shift ? Qt::ShiftModifier : Qt::NoModifier);
            const QKeyEvent event(QEvent::KeyPress, 0, modifiers, c.code, 0, c.group << 13);
            const std::optional<ui::Keystroke> stroke = ui::keystroke_of(event, &keymap);
            ASSERT_TRUE(stroke.has_value());
            EXPECT_EQ(shortcut(*stroke), c.command) << stroke->key;
        }
    }
}

}  // namespace
}  // namespace wendlow::commands
