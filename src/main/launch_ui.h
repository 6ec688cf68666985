#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "backend/backend_config.h"

class QAction;

namespace wendlow::cli {

// The application's two actions, registered under these names; every window shows them in its menu bar
// and their shortcuts work in every window.
struct ApplicationActions {
    QAction* quit = nullptr;        // "wendlow::Quit", Super+Q
    QAction* new_window = nullptr;  // "wendlow::NewWindow", Super+Shift+N
};

// Installs the actions and menus, the quit-after-the-last-window rule, and opens the first workspace
// window, which restores and saves the local-shell layout. On failure writes the reason to standard
// error, asks the application to quit and returns false.
bool launch_ui(const backend::WorkspaceGroupBackendConfig& config);

// The actions `launch_ui` installed, if any.
std::optional<ApplicationActions> application_actions();

// What the start-up asks before Qt exists, which would abort where it finds no display.
struct DisplayProbe {
    std::function<std::optional<std::string>(std::string_view)> variable;
    // An X server answers at this display name (":7", "host:0.1").
    std::function<bool(const std::string& display)> x11_answers;
    // A Wayland compositor answers at this socket path.
    std::function<bool(const std::string& socket)> wayland_answers;

    // The process's environment and real connections.
    static DisplayProbe of_process();
};

// Why no window can open in this environment: none of the variables that name a display is set, or
// none of the displays the platform would use answers. A platform other than X11 and Wayland
// (QT_QPA_PLATFORM=offscreen, vnc, …) is left to Qt.
std::optional<std::string> missing_display(const DisplayProbe& probe);

}  // namespace wendlow::cli
