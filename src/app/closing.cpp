// Closing panes, tabs, workspaces and windows, and quitting: whatever would stop a running local process
// asks first, through one of the confirmation dialogs.
#include <QApplication>

#include <algorithm>
#include <system_error>

#include "app/state_files.h"
#include "app/workspace_group_view.h"
#include "editor/line_edit.h"

namespace wendlow::app {
namespace {

// The tab with this id in any workspace, first match.
const model::Tab* find_tab(const model::WorkspaceGroup& group, std::uint64_t tab_id) {
    for (const model::Workspace& workspace : group.workspaces) {
        for (const model::Tab& tab : workspace.tabs) {
            if (tab.id == tab_id) return &tab;
        }
    }
    return nullptr;
}

}  // namespace

bool WorkspaceGroupView::needs_confirmation(std::uint64_t pane) const {
    // A pane without a live terminal has no process to stop.
    auto found = terminals.find(pane);
    return found != terminals.end() && found->second->needs_confirm();
}

void WorkspaceGroupView::request_close(std::vector<std::uint64_t> panes, bool closing_window) {
    // 1.
    if (std::any_of(panes.begin(), panes.end(), [this](std::uint64_t pane) { return needs_confirmation(pane); })) {
        open_overlay(overlay::ConfirmClose{std::move(panes), closing_window});
        return;
    }
    // 2.
    if (closing_window) {
        save();
        close_window();
        return;
    }
    close_terminals(backend::BackendCommand::ClosePanes{panes}, panes);
}

void WorkspaceGroupView::confirm_close() {
    if (!overlay) return;
    WorkspaceOverlay confirmed = std::move(*overlay);
    overlay.reset();
    show_modal();
    if (auto* close = std::get_if<overlay::ConfirmClose>(&confirmed)) {
        frozen_frames.clear();
        if (close->closing_window) {
            save();
            close_window();
        } else {
            close_terminals(backend::BackendCommand::ClosePanes{close->panes}, close->panes);
        }
    } else if (std::holds_alternative<overlay::ConfirmQuit>(confirmed)) {
        // exit, not quit: see `request_quit`.
        QCoreApplication::exit(0);
    } else if (auto* workspace = std::get_if<overlay::ConfirmCloseWorkspace>(&confirmed)) {
        dispatch(backend::BackendCommand::CloseWorkspace{workspace->workspace_id});
        dismiss();
    } else if (auto* tab = std::get_if<overlay::ConfirmCloseTab>(&confirmed)) {
        frozen_frames.clear();
        close_tab_now(tab->tab_id);
    } else {
        // Not a confirmation: closing it is all there is to do.
        dismiss();
    }
}

void WorkspaceGroupView::close_terminals(backend::BackendCommand command, const std::vector<std::uint64_t>& panes) {
    // 1.
    if (search_pane && std::find(panes.begin(), panes.end(), *search_pane) != panes.end()) end_search();
    // 2. The server's terminals stay until its next model no longer has the panes.
    if (backend->external()) {
        dispatch(std::move(command));
        dismiss();
        return;
    }
    // 3. Stopping the terminals stops their processes; the shell backend edits the model at once.
    for (const std::uint64_t pane : panes) dispose_terminal(pane);
    dispatch(std::move(command));
    // 4.
    if (!model.workspaces.empty()) {
        sync();
        if (!overlay && !editor) focus_terminal();
        save();
        return;
    }
    // 5. The next start finds no layout to restore; a file that cannot go does not keep the window open.
    if (persist_workspaces) {
        // A layout that could not be read is kept aside rather than removed.
        if (ignored_layout_) static_cast<void>(keep_ignored_layout(config_dir_, *ignored_layout_));
        std::error_code ignored;
        std::filesystem::remove(state_file(config_dir_, true), ignored);
    }
    close_window();
}

void WorkspaceGroupView::close_tab_now(std::uint64_t tab_id) {
    const model::Tab* tab = find_tab(model, tab_id);
    if (tab == nullptr) {
        dismiss();
        return;
    }
    const std::vector<std::uint64_t> panes = tab->tree.panes();
    close_terminals(backend::BackendCommand::CloseTab{tab_id}, panes);
}

void WorkspaceGroupView::tab_menu_action(std::uint64_t tab_id, TabMenuAction action) {
    dismiss();
    if (action != TabMenuAction::Close) {
        dispatch(backend::BackendCommand::MoveTab{tab_id, action == TabMenuAction::ReorderRight});
        sync();
        focus_terminal();
        save();
        return;
    }
    const model::Tab* tab = find_tab(model, tab_id);
    if (tab == nullptr) return;
    const std::vector<std::uint64_t> panes = tab->tree.panes();
    if (backend->external() ||
        std::any_of(panes.begin(), panes.end(), [this](std::uint64_t pane) { return needs_confirmation(pane); })) {
        open_overlay(overlay::ConfirmCloseTab{tab_id});
        return;
    }
    close_tab_now(tab_id);
}

void WorkspaceGroupView::close_window() {
    closing_ = true;
    shut_relay_down();
    if (QPointer<QWidget> mobile = std::exchange(mobile_window, nullptr)) mobile->close();
    drop_terminals();
    if (remove_window) remove_window();
}

void request_quit() {
    // 1, 2. Windows in the toolkit's order; a server keeps its shells running, so it never asks.
    for (WorkspaceGroupView* view : workspace_views()) {
        if (!view->backend || view->backend->external()) continue;
        const bool busy = std::any_of(view->terminals.begin(), view->terminals.end(),
                                      [view](const auto& entry) { return view->needs_confirmation(entry.first); });
        if (!busy) continue;
        view->open_overlay(overlay::ConfirmQuit{});
        view->window()->raise();
        view->window()->activateWindow();
        return;
    }
    // 3. exit, not quit: Qt's quit first offers every window a close event, and a workspace window answers
    // those through its close hook, which would close windows one by one instead of quitting. exit still
    // emits aboutToQuit, so every view saves and shuts down.
    QCoreApplication::exit(0);
}

}  // namespace wendlow::app
