/*
 * Supplies the words and buttons of every dialog card, the shortcut help list, and which tab-menu
 * entries are usable. `dialog_content` picks each card's text by the overlay alternative, and
 * every close or quit confirmation is built by `confirm` with the same cancel button.
 * `tab_menu_entries` looks the tab up in the model each time, so its answer follows the tab's
 * current position.
 */
#include "app/dialog_content.h"

namespace wendlow::app {
namespace {

constexpr std::string_view kStopsProcess = "A process is still running. Closing its terminal will stop it.";
// Shared by every close-type confirmation, so they all use the ids `cancel-close` and
// `confirm-close`.
constexpr DialogButton kCancelClose{"cancel-close", "Cancel"};
constexpr std::string_view kRenameHint = "Enter to save \u00b7 Esc to cancel";

// Builds a card with one body paragraph, no hint, and Cancel before the confirm button.
DialogContent confirm(std::string_view title, std::string_view body, std::string_view confirm_label) {
    return {title, {body}, {}, {kCancelClose, {"confirm-close", confirm_label}}};
}

}  // namespace

// A function-local static, built on first call, so the returned reference stays valid for the
// program's life.
const std::array<ShortcutHelpRow, 17>& shortcut_help_rows() {
    // The key labels name the modifiers as Linux keyboards print them, joined by "+".
    static const std::array<ShortcutHelpRow, 17> rows{{
        {"Super+Shift+N", "New window"},
        {"Super+N", "New workspace"},
        {"Super+1\u20269", "Switch workspace"},
        {"Super+\u2191 / \u2193", "Previous / next workspace"},
        {"Super+T", "New tab"},
        {"Ctrl+1\u20269", "Switch tab (hold Ctrl for hints)"},
        {"Super+\u2190 / \u2192 \u00b7 Ctrl+Shift+Tab / Ctrl+Tab", "Previous / next tab"},
        {"Super+D", "Split right"},
        {"Super+Shift+D", "Split down"},
        {"Super+Alt+arrows", "Focus adjacent pane"},
        {"Super+W", "Close pane / last tab"},
        {"Super+Enter", "Zoom focused pane"},
        {"Super++ / \u2212 / 0", "Font size"},
        {"Super+F", "Search scrollback"},
        {"Super+K", "Clear console"},
        {"Super+B", "Sidebar: on \u2192 narrow \u2192 off"},
        {"Double-click its name", "Rename tab / workspace"},
    }};
    return rows;
}

DialogContent dialog_content(const WorkspaceOverlay& overlay) {
    // Each alternative is matched at compile time; any alternative not listed falls to the final
    // branch.
    return std::visit(
        [](const auto& open) -> DialogContent {
            using T = std::decay_t<decltype(open)>;
            if constexpr (std::is_same_v<T, overlay::Shortcuts>) {
                return {"Keyboard shortcuts",
                        {},
                        "Drag dividers to resize. Double-click a divider to equalize it. Esc to return.",
                        {}};
            } else if constexpr (std::is_same_v<T, overlay::RenameWorkspace>) {
                return {"Rename workspace", {}, kRenameHint, {}};
            } else if constexpr (std::is_same_v<T, overlay::RenameTab>) {
                return {"Rename tab", {}, kRenameHint, {}};
            } else if constexpr (std::is_same_v<T, overlay::ConfirmClose>) {
                // The same overlay reads as a window or a session close depending on
                // `closing_window`.
                return open.closing_window ? confirm("Close window?", kStopsProcess, "Close window")
                                           : confirm("Close running session?", kStopsProcess, "Close session");
            } else if constexpr (std::is_same_v<T, overlay::ConfirmQuit>) {
                return confirm("Quit Wendlow?",
                               "Local processes are still running. Quitting will stop them in all windows.", "Quit");
            } else if constexpr (std::is_same_v<T, overlay::ConfirmCloseWorkspace>) {
                // Closing a workspace uses the same wording and labels as closing a single
                // session.
                return confirm("Close running session?", kStopsProcess, "Close session");
            } else if constexpr (std::is_same_v<T, overlay::ConfirmCloseTab>) {
                return confirm("Close tab?", "Closing this tab will stop all of its terminals and running processes.",
                               "Close tab");
            } else if constexpr (std::is_same_v<T, overlay::ConfirmTakeControl>) {
                // Uses its own button ids rather than `confirm-close`, so it is told apart from
                // the close confirmations.
                return {"Take control of this terminal?",
                        {"Fennet reports another client holding control. It does not provide that client's name or "
                         "process ID.",
                         "Taking control disconnects the other client's attachment to this terminal. The shell and "
                         "running programs keep running."},
                        {},
                        {{"cancel-take-control", "Cancel"}, {"confirm-take-control", "Take control"}}};
            } else if constexpr (std::is_same_v<T, overlay::ConfirmPaste>) {
                return {"Paste text with line breaks?",
                        {"It may run as commands in this terminal."},
                        {},
                        {{"cancel-paste", "Cancel"}, {"confirm-paste", "Paste"}}};
            } else {
                // The tab menu is not a card.
                return {};
            }
        },
        overlay);
}

// All entries start disabled, and the first tab with a matching id decides them. For example, with
// tabs 10, 11 and 12, tab 10 can move only right, 12 only left, and 11 both ways. A workspace's
// only tab can be closed but not moved.
std::array<MenuEntry, 3> tab_menu_entries(const model::WorkspaceGroup& group, std::uint64_t tab_id) {
    std::array<MenuEntry, 3> entries{{{"Close tab", false}, {"Reorder left", false}, {"Reorder right", false}}};
    for (const model::Workspace& workspace : group.workspaces) {
        for (std::size_t index = 0; index < workspace.tabs.size(); ++index) {
            if (workspace.tabs[index].id != tab_id) continue;
            entries[0].enabled = true;
            entries[1].enabled = index > 0;
            entries[2].enabled = index + 1 < workspace.tabs.size();
            return entries;
        }
    }
    // The tab is in no workspace, so every entry stays disabled.
    return entries;
}

}  // namespace wendlow::app
