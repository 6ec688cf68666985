#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <expected>
#include <string>
#include <vector>

#include "app/workspace_group_view.h"
#include "backend/backend_config.h"
#include "windows/style/window_style.h"

class QAction;

namespace wendlow::windows {

// A workspace window's size and limits, in logical pixels.
inline constexpr int kWorkspaceWidth = 1180;
inline constexpr int kWorkspaceHeight = 760;
inline constexpr int kWorkspaceMinimumWidth = 560;
inline constexpr int kWorkspaceMinimumHeight = 320;

// One menu of the application menu: its title and its actions, in order.
struct MenuEntry {
    QString title;
    std::vector<QAction*> actions;
};

// Installs the application menu that every window shows as its menu bar (Linux has no global one by
// default) and ends the application once its last window has closed.
void initialize(std::vector<MenuEntry> menus);

// A top-level window holding one workspace view. Closing it from the window manager asks the view, which
// removes the window itself when it may go; the window never closes on its own account.
class WorkspaceWindow final : public QMainWindow {
public:
    WorkspaceWindow(backend::WorkspaceGroupBackendConfig config, bool restore, const WorkspaceGroupWindowStyle& style,
                    app::ViewEnvironment environment);

    app::WorkspaceGroupView* view() const { return view_; }
    // Closes the window without asking its close hook; it is deleted once closed.
    void remove();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    app::WorkspaceGroupView* view_;
    bool removing_ = false;
};

// What the window manager's close request does: a server window saves and closes at once (its terminals
// live on in the server); a local window asks to close all its panes, which may need a confirmation.
void workspace_window_should_close(QPointer<app::WorkspaceGroupView> view);

// Opens a workspace window, 1180 by 760 and centred on the primary screen, titled "Wendlow". Fails with
// "Could not open terminal window: " and the reason.
std::expected<WorkspaceWindow*, std::string> open_workspace(
    backend::WorkspaceGroupBackendConfig config, bool restore, const WorkspaceGroupWindowStyle& style,
    app::ViewEnvironment environment = app::ViewEnvironment::from_process());

}  // namespace wendlow::windows
