// The workspace window's pane terminals: one per shown pane (or per pane, with local shells), kept in
// line with the model by `sync`, and the small operations on one pane's terminal.
#include <QApplication>

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "app/terminal_configuration.h"
#include "app/workspace_group_view.h"
#include "text/lossy_utf8.h"

namespace wendlow::app {
namespace {

const model::Pane* find_pane(const model::WorkspaceGroup& group, std::uint64_t id) {
    auto found = std::find_if(group.panes.begin(), group.panes.end(), [id](const model::Pane& p) { return p.id == id; });
    return found == group.panes.end() ? nullptr : &*found;
}

bool contains(const std::vector<std::uint64_t>& panes, std::uint64_t pane) {
    return std::find(panes.begin(), panes.end(), pane) != panes.end();
}

bool is_directory(const std::string& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_directory(path, error);
}

// Hidden and unfocused: its pane is not shown, a dialog is open, or it is going away.
void deactivate(PaneTerminal& terminal) {
    terminal.active = false;
    terminal.wanted_visible = false;
    if (terminal.shown) {
        terminal.shown = false;
        terminal.set_visible(false);
    }
    terminal.set_focus(false);
}

}  // namespace

std::expected<std::unique_ptr<PaneTerminal>, std::string> WorkspaceGroupView::create_terminal(
    std::uint64_t pane, backend::TerminalLaunch launch) {
    // 1. The configuration comes first so that a failure below never leaves a file behind.
    const std::string configuration = terminal_configuration(style, model.font_size, config_dir_, warn_);
    // 2, 3. The library takes NUL-terminated texts.
    std::string directory = text::lossy_utf8(launch.cwd);
    if (directory.find('\0') != std::string::npos) {
        return std::unexpected("terminal working directory contains a NUL byte: " + directory);
    }
    if (launch.command.find('\0') != std::string::npos) {
        return std::unexpected(std::string("terminal command contains a NUL byte"));
    }
    // 4. The file lives as long as the terminal; a failed request drops it.
    auto theme = tavo::TerminalThemeState::create(configuration, tavo::temporary_directory());
    if (!theme) return std::unexpected(std::move(theme.error()));
    // 5.
    if (theme->path().find('\0') != std::string::npos) {
        return std::unexpected(std::string("temporary Vessa theme path contains a NUL byte"));
    }
    // 6-9. Handles, surface, clipboard policy and view are the factory's. A program's reads and held writes
    // are refused; a held paste, whose lines could run as commands, waits for the user's answer. The
    // library asks from inside a call into the terminal: the question opens after it.
    ClipboardPolicy policy = [view = QPointer<WorkspaceGroupView>(this), pane](const ClipboardApproval& asked) {
        if (asked.kind == ClipboardApproval::Kind::Paste && view) {
            QMetaObject::invokeMethod(
                view.data(), [view, pane] { view->ask_paste(pane); }, Qt::QueuedConnection);
        }
        return false;
    };
    TerminalRequest request{std::move(directory), std::move(launch.command), std::move(*theme), std::move(policy),
                            this, pane_body_geometry(pane)};
    auto terminal = terminal_factory_(std::move(request));
    if (!terminal) return std::unexpected("initialize libvessa: " + terminal.error());
    return terminal;
}

void WorkspaceGroupView::spawn_terminal(std::uint64_t pane, backend::TerminalLaunch launch) {
    auto created = create_terminal(pane, std::move(launch));
    if (!created) {
        terminal_errors[pane] = std::move(created.error());
        return;
    }
    std::unique_ptr<PaneTerminal> terminal = std::move(*created);
    // 10. Wheel events belong to the program in a server's terminal.
    terminal->set_mouse_scroll_reporting(backend->external());
    // 11. Clicking into the terminal makes its pane the focused one. The focused flag follows the keyboard
    // both ways, window activation included (Qt moves the focus to nothing and back then), so that no sync
    // tells a terminal it has a focus it lost.
    QWidget* target = terminal->widget();
    if (auto old = terminal_focus_subscriptions.find(pane); old != terminal_focus_subscriptions.end()) {
        QObject::disconnect(old->second);
    }
    terminal_focus_subscriptions[pane] =
        QObject::connect(qApp, &QApplication::focusChanged, this, [this, pane, target](QWidget* old, QWidget* now) {
            if (old != target && now != target) return;
            if (auto found = terminals.find(pane); found != terminals.end() && found->second->widget() == target) {
                found->second->focused = now == target && target->isActiveWindow();
            }
            if (now == target && old != target) on_terminal_focus(pane);
        });
    // 12.
    terminal_errors.erase(pane);
    terminals[pane] = std::move(terminal);
}

void WorkspaceGroupView::apply_visibility(PaneTerminal& terminal) {
    if (terminal.laid_out != terminal.shown) {
        terminal.shown = terminal.laid_out;
        terminal.set_visible(terminal.shown);
    }
    terminal.set_focus(terminal.focused);
}

void WorkspaceGroupView::sync() {
    // 1.
    scroll_to_active();
    // 2.
    const std::vector<std::uint64_t> shown = shown_panes(model);
    // 3, 4. A server's shells live in the server: leaving a tab drops its terminals and forgets its errors,
    // and coming back launches again. Local shells live as long as their pane.
    const bool external = backend->external();
    auto gone = [&](std::uint64_t pane) {
        return find_pane(model, pane) == nullptr || (external && !contains(shown, pane));
    };
    std::vector<std::uint64_t> dropped;
    for (const auto& [pane, terminal] : terminals) {
        if (gone(pane)) dropped.push_back(pane);
    }
    for (const std::uint64_t pane : dropped) dispose_terminal(pane);
    std::erase_if(terminal_errors, [&](const auto& entry) { return gone(entry.first); });
    // 5. Without a factory the panes wait.
    if (terminal_factory_) {
        for (const std::uint64_t pane : shown) {
            if (terminals.contains(pane) || terminal_errors.contains(pane)) continue;
            auto launch = backend->terminal(pane, model);
            if (launch) spawn_terminal(pane, std::move(*launch));
            else terminal_errors[pane] = std::move(launch.error());
        }
    }
    // 6. A new terminal stays invisible until its first layout.
    for (const auto& [pane, terminal] : terminals) {
        if (!overlay && contains(shown, pane)) {
            terminal->active = true;
            terminal->wanted_visible = true;
            apply_visibility(*terminal);
        } else {
            deactivate(*terminal);
        }
    }
    // 7.
    update();
}

void WorkspaceGroupView::focus_terminal() {
    const model::Tab* tab = active_tab(model);
    auto found = tab ? terminals.find(tab->focused_pane_id) : terminals.end();
    if (found == terminals.end()) {
        setFocus();
        return;
    }
    PaneTerminal& terminal = *found->second;
    terminal.active = true;
    terminal.wanted_visible = true;
    apply_visibility(terminal);
    QWidget* target = terminal.widget();
    target->setFocus();
    terminal.focused = target->hasFocus() && window()->isActiveWindow();
    terminal.set_focus(terminal.focused);
}

void WorkspaceGroupView::dispose_terminal(std::uint64_t pane) {
    // The focus listener goes before the widget: deleting a focused widget moves the window's focus.
    if (auto subscription = terminal_focus_subscriptions.find(pane);
        subscription != terminal_focus_subscriptions.end()) {
        QObject::disconnect(subscription->second);
        terminal_focus_subscriptions.erase(subscription);
    }
    if (auto found = terminals.find(pane); found != terminals.end()) {
        std::unique_ptr<PaneTerminal> terminal = std::move(found->second);
        terminals.erase(found);
        deactivate(*terminal);
    }
    terminal_titles.erase(pane);
    terminal_errors.erase(pane);
    frozen_frames.erase(pane);
}

void WorkspaceGroupView::reconnect_terminal(std::uint64_t pane, bool takeover) {
    if (disconnected || !contains(shown_panes(model), pane) || !readonly(pane)) return;
    auto launch = takeover ? backend->takeover_terminal(pane, model) : backend->terminal(pane, model);
    if (!launch) {
        status = std::move(launch.error());
        update();
        return;
    }
    end_search();
    dispose_terminal(pane);
    spawn_terminal(pane, std::move(*launch));
    status.reset();
    model.focus(pane);
    sync();
    focus_terminal();
    update();
}

void WorkspaceGroupView::confirm_take_control() {
    const auto* take = overlay ? std::get_if<overlay::ConfirmTakeControl>(&*overlay) : nullptr;
    if (take == nullptr) return;
    const std::uint64_t pane = take->pane_id;
    dismiss();
    reconnect_terminal(pane, true);
}

void WorkspaceGroupView::terminal_action(std::string_view action) {
    std::optional<std::uint64_t> pane = search_pane;
    if (!pane) {
        const model::Tab* tab = active_tab(model);
        if (tab == nullptr) return;
        pane = tab->focused_pane_id;
    }
    auto found = terminals.find(*pane);
    if (found == terminals.end() || action.find('\0') != std::string_view::npos) return;
    found->second->action(action);
}

void WorkspaceGroupView::clear_console(PaneTerminal& terminal) {
    if (backend->external()) {
        // The shell runs in the server: ctrl-l reaches it like a typed key.
        terminal.send_key(KeyAction::Press, "l", std::nullopt, kControl);
        terminal.send_key(KeyAction::Release, "l", std::nullopt, kControl);
    } else {
        terminal.action("clear_screen");
    }
}

std::filesystem::path WorkspaceGroupView::cwd() const {
    std::string candidate;
    if (const model::Tab* tab = active_tab(model)) {
        if (auto found = terminals.find(tab->focused_pane_id); found != terminals.end()) {
            candidate = found->second->directory();
        }
        if (candidate.empty()) {
            if (const model::Pane* pane = find_pane(model, tab->focused_pane_id)) candidate = pane->directory;
        }
    }
    if (is_directory(candidate)) return candidate;
    if (home_ && !home_->empty()) return *home_;
    return "/";
}

bool WorkspaceGroupView::readonly(std::uint64_t pane) const {
    if (!backend->external()) return false;
    auto found = terminal_titles.find(pane);
    return found != terminal_titles.end() && found->second.starts_with("[Read-only:");
}

std::string WorkspaceGroupView::tab_title(const model::Tab& tab) const {
    if (tab.name && !tab.name->empty()) return *tab.name;
    if (auto title = backend->title(tab.focused_pane_id); title && !title->empty()) return std::string(*title);
    if (auto found = terminal_titles.find(tab.focused_pane_id); found != terminal_titles.end() && !found->second.empty()) {
        return found->second;
    }
    if (const model::Pane* pane = find_pane(model, tab.focused_pane_id)) {
        // "/srv/logs/" names "logs": trailing separators are not a component.
        std::string_view directory = pane->directory;
        while (directory.size() > 1 && directory.back() == '/') directory.remove_suffix(1);
        const std::filesystem::path name = std::filesystem::path(directory).filename();
        if (!name.empty() && name != "." && name != ".." && name != "/") return name.string();
    }
    return "Terminal";
}

void WorkspaceGroupView::on_terminal_focus(std::uint64_t pane) {
    model.focus(pane);
    update();
}

void WorkspaceGroupView::end_search() {
    if (search_pane) terminal_action("end_search");
    search_pane.reset();
    drop_editor();
}

}  // namespace wendlow::app
