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

// Why no window can open in this environment: none of the variables that name a display is set.
std::optional<std::string> missing_display(const std::function<std::optional<std::string>(std::string_view)>& variable);

}  // namespace wendlow::cli
