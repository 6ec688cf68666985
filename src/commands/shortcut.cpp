#include "commands/shortcut.h"

#include <string>
#include <string_view>

namespace wendlow::commands {
namespace {

namespace c = shortcut_command;
using Axis = model::Axis;
using Direction = model::NeighborDirection;

// "1" to "9" as 1 to 9; anything else (including "0" and longer numbers) as 0.
int digit(std::string_view key) {
    if (key.size() != 1 || key[0] < '1' || key[0] > '9') return 0;
    return key[0] - '0';
}

std::optional<ShortcutCommand> arrow_focus(std::string_view key) {
    if (key == "left") return c::FocusNeighbor{Direction::Left};
    if (key == "right") return c::FocusNeighbor{Direction::Right};
    if (key == "up") return c::FocusNeighbor{Direction::Up};
    if (key == "down") return c::FocusNeighbor{Direction::Down};
    return std::nullopt;
}

// Rule 6d: single-character keys with cmd alone (shift optional).
std::optional<ShortcutCommand> cmd_character(std::string_view key, bool shift) {
    if (key == "n") return shift ? ShortcutCommand(c::NewWindow{}) : c::NewWorkspace{};
    if (key == "w") return shift ? ShortcutCommand(c::CloseWorkspace{}) : c::ClosePane{};
    if (key == "d") return c::Split{shift ? Axis::Vertical : Axis::Horizontal};
    if (key == "r") return shift ? ShortcutCommand(c::RenameWorkspace{}) : c::RenameTab{};
    if (key == "g") return shift ? ShortcutCommand(c::SearchPrevious{}) : c::SearchNext{};
    if (key == "+" || key == "=") return c::AdjustFontSize{1};
    if (key == "-" || key == "_") return c::AdjustFontSize{-1};
    if (key == "0") return c::ResetFontSize{};
    if (key == "[" || key == "{") return c::CycleTab{-1};
    if (key == "]" || key == "}") return c::CycleTab{1};
    if (key == "b") return c::CycleSidebar{};
    if (key == "j") return c::CyclePane{1};
    if (key == "k") return c::ClearConsole{};
    if (key == "q") return c::Quit{};
    if (key == "t") return c::NewTab{};
    if (key == "a") return c::SelectAll{};
    if (key == "c") return c::Copy{};
    if (key == "v") return c::Paste{};
    if (key == "f") return c::Search{};
    if (key == "/" || key == "?") return c::ShowShortcuts{};
    return std::nullopt;
}

// The rules, by the key's own name.
std::optional<ShortcutCommand> command_of(const ui::Keystroke& keystroke) {
    const std::string_view key = keystroke.key;
    const bool ctrl = keystroke.ctrl, alt = keystroke.alt, shift = keystroke.shift, cmd = keystroke.cmd;
    // 1.
    if (ctrl) {
        if (key == "tab" && !alt && !cmd) return c::CycleTab{shift ? -1 : 1};
        if (!alt && !shift && !cmd && digit(key) > 0) return c::SelectTab{static_cast<std::size_t>(digit(key) - 1)};
    }
    // 2.
    if (shift && !ctrl && !alt && !cmd) {
        if (key == "home") return c::ScrollToTop{};
        if (key == "end") return c::ScrollToBottom{};
        if (key == "pageup") return c::ScrollPageUp{};
        if (key == "pagedown") return c::ScrollPageDown{};
        return std::nullopt;
    }
    // 3.
    if (!cmd) return std::nullopt;
    // 4.
    if (alt) {
        if (key == "+" || key == "=") return c::Equalize{};
        if (key == "[" || key == "{") return c::CycleWorkspace{-1};
        if (key == "]" || key == "}") return c::CycleWorkspace{1};
        if (key == "d") return c::Split{Axis::Vertical};
        if (key == "g") return c::SearchPrevious{};
        if (key == "r") return c::RenameWorkspace{};
        if (key == "w") return c::CloseWorkspace{};
        return arrow_focus(key);
    }
    // 5.
    if (ctrl) {
        if (key == "+" || key == "=") return c::Equalize{};
        if (key == "[") return c::CycleWorkspace{-1};
        if (key == "]") return c::CycleWorkspace{1};
        return std::nullopt;
    }
    // 6.
    if (const int n = digit(key); n > 0) return c::SelectWorkspace{static_cast<std::size_t>(n - 1)};
    if (key == "up" || key == "down" || key == "left" || key == "right") {
        if (shift) return std::nullopt;
        if (key == "up") return c::CycleWorkspace{-1};
        if (key == "down") return c::CycleWorkspace{1};
        return c::CycleTab{key == "left" ? -1 : 1};
    }
    if (key == "enter") return c::ToggleZoom{};
    return cmd_character(key, shift);
}

}  // namespace

std::optional<ShortcutCommand> shortcut(const ui::Keystroke& keystroke) {
    // With Shift held a key is the character its Shift level types, as the layout's users read the chord:
    // Super+Shift on the German ß key is Super+?, on the French & key Super+1. The key's own name still
    // counts for a chord that character has no command for: a capital letter names none, and Super+Alt+Shift
    // on the bépo + key (7 with Shift) equalizes.
    if (keystroke.shift && keystroke.shift_character) {
        ui::Keystroke shifted = keystroke;
        shifted.key = *keystroke.shift_character;
        if (std::optional<ShortcutCommand> command = command_of(shifted)) return command;
    }
    if (std::optional<ShortcutCommand> command = command_of(keystroke)) return command;
    // A letter of a layout without Latin letters is also the US letter of its key, as toolkit shortcuts
    // take it: Super on the key that types е on a Russian keyboard opens a tab, as Super+T does.
    if (const std::optional<ui::Keystroke> us = ui::as_us_letter(keystroke)) return command_of(*us);
    return std::nullopt;
}

}  // namespace wendlow::commands
