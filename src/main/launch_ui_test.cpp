#include "main/launch_ui.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QPointer>

#include <map>

#include "support/temp_dir.h"
#include "tavo/vessa_shim.h"
#include "windows/open_workspace.h"

// The program's start-up order: the terminal library before the application.
extern "C" void wendlow_test_before_application(void) { tavo_vessa_start_library(); }

namespace wendlow::cli {
namespace {

TEST(LaunchUi, NoDisplayIsNamedBeforeQtWouldAbort) {
    const struct {
        std::map<std::string, std::string> set;
        bool missing;
    } cases[] = {
        {{}, true},
        {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, true},
        {{{"DISPLAY", ":7"}}, false},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, false},
        {{{"QT_QPA_PLATFORM", "offscreen"}}, false},
    };
    for (const auto& c : cases) {
        const auto reason = missing_display([&](std::string_view name) -> std::optional<std::string> {
            const auto found = c.set.find(std::string(name));
            return found == c.set.end() ? std::nullopt : std::optional(found->second);
        });
        EXPECT_EQ(reason.has_value(), c.missing);
        if (reason) {
            EXPECT_EQ(*reason, "no display: DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset");
        }
    }
}

TEST(LaunchUi, FirstWindowShowsTheMenusAndTheActionsAreApplicationWide) {
    test_support::TempDir dir;
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);  // this test's process only
    ASSERT_TRUE(launch_ui(backend::FennetConfig{dir.file("fennet.sock")}));
    const auto actions = application_actions();
    ASSERT_TRUE(actions);
    EXPECT_EQ(actions->quit->shortcut(), QKeySequence(Qt::META | Qt::Key_Q));
    EXPECT_EQ(actions->new_window->shortcut(), QKeySequence(Qt::META | Qt::SHIFT | Qt::Key_N));
    EXPECT_EQ(actions->quit->shortcutContext(), Qt::ApplicationShortcut);
    EXPECT_EQ(actions->new_window->shortcutContext(), Qt::ApplicationShortcut);

    windows::WorkspaceWindow* window = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = dynamic_cast<windows::WorkspaceWindow*>(widget)) window = found;
    }
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->view()->persist_workspaces == false);  // restoring is for local shells only
    const auto menus = window->menuBar()->actions();
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus[0]->text(), "Wendlow");
    ASSERT_EQ(menus[0]->menu()->actions().size(), 1);
    EXPECT_EQ(menus[0]->menu()->actions()[0]->text(), "Quit Wendlow\tSuper+Q");
    EXPECT_EQ(menus[1]->text(), "File");
    ASSERT_EQ(menus[1]->menu()->actions().size(), 1);
    EXPECT_EQ(menus[1]->menu()->actions()[0]->text(), "New Window\u2026\tSuper+Shift+N");
    EXPECT_TRUE(window->actions().contains(actions->quit));

    // A second launch reuses the registered actions.
    ASSERT_TRUE(launch_ui(backend::ShellConfig{}));
    EXPECT_EQ(application_actions()->quit, actions->quit);

    // Quitting waits for the current event: nothing happens inside the action's dispatch.
    bool quit_requested = false;
    QObject watcher;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &watcher, [&] { quit_requested = true; });
    actions->quit->trigger();
    EXPECT_FALSE(quit_requested);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* open = dynamic_cast<windows::WorkspaceWindow*>(widget)) open->remove();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace wendlow::cli
