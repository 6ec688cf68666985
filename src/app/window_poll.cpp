// The window poll: nothing outside the UI thread touches a window, so every 250 ms the window collects
// what changed elsewhere (relay, backend, launcher, terminals) and re-renders only when something shown did.
#include <QTimer>

#include <algorithm>

#include "app/model_replacement.h"
#include "app/shared_relay.h"
#include "app/workspace_group_view.h"
#include "editor/line_edit.h"
#include "text/lossy_utf8.h"

namespace wendlow::app {
namespace {

constexpr int kPollIntervalMs = 250;
constexpr std::string_view kReadOnlyTitle = "[Read-only:";
constexpr const char* kConnectionEnded = "Terminal connection ended. Switch tabs to reconnect.";
constexpr const char* kLauncherStopped = "Could not start Fennet: launcher stopped unexpectedly.";

}  // namespace

void WorkspaceGroupView::start_poll_loop() {
    // Single-shot and restarted after each poll, so polls never pile up behind a slow one; the timer is the
    // view's child and ends with it.
    poll_timer_ = new QTimer(this);
    poll_timer_->setSingleShot(true);
    poll_timer_->setInterval(kPollIntervalMs);
    QObject::connect(poll_timer_, &QTimer::timeout, this, [view = QPointer<WorkspaceGroupView>(this)] {
        if (!view || view->closing_) return;
        view->poll_once();
        if (view && !view->closing_ && view->poll_timer_) view->poll_timer_->start();
    });
    poll_timer_->start();
}

bool WorkspaceGroupView::take_model(model::WorkspaceGroup incoming, std::optional<std::uint64_t> focus) {
    ReplacedModel replaced = replace_model(model, std::move(incoming), focus, split_drag.has_value());
    model = std::move(replaced.model);
    // 7. A menu for a tab the server no longer has goes.
    if (const auto* menu = overlay ? std::get_if<overlay::TabContextMenu>(&*overlay) : nullptr) {
        const bool found = std::any_of(model.workspaces.begin(), model.workspaces.end(), [&](const auto& workspace) {
            return std::any_of(workspace.tabs.begin(), workspace.tabs.end(),
                               [&](const model::Tab& tab) { return tab.id == menu->tab_id; });
        });
        if (!found) dismiss();
    }
    return replaced.focus_changed;
}

void WorkspaceGroupView::poll_once() {
    bool notify = false;
    // 1. Only the relay's running state shows in this window.
    if (relay) {
        std::lock_guard lock(relay->mutex);
        relay->relay.poll();
        const relay::Status& now = relay->relay.status();
        const bool active =
            std::holds_alternative<relay::status::Starting>(now) || std::holds_alternative<relay::status::Ready>(now);
        if (active != relay_active) {
            relay_active = active;
            notify = true;
        }
    }

    // 2.
    bool replaced = false;
    bool focus_changed = false;
    for (backend::BackendEvent& event : backend->poll()) {
        if (auto* snapshot = std::get_if<backend::BackendEvent::Model>(&event.value)) {
            replaced = true;
            focus_changed = take_model(std::move(snapshot->model), snapshot->focus) || focus_changed;
        } else if (auto* connection = std::get_if<backend::BackendEvent::Connection>(&event.value)) {
            disconnected = std::move(connection->text);
            notify = true;
        } else if (auto* message = std::get_if<backend::BackendEvent::Message>(&event.value)) {
            status = std::move(message->text);
            notify = true;
        }
    }

    // 3. A launch report shows only while the server is still out of reach.
    if (launcher) {
        bool received = false;
        if (launcher->running) {
            const backend::fennet::FennetLauncher::Poll report = launcher->running->poll();
            using Progress = backend::fennet::FennetLauncher::Progress;
            if (report.progress != Progress::Running) {
                received = true;
                launcher->running.reset();
                launcher->error = report.progress == Progress::Reported ? report.report : kLauncherStopped;
                if (!disconnected) launcher->error.reset();
                notify = true;
            }
        }
        if (!received && !disconnected && launcher->error) {
            launcher->error.reset();
            notify = true;
        }
    }

    // 4.
    if (replaced) {
        if (search_pane && std::none_of(model.panes.begin(), model.panes.end(),
                                        [&](const model::Pane& pane) { return pane.id == *search_pane; })) {
            end_search();
        }
        sync();
        update();
        if (focus_changed && !overlay && !editor) focus_terminal();
    }

    // 5.
    const bool external = backend->external();
    bool directory_changed = false;
    std::vector<std::uint64_t> ended;
    for (const auto& [pane, terminal] : terminals) {
        if (!terminal->is_alive()) {
            ended.push_back(pane);
            continue;
        }
        std::string title = text::lossy_utf8(terminal->title());
        // A read-only title set by the terminal bridge marks the pane and wins over the server's.
        if (!title.starts_with(kReadOnlyTitle)) {
            if (auto named = backend->title(pane)) title = std::string(*named);
        }
        if (auto known = terminal_titles.find(pane); known == terminal_titles.end() || known->second != title) {
            terminal_titles[pane] = std::move(title);
            notify = true;
        }
        const std::string directory = text::lossy_utf8(terminal->directory());
        if (external || directory.empty()) continue;
        auto stored = std::find_if(model.panes.begin(), model.panes.end(),
                                   [pane](const model::Pane& each) { return each.id == pane; });
        if (stored != model.panes.end() && !same_directory(stored->directory, directory)) {
            stored->directory = directory;
            directory_changed = true;
            notify = true;
        }
    }

    // 6.
    if (!ended.empty()) {
        if (external) {
            for (const std::uint64_t pane : ended) {
                dispose_terminal(pane);
                terminal_errors[pane] = kConnectionEnded;
            }
            notify = true;
        } else {
            // An exited shell closes its pane like a user close; the last one closes the window.
            close_terminals(backend::BackendCommand::ClosePanes{ended}, ended);
            if (closing_) return;
        }
    }

    // 7, 8.
    if (directory_changed) save();
    if (notify) update();
}

}  // namespace wendlow::app
