// The workspace window's commands, and the keys that reach them ahead of the focused terminal or editor.
#include <QApplication>
#include <QKeyEvent>

#include <algorithm>
#include <variant>

#include "editor/line_edit.h"
#include "app/workspace_group_view.h"
#include "ui/key_capture.h"
#include "ui/keystroke.h"
#include "ui/queued_call.h"

namespace wendlow::app {
namespace {

namespace c = commands::shortcut_command;
using Command = backend::BackendCommand;

// Bounds for the font size. AdjustFontSize clamps into them, so a size of 38 with a step of +4
// gives 40. ResetFontSize goes back to kDefaultFontSize.
constexpr int kMinimumFontSize = 8;
constexpr int kMaximumFontSize = 40;
constexpr std::uint16_t kDefaultFontSize = 14;

// (index + step) mod count, in 0…count−1 whatever the step's sign.
std::size_t cycled(std::size_t index, long long step, std::size_t count) {
    // C++ `%` keeps the sign of the left side, so adding n and taking `%` again brings the result
    // into range. For example, index 0, step −1, count 3 gives (0 − 1) % 3 = −1, then (−1 + 3) % 3
    // = 2. Taking index % count first also maps a stale out-of-range index into range. The count
    // must not be zero, because that would divide by zero; callers check for emptiness first.
    const long long n = static_cast<long long>(count);
    return static_cast<std::size_t>(((static_cast<long long>(index % count) + step) % n + n) % n);
}

// Commands that end the search first and always finish with sync, focus and save.
bool in_group_a(const commands::ShortcutCommand& command) {
    // Group B is every other command. Those leave any search running and skip the trailing sync,
    // focus and save.
    return std::holds_alternative<c::NewWorkspace>(command) || std::holds_alternative<c::NewTab>(command) ||
           std::holds_alternative<c::Split>(command) || std::holds_alternative<c::SelectWorkspace>(command) ||
           std::holds_alternative<c::SelectTab>(command) || std::holds_alternative<c::CycleWorkspace>(command) ||
           std::holds_alternative<c::CycleTab>(command) || std::holds_alternative<c::FocusNeighbor>(command) ||
           std::holds_alternative<c::CyclePane>(command) || std::holds_alternative<c::AdjustFontSize>(command) ||
           std::holds_alternative<c::ResetFontSize>(command) || std::holds_alternative<c::CycleSidebar>(command) ||
           std::holds_alternative<c::ToggleZoom>(command) || std::holds_alternative<c::Equalize>(command);
}

// Held keys repeat only the commands that make sense again and again.
bool repeats(const commands::ShortcutCommand& command) {
    // A repeated key-down for any other command is swallowed by decide_key_down rather than run or
    // passed on.
    return std::holds_alternative<c::FocusNeighbor>(command) || std::holds_alternative<c::AdjustFontSize>(command) ||
           std::holds_alternative<c::ScrollPageUp>(command) || std::holds_alternative<c::ScrollPageDown>(command);
}

// What a key-down does, decided from the view's state alone.
enum class KeyDown : std::uint8_t {
    Pass,        // on to the focused terminal or editor
    Swallow,     // consumed, nothing runs
    RunGlobal,   // new window or quit, whatever is open; consumed, run unless repeated
    Confirm,     // "enter" in a confirmation
    Dismiss,     // "escape" in a dialog
    EndSearch,   // "escape" while searching
    Run,         // the command; consumed
};

}  // namespace

// Sees the window's key events before the focused widget does, and before Qt's shortcut map: a shortcut
// override accepted here keeps the application's own Super+Q action from quitting a second time.
void WorkspaceGroupView::install_key_capture() {
    // Override and Press both go through decide_key_down, so Qt is told a key is taken exactly
    // when the press will handle it. Key-up is claimed on its own terms. Every key event's
    // modifiers also reach note_modifiers.
    new ui::KeyCapture(*this, [this](const ui::Keystroke& keystroke, ui::KeyPhase phase) {
        if (phase == ui::KeyPhase::Override) return consumes_key_down(keystroke);
        if (phase == ui::KeyPhase::Press) return capture_key_down(keystroke);
        return capture_key_up(keystroke);
    }, [this](const QKeyEvent& event) { note_modifiers(event); });
}

// Every terminal gets the same action text. A font size of 16 is sent as "set_font_size:16".
void WorkspaceGroupView::broadcast_font_size() {
    const std::string action = "set_font_size:" + std::to_string(model.font_size);
    for (const auto& [pane, terminal] : terminals) terminal->action(action);
}

// Runs one shortcut command against the model or the backend. A `return` inside the visitor only
// leaves the lambda, so the group A steps at the end still run after any branch.
void WorkspaceGroupView::command(const commands::ShortcutCommand& chosen) {
    const bool group_a = in_group_a(chosen);
    if (group_a) end_search();
    model::Workspace* workspace = active_workspace(model);
    model::Tab* tab = active_tab(model);
    // This id is empty when no workspace is active. NewWorkspace and NewTab pass it to the backend
    // either way.
    const std::optional<std::uint64_t> workspace_id =
        workspace ? std::optional<std::uint64_t>(workspace->id) : std::nullopt;
    std::visit(
        [&](const auto& run) {
            using T = std::decay_t<decltype(run)>;
            // Group A.
            if constexpr (std::is_same_v<T, c::NewWorkspace>) {
                dispatch(Command::NewWorkspace{cwd().string(), workspace_id});
            } else if constexpr (std::is_same_v<T, c::NewTab>) {
                dispatch(Command::NewTab{cwd().string(), workspace_id});
            } else if constexpr (std::is_same_v<T, c::Split>) {
                // Splits the active tab's focused pane. With no active tab nothing is dispatched.
                if (tab) dispatch(Command::SplitPane{tab->focused_pane_id, run.axis, cwd().string()});
            } else if constexpr (std::is_same_v<T, c::SelectWorkspace>) {
                // An out-of-range index is ignored. Selecting 5 with three workspaces leaves the
                // active one unchanged.
                if (run.index < model.workspaces.size()) model.active_workspace_index = run.index;
            } else if constexpr (std::is_same_v<T, c::SelectTab>) {
                if (workspace && run.index < workspace->tabs.size()) workspace->active_tab_index = run.index;
            } else if constexpr (std::is_same_v<T, c::CycleWorkspace>) {
                if (!model.workspaces.empty()) {
                    // Wraps around at either end. With three workspaces, active 0 and step −1,
                    // workspace 2 becomes active.
                    model.active_workspace_index =
                        cycled(model.active_workspace_index, run.step, model.workspaces.size());
                }
            } else if constexpr (std::is_same_v<T, c::CycleTab>) {
                if (workspace && !workspace->tabs.empty()) {
                    workspace->active_tab_index = cycled(workspace->active_tab_index, run.step, workspace->tabs.size());
                }
            } else if constexpr (std::is_same_v<T, c::FocusNeighbor>) {
                if (tab) {
                    // neighbor gives nothing when no pane lies in that direction, and the focus
                    // then stays where it is.
                    if (auto next = tab->tree.neighbor(tab->focused_pane_id, run.direction)) {
                        tab->focused_pane_id = *next;
                    }
                }
            } else if constexpr (std::is_same_v<T, c::CyclePane>) {
                if (tab) {
                    // If the focused id is missing from the list, cycling starts at position 0.
                    // With panes [4, 7, 9], 9 focused and step +1, position 2 becomes 0, so pane 4
                    // gets the focus.
                    const std::vector<std::uint64_t> panes = tab->tree.panes();
                    auto found = std::find(panes.begin(), panes.end(), tab->focused_pane_id);
                    const std::size_t position =
                        found == panes.end() ? 0 : static_cast<std::size_t>(found - panes.begin());
                    tab->focused_pane_id = panes[cycled(position, run.step, panes.size())];
                }
            } else if constexpr (std::is_same_v<T, c::AdjustFontSize>) {
                // The sum is done in int so that a negative step cannot wrap the unsigned size.
                // For example, 9 − 3 = 6 is raised to 8.
                const int size = std::clamp(static_cast<int>(model.font_size) + run.step, kMinimumFontSize,
                                            kMaximumFontSize);
                model.font_size = static_cast<std::uint16_t>(size);
                broadcast_font_size();
            } else if constexpr (std::is_same_v<T, c::ResetFontSize>) {
                model.font_size = kDefaultFontSize;
                broadcast_font_size();
            } else if constexpr (std::is_same_v<T, c::CycleSidebar>) {
                // The sidebar cycles On → Narrow → Off → On.
                model.sidebar = model.sidebar == model::SidebarMode::On       ? model::SidebarMode::Narrow
                                : model.sidebar == model::SidebarMode::Narrow ? model::SidebarMode::Off
                                                                              : model::SidebarMode::On;
            } else if constexpr (std::is_same_v<T, c::ToggleZoom>) {
                // Asks the backend for the opposite of the tab's current zoom state rather than
                // changing it locally.
                if (tab) dispatch(Command::ZoomPane{tab->focused_pane_id, !tab->zoomed});
            } else if constexpr (std::is_same_v<T, c::Equalize>) {
                if (tab) dispatch(Command::EqualizeTab{tab->id});
            }
            // Group B.
            else if constexpr (std::is_same_v<T, c::NewWindow>) {
                // With no creator set, NewWindow does nothing. A string returned by the creator is
                // an error; it is shown as the status and the view repaints.
                if (!open_creator_) return;
                if (std::optional<std::string> error = open_creator_()) {
                    status = std::move(*error);
                    update();
                }
            } else if constexpr (std::is_same_v<T, c::ClosePane>) {
                if (tab) {
                    // Only the focused pane is closed. Its id goes both into the backend command
                    // and to close_terminals.
                    const std::vector<std::uint64_t> panes{tab->focused_pane_id};
                    close_terminals(Command::ClosePanes{panes}, panes);
                }
            } else if constexpr (std::is_same_v<T, c::CloseWorkspace>) {
                if (!workspace) return;
                // With an external backend, the user must confirm first. Otherwise every pane of
                // every tab in the workspace is gathered and closed.
                if (backend->external()) {
                    open_overlay(overlay::ConfirmCloseWorkspace{workspace->id});
                    return;
                }
                std::vector<std::uint64_t> panes;
                for (const model::Tab& each : workspace->tabs) {
                    for (const std::uint64_t pane : each.tree.panes()) panes.push_back(pane);
                }
                request_close(std::move(panes), false);
            } else if constexpr (std::is_same_v<T, c::Quit>) {
                // Quitting reads and changes every window, so it waits until this event is over.
                ui::queue_call(qApp, [](QCoreApplication&) { request_quit(); });
            } else if constexpr (std::is_same_v<T, c::RenameWorkspace>) {
                if (!workspace) return;
                // The current name is copied before the overlay opens, and the editor starts out
                // holding it.
                std::string name = workspace->name;
                open_overlay(overlay::RenameWorkspace{workspace->id});
                start_editor(std::move(name));
            } else if constexpr (std::is_same_v<T, c::RenameTab>) {
                if (!tab) return;
                // The editor starts with the tab's displayed title, as returned by tab_title.
                std::string title = tab_title(*tab);
                open_overlay(overlay::RenameTab{tab->id});
                start_editor(std::move(title));
            } else if constexpr (std::is_same_v<T, c::Copy>) {
                // Copy, paste and select-all are sent as named actions through terminal_action.
                terminal_action("copy_to_clipboard");
            } else if constexpr (std::is_same_v<T, c::Paste>) {
                terminal_action("paste_from_clipboard");
            } else if constexpr (std::is_same_v<T, c::SelectAll>) {
                terminal_action("select_all");
            } else if constexpr (std::is_same_v<T, c::ClearConsole>) {
                if (!tab) return;
                // The console is cleared only if a terminal exists for the focused pane.
                if (auto found = terminals.find(tab->focused_pane_id); found != terminals.end()) {
                    clear_console(*found->second);
                }
            } else if constexpr (std::is_same_v<T, c::Search>) {
                // Records which pane is being searched, or none when there is no tab. That pane id
                // is what later lets escape end the search. The search text starts empty.
                search_pane = tab ? std::optional<std::uint64_t>(tab->focused_pane_id) : std::nullopt;
                start_editor(std::string());
            } else if constexpr (std::is_same_v<T, c::SearchNext>) {
                terminal_action("navigate_search:next");
            } else if constexpr (std::is_same_v<T, c::SearchPrevious>) {
                terminal_action("navigate_search:previous");
            } else if constexpr (std::is_same_v<T, c::ShowShortcuts>) {
                open_overlay(overlay::Shortcuts{});
            } else if constexpr (std::is_same_v<T, c::ScrollToTop>) {
                terminal_action("scroll_to_top");
            } else if constexpr (std::is_same_v<T, c::ScrollToBottom>) {
                terminal_action("scroll_to_bottom");
            } else if constexpr (std::is_same_v<T, c::ScrollPageUp>) {
                terminal_action("scroll_page_up");
            } else if constexpr (std::is_same_v<T, c::ScrollPageDown>) {
                terminal_action("scroll_page_down");
            } else {
                // Because this assertion depends on T, a new command type without a branch above
                // fails to compile.
                static_assert(sizeof(T) == 0, "every command has its work");
            }
        },
        chosen);
    // Done after the model change, so the view, focus and saved state reflect the new selection.
    if (group_a) {
        sync();
        focus_terminal();
        save();
    }
}

namespace {

// `command` is filled only for RunGlobal and Run.
struct KeyDownDecision {
    KeyDown step = KeyDown::Pass;
    std::optional<commands::ShortcutCommand> command;
};

// Reads the view without changing it, so both the shortcut override and the press can ask the same
// question. The order of checks matters: new-window and quit work even while a dialog is open, and
// a dialog takes keys before search or shortcuts do.
KeyDownDecision decide_key_down(const WorkspaceGroupView& view, const ui::Keystroke& keystroke) {
    // 1. The window-cycling chord belongs to the desktop.
    if (keystroke.cmd && !keystroke.ctrl && !keystroke.alt && !keystroke.fn &&
        (keystroke.key == "`" || keystroke.key == "~")) {
        // An empty decision is Pass with no command, so the chord reaches the system.
        return {};
    }
    // 2.
    std::optional<commands::ShortcutCommand> command = commands::shortcut(keystroke);
    if (command && (std::holds_alternative<c::NewWindow>(*command) || std::holds_alternative<c::Quit>(*command))) {
        return {KeyDown::RunGlobal, command};
    }
    // 3.
    if (view.overlay) {
        // A dialog with an editor, such as a rename, gets every key, including enter and escape.
        if (view.editor) return {};
        if (keystroke.key == "enter") return {KeyDown::Confirm, std::nullopt};
        if (keystroke.key == "escape") return {KeyDown::Dismiss, std::nullopt};
        // Any other key is consumed so it never reaches the terminal behind the dialog.
        return {KeyDown::Swallow, std::nullopt};
    }
    // 4.
    if (view.search_pane && keystroke.key == "escape") return {KeyDown::EndSearch, std::nullopt};
    // While the editor has focus, shortcuts are not run and keys go to it.
    if (view.editor && view.window()->focusWidget() == view.editor.data()) return {};
    if (!command) return {};
    // A held key for a non-repeating command is swallowed, not passed, so it neither reruns the
    // command nor types into the terminal.
    if (keystroke.repeat && !repeats(*command)) return {KeyDown::Swallow, std::nullopt};
    return {KeyDown::Run, command};
}

}  // namespace

// Has no side effects and reports taken for every step except Pass.
bool WorkspaceGroupView::consumes_key_down(const ui::Keystroke& keystroke) const {
    return decide_key_down(*this, keystroke).step != KeyDown::Pass;
}

bool WorkspaceGroupView::capture_key_down(const ui::Keystroke& keystroke) {
    const KeyDownDecision decision = decide_key_down(*this, keystroke);
    switch (decision.step) {
        case KeyDown::Pass:
            return false;
        case KeyDown::Swallow:
            break;
        case KeyDown::RunGlobal:
            // A repeated new-window or quit key is still consumed, but it runs only on the first
            // press.
            if (!keystroke.repeat) command(*decision.command);
            break;
        case KeyDown::Confirm:
            // Take-control and paste confirmations have their own answers. Enter does nothing in
            // the shortcuts list or the tab menu. Any other overlay confirms a close.
            if (std::holds_alternative<overlay::ConfirmTakeControl>(*overlay)) {
                confirm_take_control();
            } else if (std::holds_alternative<overlay::ConfirmPaste>(*overlay)) {
                answer_paste(true);
            } else if (!std::holds_alternative<overlay::Shortcuts>(*overlay) &&
                       !std::holds_alternative<overlay::TabContextMenu>(*overlay)) {
                confirm_close();
            }
            break;
        case KeyDown::Dismiss:
            dismiss();
            break;
        case KeyDown::EndSearch:
            // Ends the search, returns focus to the terminal and repaints.
            end_search();
            focus_terminal();
            update();
            break;
        case KeyDown::Run:
            command(*decision.command);
            break;
    }
    // Every step except Pass reports the key as handled.
    return true;
}

bool WorkspaceGroupView::capture_key_up(const ui::Keystroke& keystroke) const {
    // A release is claimed whenever a dialog is open or the key maps to a shortcut, so the focused
    // widget does not see half of a key it never got pressed.
    return overlay.has_value() || commands::shortcut(keystroke).has_value();
}

void WorkspaceGroupView::on_row_click(std::size_t row, Click click) {
    // Selecting comes first, because RenameWorkspace acts on the active workspace. A mouse
    // double-click therefore renames the row just clicked.
    command(c::SelectWorkspace{row});
    if (click.mouse && click.count == 2) command(c::RenameWorkspace{});
}

void WorkspaceGroupView::on_tab_click(std::size_t tab, Click click) {
    // Non-standard clicks neither select nor rename. A mouse double-click then renames the tab
    // just selected.
    if (!click.standard) return;
    command(c::SelectTab{tab});
    if (click.mouse && click.count == 2) command(c::RenameTab{});
}

}  // namespace wendlow::app
