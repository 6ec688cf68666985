/*
 * Tests the display check made before Qt starts and the first launch of the application UI.
 * missing_display runs against a hand-built DisplayProbe whose X and Wayland answers are fixed
 * strings, while of_process is tried only at addresses nothing serves. The window test calls
 * launch_ui twice in one process, so the second call must find the actions the first registered,
 * and it removes its windows afterwards.
 */
#include "main/launch_ui.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QPointer>

#include <map>

#include "support/temp_dir.h"
#include "support/xvfb_display.h"
#include "tavo/vessa_shim.h"
#include "windows/open_workspace.h"

// The program's start-up order: the terminal library before the application.
extern "C" void wendlow_test_before_application(void) { tavo_vessa_start_library(); }

namespace wendlow::cli {
namespace {

// An empty variable counts as unset; a relative WAYLAND_DISPLAY is joined to XDG_RUNTIME_DIR and
// fails without it; a QT_QPA_PLATFORM list limits which displays are tried, and any other platform
// name, such as offscreen, leaves the decision to Qt.
TEST(LaunchUi, NoDisplayIsNamedBeforeQtWouldAbort) {
    constexpr const char* kUnset = "no display: DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset";
    // The X server answers at ":7" only, the compositor at "/run/user/1/wayland-0" only.
    const struct {
        std::map<std::string, std::string> set;
        std::optional<std::string> missing;
    } cases[] = {
        {{}, kUnset},
        {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, kUnset},
        {{{"DISPLAY", ":7"}}, std::nullopt},
        {{{"DISPLAY", ":77"}}, "no display: cannot connect to DISPLAY \":77\""},
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/run/user/1"}}, std::nullopt},
        {{{"WAYLAND_DISPLAY", "/run/user/1/wayland-0"}}, std::nullopt},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, "no display: cannot connect to WAYLAND_DISPLAY \"wayland-0\""},
        {{{"DISPLAY", ":77"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/run/user/1"}}, std::nullopt},
        {{{"DISPLAY", ":77"}, {"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", "/run/user/1"}},
         "no display: cannot connect to DISPLAY \":77\" or WAYLAND_DISPLAY \"wayland-9\""},
        {{{"QT_QPA_PLATFORM", "offscreen"}}, std::nullopt},
        {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":7"}}, std::nullopt},
        {{{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/run/user/1"}},
         "no display: cannot connect to DISPLAY (unset)"},
        {{{"QT_QPA_PLATFORM", "wayland;xcb:nograb"}, {"DISPLAY", ":7"}}, std::nullopt},
        {{{"QT_QPA_PLATFORM", "xcb;offscreen"}, {"DISPLAY", ":77"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        DisplayProbe probe;
        // Captures c by reference; the probe is used only within this iteration.
        probe.variable = [&](std::string_view name) -> std::optional<std::string> {
            const auto found = c.set.find(std::string(name));
            return found == c.set.end() ? std::nullopt : std::optional(found->second);
        };
        // Only ":7" answers, so ":77" stands for an X display that is named but unreachable.
        probe.x11_answers = [](const std::string& display) { return display == ":7"; };
        probe.wayland_answers = [](const std::string& socket) { return socket == "/run/user/1/wayland-0"; };
        EXPECT_EQ(missing_display(probe), c.missing) << ::testing::PrintToString(c.set);
    }
}

// The process's own probe finds nothing where nothing serves (the window tests open real displays).
TEST(LaunchUi, TheProcessProbeFindsNoDisplayWhereNoneIsServed) {
    // Real connections: an X display nobody serves, and a socket path in an empty temporary
    // directory, must both report no answer.
    const DisplayProbe probe = DisplayProbe::of_process();
    EXPECT_FALSE(probe.x11_answers(test_support::unserved_display()));
    test_support::TempDir dir;
    EXPECT_FALSE(probe.wayland_answers(dir.file("wayland-0")));
}

TEST(LaunchUi, FirstWindowShowsTheMenusAndTheActionsAreApplicationWide) {
    test_support::TempDir dir;
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);  // this test's process only
    // XDG_CONFIG_HOME points at the temporary directory first, so any layout the first window
    // restores or saves stays inside it.
    ASSERT_TRUE(launch_ui(backend::FennetConfig{dir.file("fennet.sock")}));
    const auto actions = application_actions();
    ASSERT_TRUE(actions);
    EXPECT_EQ(actions->quit->shortcut(), QKeySequence(Qt::META | Qt::Key_Q));
    EXPECT_EQ(actions->new_window->shortcut(), QKeySequence(Qt::META | Qt::SHIFT | Qt::Key_N));
    EXPECT_EQ(actions->quit->shortcutContext(), Qt::ApplicationShortcut);
    EXPECT_EQ(actions->new_window->shortcutContext(), Qt::ApplicationShortcut);

    windows::WorkspaceWindow* window = nullptr;
    // The loop keeps the last WorkspaceWindow among the top-level widgets.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = dynamic_cast<windows::WorkspaceWindow*>(widget)) window = found;
    }
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->view()->persist_workspaces == false);  // restoring is for local shells only
    const auto menus = window->menuBar()->actions();
    // Two menus of one action each, in the order given to windows::initialize; the text after the
    // tab is the shortcut label make_action appends.
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus[0]->text(), "Wendlow");
    ASSERT_EQ(menus[0]->menu()->actions().size(), 1);
    EXPECT_EQ(menus[0]->menu()->actions()[0]->text(), "Quit Wendlow\tSuper+Q");
    EXPECT_EQ(menus[1]->text(), "File");
    ASSERT_EQ(menus[1]->menu()->actions().size(), 1);
    EXPECT_EQ(menus[1]->menu()->actions()[0]->text(), "New Window\u2026\tSuper+Shift+N");
    // The action is also attached to the window itself, so its shortcut can fire there.
    EXPECT_TRUE(window->actions().contains(actions->quit));

    // A second launch reuses the registered actions.
    ASSERT_TRUE(launch_ui(backend::ShellConfig{}));
    // Equal pointers show the second launch found the existing action instead of making a new one.
    EXPECT_EQ(application_actions()->quit, actions->quit);

    // Quitting waits for the current event: nothing happens inside the action's dispatch.
    bool quit_requested = false;
    QObject watcher;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &watcher, [&] { quit_requested = true; });
    // No event loop runs between trigger and the check, so a quit queued by the handler cannot
    // have reached aboutToQuit.
    actions->quit->trigger();
    EXPECT_FALSE(quit_requested);
    // Removes every workspace window, including the one the second launch opened.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* open = dynamic_cast<windows::WorkspaceWindow*>(widget)) open->remove();
    }
    // Delivers only deferred-delete events, so any deleteLater posted by remove() runs before the
    // test ends.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace wendlow::cli
