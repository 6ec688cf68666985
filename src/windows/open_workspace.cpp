#include "windows/open_workspace.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QProxyStyle>
#include <QScreen>

#include "ui/queued_call.h"
#include "ui/window_placement.h"

namespace wendlow::windows {
namespace {

// A menu bar that a lone Alt press leaves alone: the Alt that ends every Alt+Tab (or is tapped on its own)
// belongs to the focused terminal, and the menus have shortcuts of their own.
class NoAltNavigationStyle final : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override {
        if (hint == QStyle::SH_MenuBar_AltKeyNavigation) return 0;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

// The application menu, kept by the application object for every window opened later.
class ApplicationMenu final : public QObject {
public:
    ApplicationMenu(std::vector<MenuEntry> menus, QObject* parent) : QObject(parent), menus_(std::move(menus)) {}

    static const ApplicationMenu* of(const QCoreApplication* application) {
        if (application == nullptr) return nullptr;
        for (const QObject* child : application->children()) {
            if (const auto* menu = dynamic_cast<const ApplicationMenu*>(child)) return menu;
        }
        return nullptr;
    }

    void install(QMainWindow& window) const {
        auto* style = new NoAltNavigationStyle;
        style->setParent(window.menuBar());
        window.menuBar()->setStyle(style);
        for (const MenuEntry& entry : menus_) {
            QMenu* menu = window.menuBar()->addMenu(entry.title);
            for (QAction* action : entry.actions) {
                menu->addAction(action);
                // Also on the window itself, so the shortcut works while the menu bar is hidden.
                window.addAction(action);
            }
        }
    }

private:
    std::vector<MenuEntry> menus_;
};

}  // namespace

void initialize(std::vector<MenuEntry> menus) {
    delete const_cast<ApplicationMenu*>(ApplicationMenu::of(qApp));
    new ApplicationMenu(std::move(menus), qApp);
    QApplication::setQuitOnLastWindowClosed(true);
}

WorkspaceWindow::WorkspaceWindow(backend::WorkspaceGroupBackendConfig config, bool restore,
                                 const WorkspaceGroupWindowStyle& style, app::ViewEnvironment environment)
    : view_(new app::WorkspaceGroupView(std::move(config), restore, style, std::move(environment), this)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Wendlow"));
    setMinimumSize(kWorkspaceMinimumWidth, kWorkspaceMinimumHeight);
    setCentralWidget(view_);
    if (const ApplicationMenu* menu = ApplicationMenu::of(qApp)) menu->install(*this);
    // Removal waits for the current event, so a close hook that removes its own window returns first.
    view_->remove_window = [this] { ui::queue_call(this, [](WorkspaceWindow& window) { window.remove(); }); };
}

void WorkspaceWindow::remove() {
    removing_ = true;
    close();
}

void WorkspaceWindow::closeEvent(QCloseEvent* event) {
    if (removing_) {
        event->accept();
        return;
    }
    event->ignore();
    workspace_window_should_close(view_);
}

void workspace_window_should_close(QPointer<app::WorkspaceGroupView> view) {
    if (!view) return;
    if (view->backend->external()) {
        view->save();
        view->close_window();
        return;
    }
    std::vector<std::uint64_t> panes;
    panes.reserve(view->model.panes.size());
    for (const model::Pane& pane : view->model.panes) panes.push_back(pane.id);
    view->request_close(std::move(panes), true);
}

std::expected<WorkspaceWindow*, std::string> open_workspace(backend::WorkspaceGroupBackendConfig config,
                                                            bool restore, const WorkspaceGroupWindowStyle& style,
                                                            app::ViewEnvironment environment) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return std::unexpected(std::string("Could not open terminal window: no screen"));
    if (!environment.open_local_shells) {
        // The waiting block's way out: a window of local shells in the same surroundings, starting fresh.
        environment.open_local_shells = [local = environment]() -> std::optional<std::string> {
            auto opened = open_workspace(backend::ShellConfig{}, false,
                                         WorkspaceGroupWindowStyle::for_kind(BackendKind::Shell), local);
            if (!opened) return opened.error();
            return std::nullopt;
        };
    }
    auto* window = new WorkspaceWindow(std::move(config), restore, style, std::move(environment));
    ui::place_centred(*window, QSize(kWorkspaceWidth, kWorkspaceHeight), *screen);
    window->show();
    // The first terminals, once the view is shown in its window (their views go on the window's root),
    // queued so that the window's frame comes first: the active tab's panes of a restored or fresh local
    // layout start at once. A server's model is still empty here; its panes come with the first snapshot.
    ui::queue_call(window->view(), [](app::WorkspaceGroupView& view) {
        view.sync();
        view.focus_terminal();
    });
    return window;
}

}  // namespace wendlow::windows
