#include "main/launch_ui.h"

#include <QAction>
#include <QApplication>
#include <QPointer>

#include <xcb/xcb.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/embedded_terminal.h"
#include "app/workspace_group_view.h"
#include "files/unix_socket.h"
#include "main/modes.h"
#include "main/quit_signals.h"
#include "mobile_connection/mobile_connection_window.h"
#include "settings/config_dir.h"
#include "settings/ssh_remotes.h"
#include "tavo/terminal_theme_state.h"
#include "tavo/vessa_shim.h"
#include "ui/queued_call.h"
#include "windows/open_workspace.h"
#include "windows/window_creator.h"

namespace wendlow::cli {
namespace {

constexpr const char* kQuitName = "wendlow::Quit";
constexpr const char* kNewWindowName = "wendlow::NewWindow";

QAction* find_action(const char* name) {
    for (QObject* child : qApp->children()) {
        if (auto* action = dynamic_cast<QAction*>(child); action && action->objectName() == name) return action;
    }
    return nullptr;
}

// An application-wide action. The label after the tab is what the menu shows as its shortcut: Super, as
// the Linux keyboard names the key, where Qt would say "Meta".
QAction* make_action(const char* name, const QString& text, const QString& label, const QKeySequence& keys) {
    auto* action = new QAction(text + '\t' + label, qApp);
    action->setObjectName(name);
    action->setShortcut(keys);
    action->setShortcutContext(Qt::ApplicationShortcut);
    return action;
}

// Quitting looks at every window, so it runs after the action's own dispatch.
void on_quit() {
    ui::queue_call(qApp, [](QCoreApplication&) { app::request_quit(); });
}

app::ViewEnvironment view_environment();

// Later windows come from the creator: they neither restore nor save the local-shell layout.
windows::CreatorEnvironment creator_environment() {
    windows::CreatorEnvironment environment;
    environment.remotes_file = settings::config_dir() / settings::kSshRemotesFile;
    environment.open_workspace = [](const backend::WorkspaceGroupBackendConfig& config,
                                    const windows::WorkspaceGroupWindowStyle& style) -> std::expected<void, std::string> {
        auto window = windows::open_workspace(config, false, style, view_environment());
        if (!window) return std::unexpected(window.error());
        return {};
    };
    environment.request_quit = [] { app::request_quit(); };
    environment.warn = [](const std::string& line) { std::fprintf(stderr, "wendlow: %s\n", line.c_str()); };
    return environment;
}

std::optional<std::string> open_creator() {
    auto creator = windows::open_creator(creator_environment());
    if (!creator) return creator.error();
    return std::nullopt;
}

// What every workspace window is given: the process's directories, the creator and the mobile window.
app::ViewEnvironment view_environment() {
    app::ViewEnvironment environment = app::ViewEnvironment::from_process();
    environment.terminal_factory = app::embedded_terminal_factory();
    environment.open_creator = [] { return open_creator(); };
    environment.open_mobile_connection = [](app::WorkspaceGroupView& view) {
        mobile_connection::open_mobile_connection(view);
    };
    return environment;
}

void on_new_window() {
    if (std::optional<std::string> error = open_creator()) std::fprintf(stderr, "%s\n", error->c_str());
}

}  // namespace

DisplayProbe DisplayProbe::of_process() {
    DisplayProbe probe;
    probe.variable = [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    probe.x11_answers = [](const std::string& display) {
        xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
        const bool answered = xcb_connection_has_error(connection) == 0;
        xcb_disconnect(connection);
        return answered;
    };
    probe.wayland_answers = [](const std::string& socket) {
        const auto address = files::unix_address(socket);
        if (!address) return false;
        auto fd = files::unix_stream_socket(files::Blocking::Yes);
        return fd && files::connect_unix(fd->fd(), *address) == 0;
    };
    return probe;
}

std::optional<std::string> missing_display(const DisplayProbe& probe) {
    const auto set = [&](const char* name) -> std::optional<std::string> {
        auto value = probe.variable(name);
        if (value && value->empty()) value.reset();
        return value;
    };
    const std::optional<std::string> x11 = set("DISPLAY");
    const std::optional<std::string> wayland = set("WAYLAND_DISPLAY");
    const std::optional<std::string> platform = set("QT_QPA_PLATFORM");
    if (!x11 && !wayland && !platform) {
        return std::string("no display: DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset");
    }
    // The platforms Qt would try: those named, in their order ("wayland;xcb", "xcb:option"), else the
    // displays the environment names.
    bool try_x11 = false;
    bool try_wayland = false;
    if (platform) {
        std::string_view names = *platform;
        while (!names.empty()) {
            const std::size_t end = names.find(';');
            std::string_view name = names.substr(0, end);
            names = end == std::string_view::npos ? std::string_view() : names.substr(end + 1);
            name = name.substr(0, name.find(':'));
            if (name == "xcb") try_x11 = true;
            else if (name.starts_with("wayland")) try_wayland = true;
            else if (!name.empty()) return std::nullopt;  // offscreen, vnc, eglfs, …: Qt's own
        }
    } else {
        try_x11 = x11.has_value();
        try_wayland = wayland.has_value();
    }
    if (try_x11 && x11 && probe.x11_answers(*x11)) return std::nullopt;
    std::optional<std::string> wayland_socket;
    if (wayland) {
        if (wayland->starts_with('/')) wayland_socket = *wayland;
        else if (const auto runtime = set("XDG_RUNTIME_DIR")) wayland_socket = *runtime + "/" + *wayland;
    }
    if (try_wayland && wayland_socket && probe.wayland_answers(*wayland_socket)) return std::nullopt;
    const auto named = [](const char* variable, const std::optional<std::string>& value) {
        return value ? fmt::format("{} \"{}\"", variable, *value) : fmt::format("{} (unset)", variable);
    };
    std::string tried;
    if (try_x11) tried = named("DISPLAY", x11);
    if (try_wayland) tried += (tried.empty() ? "" : " or ") + named("WAYLAND_DISPLAY", wayland);
    return "no display: cannot connect to " + tried;
}

std::optional<ApplicationActions> application_actions() {
    QAction* quit = find_action(kQuitName);
    QAction* new_window = find_action(kNewWindowName);
    if (quit == nullptr || new_window == nullptr) return std::nullopt;
    return ApplicationActions{quit, new_window};
}

bool launch_ui(const backend::WorkspaceGroupBackendConfig& config) {
    // 1-3. The actions, their shortcuts and handlers. The window creator connects to `new_window`.
    if (!application_actions()) {
        QAction* quit = make_action(kQuitName, QStringLiteral("Quit Wendlow"), QStringLiteral("Super+Q"),
                                    QKeySequence(Qt::META | Qt::Key_Q));
        QAction* new_window = make_action(kNewWindowName, QStringLiteral("New Window\u2026"),
                                          QStringLiteral("Super+Shift+N"), QKeySequence(Qt::META | Qt::SHIFT | Qt::Key_N));
        QObject::connect(quit, &QAction::triggered, qApp, [] { on_quit(); });
        QObject::connect(new_window, &QAction::triggered, qApp, [] { on_new_window(); });
    }
    const ApplicationActions actions = *application_actions();
    // 4. The menus of every window, and the end of the application with its last window.
    windows::initialize({{QStringLiteral("Wendlow"), {actions.quit}}, {QStringLiteral("File"), {actions.new_window}}});
    // 5. The first window restores and saves the local-shell layout.
    auto window =
        windows::open_workspace(config, true, windows::WorkspaceGroupWindowStyle::for_config(config), view_environment());
    if (!window) {
        // 6. A failure is not a success: the program ends with status 1.
        std::fprintf(stderr, "Could not open Wendlow: %s\n", window.error().c_str());
        QCoreApplication::exit(1);
        return false;
    }
    // 7. Take the focus from other applications.
    (*window)->activateWindow();
    (*window)->raise();
    return true;
}

int run_gui(const GuiRequest& request) {
    const auto no_display = missing_display(DisplayProbe::of_process());
    if (no_display) {
        // Qt would abort without a display, or with one it cannot reach; the program says why and fails
        // instead.
        std::fprintf(stderr, "Could not open Wendlow: Could not open terminal window: %s\n", no_display->c_str());
        return 1;
    }
    // The application id: the class and instance of WM_CLASS, and the desktop file name on Wayland.
    QCoreApplication::setApplicationName(QStringLiteral("wendlow"));
    QGuiApplication::setDesktopFileName(QStringLiteral("wendlow"));
    static char program[] = "wendlow";
    static char* arguments[] = {program, nullptr};
    static int count = 1;
    // The terminal library's start-up sets environment variables and the locale: before Qt's threads.
    if (tavo_vessa_start_library() != 0) std::fprintf(stderr, "wendlow: the terminal library did not start\n");
    QApplication application(count, arguments);
    // A log-out or a kill quits as the Quit command does, without asking: state saved, terminals and their
    // configuration files gone, private directories removed (below, as windows go).
    if (auto installed = quit_on_signals(application, [] { QCoreApplication::exit(0); }); !installed) {
        std::fprintf(stderr, "wendlow: %s\n", installed.error().c_str());
    }
    // Terminal configuration copies of earlier runs that were killed outright, before any terminal of
    // this one exists.
    tavo::remove_abandoned_theme_states(tavo::temporary_directory());
    if (!launch_ui(request.config)) return 1;
    const int status = QApplication::exec();
    // Windows left at the end are dropped while the application still exists, each view's teardown
    // shutting its relay and backend down.
    std::vector<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->parent() == nullptr) windows.emplace_back(window);
    }
    for (const QPointer<QWidget>& window : windows) delete window.data();
    // Frames that the terminals' renderers presented last are still queued for this thread; they hold
    // memory until they run.
    QCoreApplication::sendPostedEvents();
    return status;
}

}  // namespace wendlow::cli
