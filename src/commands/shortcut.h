/*
 * Defines each keyboard command as a small struct with defaulted equality, and gathers them into
 * the ShortcutCommand variant that shortcut returns. Most structs are empty; the rest carry one
 * parameter: a split axis, a zero-based index, a signed step or a direction. Defaulted equality
 * lets a caller compare a result with an expected value such as CycleTab{-1}.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "model/workspace.h"
#include "ui/keystroke.h"

// The program's one table of keyboard shortcuts.
namespace wendlow::commands {

namespace shortcut_command {
// clang-format off
struct NewWindow { bool operator==(const NewWindow&) const = default; };
struct NewWorkspace { bool operator==(const NewWorkspace&) const = default; };
struct NewTab { bool operator==(const NewTab&) const = default; };
struct ClosePane { bool operator==(const ClosePane&) const = default; };
struct CloseWorkspace { bool operator==(const CloseWorkspace&) const = default; };
struct Quit { bool operator==(const Quit&) const = default; };
// Cmd+D yields Horizontal and Cmd+Shift+D or Cmd+Alt+D yields Vertical.
struct Split { model::Axis axis = model::Axis::Horizontal; bool operator==(const Split&) const = default; };
// Zero-based: Cmd+1 gives index 0 and Cmd+9 index 8.
struct SelectWorkspace { std::size_t index = 0; bool operator==(const SelectWorkspace&) const = default; };
// Zero-based like SelectWorkspace, chosen by Ctrl with a digit 1 to 9.
struct SelectTab { std::size_t index = 0; bool operator==(const SelectTab&) const = default; };
// Only -1 or 1 is produced: Cmd+Up, or Cmd with Alt or Ctrl and "[", gives -1.
struct CycleWorkspace { int step = 1; bool operator==(const CycleWorkspace&) const = default; };
// -1 or 1, from Ctrl+Tab, Ctrl+Shift+Tab, Cmd with a bracket, or Cmd+Left and Cmd+Right.
struct CycleTab { int step = 1; bool operator==(const CycleTab&) const = default; };
struct FocusNeighbor {
    // Set from an arrow key held with Cmd+Alt.
    model::NeighborDirection direction = model::NeighborDirection::Left;
    bool operator==(const FocusNeighbor&) const = default;
};
// Only Cmd+J produces it, with step 1.
struct CyclePane { int step = 1; bool operator==(const CyclePane&) const = default; };
// A signed 16-bit step; shortcuts produce only +1 or -1.
struct AdjustFontSize { std::int16_t step = 1; bool operator==(const AdjustFontSize&) const = default; };
struct ResetFontSize { bool operator==(const ResetFontSize&) const = default; };
struct CycleSidebar { bool operator==(const CycleSidebar&) const = default; };
struct ToggleZoom { bool operator==(const ToggleZoom&) const = default; };
struct Equalize { bool operator==(const Equalize&) const = default; };
struct RenameWorkspace { bool operator==(const RenameWorkspace&) const = default; };
struct RenameTab { bool operator==(const RenameTab&) const = default; };
struct Copy { bool operator==(const Copy&) const = default; };
struct Paste { bool operator==(const Paste&) const = default; };
struct SelectAll { bool operator==(const SelectAll&) const = default; };
struct ClearConsole { bool operator==(const ClearConsole&) const = default; };
struct Search { bool operator==(const Search&) const = default; };
struct SearchNext { bool operator==(const SearchNext&) const = default; };
struct SearchPrevious { bool operator==(const SearchPrevious&) const = default; };
struct ShowShortcuts { bool operator==(const ShowShortcuts&) const = default; };
struct ScrollToTop { bool operator==(const ScrollToTop&) const = default; };
struct ScrollToBottom { bool operator==(const ScrollToBottom&) const = default; };
struct ScrollPageUp { bool operator==(const ScrollPageUp&) const = default; };
struct ScrollPageDown { bool operator==(const ScrollPageDown&) const = default; };
// clang-format on
}  // namespace shortcut_command

// The alternatives stand in tag order.
using ShortcutCommand = std::variant<
    shortcut_command::NewWindow, shortcut_command::NewWorkspace, shortcut_command::NewTab,
    shortcut_command::ClosePane, shortcut_command::CloseWorkspace, shortcut_command::Quit, shortcut_command::Split,
    shortcut_command::SelectWorkspace, shortcut_command::SelectTab, shortcut_command::CycleWorkspace,
    shortcut_command::CycleTab, shortcut_command::FocusNeighbor, shortcut_command::CyclePane,
    shortcut_command::AdjustFontSize, shortcut_command::ResetFontSize, shortcut_command::CycleSidebar,
    shortcut_command::ToggleZoom, shortcut_command::Equalize, shortcut_command::RenameWorkspace,
    shortcut_command::RenameTab, shortcut_command::Copy, shortcut_command::Paste, shortcut_command::SelectAll,
    shortcut_command::ClearConsole, shortcut_command::Search, shortcut_command::SearchNext,
    shortcut_command::SearchPrevious, shortcut_command::ShowShortcuts, shortcut_command::ScrollToTop,
    shortcut_command::ScrollToBottom, shortcut_command::ScrollPageUp, shortcut_command::ScrollPageDown>;

// The command of a keystroke, if it has one: with Shift held by the character Shift types on the key
// (`ui::Keystroke::shift_character`) first, then by the key's name, else by the US letter it stands for
// (`ui::Keystroke::us_letter`). Pure; fn and the repeat flag are never read.
std::optional<ShortcutCommand> shortcut(const ui::Keystroke& keystroke);

}  // namespace wendlow::commands
