#include "app/workspace_group_view.h"

#include <QApplication>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <type_traits>

#include "app/shared_relay.h"
#include "app/state_files.h"
#include "backend/shell_backend.h"
#include "settings/config_dir.h"
#include "ui/paint.h"

namespace wendlow::app {
namespace {

constexpr const char* kLocalFennetName = "local Fennet";

std::string ssh_name(const std::string& destination) { return "ssh-remote-fennet-backend (" + destination + ")"; }

}  // namespace

ViewEnvironment ViewEnvironment::from_process() {
    ViewEnvironment environment;
    environment.config_dir = settings::config_dir();
    environment.home = settings::home_dir();
    environment.warn = [](const std::string& line) { std::fprintf(stderr, "wendlow: %s\n", line.c_str()); };
    environment.make_relay = [](const std::string& socket) {
        return std::make_shared<SharedRelay>(socket, relay::RelayOptions{});
    };
    return environment;
}

WorkspaceGroupView::WorkspaceGroupView(backend::WorkspaceGroupBackendConfig config, bool restore,
                                       const windows::WorkspaceGroupWindowStyle& style, ViewEnvironment environment,
                                       QWidget* parent)
    : QWidget(parent), style(style), config_dir_(environment.config_dir), warn_(environment.warn),
      home_(environment.home),
      terminal_factory_(std::move(environment.terminal_factory)),
      open_creator_(std::move(environment.open_creator)),
      open_mobile_connection_(std::move(environment.open_mobile_connection)),
      open_local_shells_(std::move(environment.open_local_shells)),
      start_launcher_(std::move(environment.start_launcher)) {
    if (!start_launcher_) {
        start_launcher_ = [](std::string socket) { return backend::fennet::FennetLauncher::start(std::move(socket)); };
    }
    // 1. The relay of a local server, idle.
    if (const auto* fennet = std::get_if<backend::FennetConfig>(&config); fennet && environment.make_relay) {
        relay = environment.make_relay(fennet->api_socket_path);
    }

    // 2. The model: the saved layout of the first local-shell window, else a fresh one with the preferences.
    const bool restoring = restore && std::holds_alternative<backend::ShellConfig>(config);
    LoadedModel loaded = load_model(restoring, StateFiles{config_dir_, environment.warn});
    model = std::move(loaded.model);
    persist_workspaces = loaded.persist_workspaces;
    ignored_layout_ = loaded.ignored_layout;

    // 3. The backend.
    std::visit(
        [&](auto& chosen) {
            using Config = std::decay_t<decltype(chosen)>;
            if constexpr (std::is_same_v<Config, backend::ShellConfig>) {
                if (model.workspaces.empty()) model.new_workspace(environment.home.value_or("/"));
                backend = std::make_unique<backend::ShellBackend>();
            } else if constexpr (std::is_same_v<Config, backend::FennetConfig>) {
                backend = backend::fennet::FennetBackend::with_transport(chosen.api_socket_path, kLocalFennetName,
                                                                         nullptr, std::move(environment.fennet));
                disconnected = std::string("Connecting to ") + kLocalFennetName + "\u2026";
                launcher = FennetLauncherState{std::nullopt, std::move(chosen.api_socket_path), std::nullopt};
            } else {
                // Validation and the private directory are the backend's: a refused destination makes none.
                backend = std::make_unique<backend::ssh::SshRemoteFennetBackend>(chosen.destination,
                                                                                std::move(environment.ssh));
                disconnected = "Connecting to " + ssh_name(chosen.destination) + "\u2026";
            }
        },
        config);

    // 5. The quit handler, for as long as the view exists.
    quit_subscription = QObject::connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { on_app_quit(); });

    install_key_capture();
    // 4.
    start_poll_loop();

    // 6. Until the terminals arrive the view itself holds the keyboard focus.
    // Not on a click: pressing a tab or a divider leaves the keyboard where it is.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocus();
}

WorkspaceGroupView::~WorkspaceGroupView() {
    // The relay first: its worker forwards the server's sockets, which the backend below stops using.
    shut_relay_down();
    QObject::disconnect(quit_subscription);
    drop_terminals();
}

void WorkspaceGroupView::drop_terminals() {
    std::vector<std::uint64_t> panes;
    for (const auto& [pane, terminal] : terminals) panes.push_back(pane);
    for (const std::uint64_t pane : panes) dispose_terminal(pane);
}

void WorkspaceGroupView::shut_relay_down() {
    if (!relay) return;
    std::lock_guard lock(relay->mutex);
    relay->relay.shutdown();
}

void WorkspaceGroupView::save() {
    if (auto saved = save_state(model, persist_workspaces, config_dir_, ignored_layout_); !saved) {
        status = save_error_ = saved.error();
    } else {
        // Kept aside and replaced; a model without a workspace writes nothing and leaves the file.
        if (!model.workspaces.empty()) ignored_layout_.reset();
        // Selecting a workspace or tab saves without a dispatch, so only this save can retire its own error;
        // any other text in `status` is not the save's to clear.
        if (save_error_ && status == save_error_) status.reset();
        save_error_.reset();
    }
    update();
}

void WorkspaceGroupView::on_app_quit() {
    save();
    shut_relay_down();
    backend->shutdown();
}

void WorkspaceGroupView::dispatch(backend::BackendCommand command) {
    if (backend->external() && disconnected) {
        status = "Fennet is disconnected; command was not sent";
    } else if (auto done = backend->execute(std::move(command), model); !done) {
        status = done.error();
    } else {
        // The last command's outcome is what the status says: an old error must not outlive a success.
        status.reset();
    }
    update();
}

void WorkspaceGroupView::open_mobile_connection() {
    if (open_mobile_connection_) open_mobile_connection_(*this);
}

void WorkspaceGroupView::resizeEvent(QResizeEvent*) {
    if (overlay) show_modal();
    update();
}

std::vector<WorkspaceGroupView*> workspace_views() {
    std::vector<WorkspaceGroupView*> views;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        for (QObject* child : window->children()) {
            if (auto* view = dynamic_cast<WorkspaceGroupView*>(child)) views.push_back(view);
        }
    }
    return views;
}

}  // namespace wendlow::app
