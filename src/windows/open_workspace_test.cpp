/*
 * Tests that open real workspace windows and check their geometry, title, menus, close handling,
 * removal, quitting and the spawning of a local shell window. The fixture roots each window's
 * environment in a temporary directory, opens windows through open_workspace, and reads back the
 * saved preferences file. Tests hold windows through QPointer, so a window that has been deleted
 * shows up as null. After each close or removal, settle must run before any check on whether the
 * window is gone.
 */
#include "windows/open_workspace.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>
#include <QtTest/QTest>

#include <fstream>

#include "support/temp_dir.h"

namespace wendlow::windows {
namespace {

// Each test gets a fresh temporary directory, so preferences written by one test never reach
// another.
class OpenWorkspaceTest : public ::testing::Test {
protected:
    test_support::TempDir dir;

    // Each name gets its own config directory under the temporary one, so two windows in one test
    // ("server" and "shell") save to separate preferences files. Warnings are dropped, and the
    // fennet wait is kept at 10 ms.
    app::ViewEnvironment environment(const std::string& config = "wendlow") {
        app::ViewEnvironment environment;
        environment.config_dir = dir.path() / config;
        environment.home = dir.path().string();
        environment.warn = [](const std::string&) {};
        environment.fennet.wait = std::chrono::milliseconds(10);
        return environment;
    }

    // The style is taken from the config before the config is moved into open_workspace. A failed
    // open records a non-fatal failure with its reason and returns null, which the caller's
    // ASSERT_TRUE then catches.
    QPointer<WorkspaceWindow> open(backend::WorkspaceGroupBackendConfig config, const std::string& directory = "wendlow") {
        const auto style = WorkspaceGroupWindowStyle::for_config(config);
        auto window = open_workspace(std::move(config), false, style, environment(directory));
        EXPECT_TRUE(window) << window.error();
        return window ? *window : nullptr;
    }

    // Runs the deferred calls and deletions that closing a window leaves behind.
    static void settle() {
        // Repeated rounds let a deletion posted by a deferred call in one round run in the next,
        // so the window is gone before the test looks.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // When the file is absent, the stream reads nothing and this returns an empty string.
    std::string preferences(const std::string& directory = "wendlow") const {
        std::ifstream in(dir.path() / directory / "preferences.json", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// The menus installed by initialize must show on each new window's menu bar, in the order they
// were given.
TEST_F(OpenWorkspaceTest, WindowIsCentredAtItsSizeWithItsLimitsTitleAndMenus) {
    QAction quit("Quit Wendlow"), new_window("New Window\u2026");
    initialize({{"Wendlow", {&quit}}, {"File", {&new_window}}});
    const QPointer<WorkspaceWindow> window = open(backend::ShellConfig{});
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), "Wendlow");
    // 1180 by 760 where the screen has room, and never more than its free area, frame included (once shown,
    // the window is placed with the frame it has).
    settle();
    // The expected size is clamped to the free area minus the frame. For example, with 1024×700
    // available and frame margins of 0 at the sides, 30 at the top and 0 at the bottom, it is
    // min(1180, 1024) by min(760, 700 − 30), that is 1024×670.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QMargins frame = window->windowHandle()->frameMargins();
    EXPECT_EQ(window->size(), QSize(std::min(1180, available.width() - frame.left() - frame.right()),
                                    std::min(760, available.height() - frame.top() - frame.bottom())));
    EXPECT_TRUE(available.contains(window->geometry().marginsAdded(frame)))
        << available.width() << "x" << available.height();
    EXPECT_EQ(window->minimumSize(), QSize(560, 320));
    EXPECT_EQ(window->geometry().center(), available.center());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->centralWidget(), window->view());

    const auto menus = window->menuBar()->actions();
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus[0]->text(), "Wendlow");
    EXPECT_EQ(menus[0]->menu()->actions(), QList<QAction*>{&quit});
    EXPECT_EQ(menus[1]->text(), "File");
    EXPECT_EQ(menus[1]->menu()->actions(), QList<QAction*>{&new_window});
    // remove skips the close hook; after settle the window has been deleted, so the QPointer reads
    // null.
    window->remove();
    settle();
    EXPECT_FALSE(window);
    initialize({});  // the actions above go with this test
}

// Both backend kinds save and go on a close request when nothing is running in them.
TEST_F(OpenWorkspaceTest, CloseRequestsSaveAndCloseWhenNothingRuns) {
    const struct {
        const char* name;
        backend::WorkspaceGroupBackendConfig config;
    } cases[] = {
        {"local server", backend::FennetConfig{dir.file("fennet.sock")}},
        {"local shells", backend::ShellConfig{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no preferences file, so the JSON compared below comes only from
        // this case's save.
        std::filesystem::remove_all(dir.path() / "wendlow");
        const QPointer<WorkspaceWindow> window = open(c.config);
        ASSERT_TRUE(window);
        // The font size is changed so that the save shows up in the file.
        window->view()->model.font_size = 19;
        // The close request itself is refused; the view then removes the window.
        EXPECT_FALSE(window->close());
        // The save has already happened during the close request, before settle; only the deletion
        // waits for the event loop.
        EXPECT_EQ(preferences(), R"({"font_size":19,"sidebar":"on"})");
        settle();
        EXPECT_FALSE(window);
    }
}

// When the program removes the window through the view, no preferences file appears, because the
// close hook that saves never runs.
TEST_F(OpenWorkspaceTest, TheProgramsOwnRemovalSkipsTheCloseHook) {
    const QPointer<WorkspaceWindow> window = open(backend::ShellConfig{});
    ASSERT_TRUE(window);
    window->view()->close_window();
    settle();
    EXPECT_FALSE(window);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "wendlow" / "preferences.json"));
}

TEST_F(OpenWorkspaceTest, QuitEndsTheApplicationWithoutAskingEachWindowToClose) {
    const QPointer<WorkspaceWindow> server = open(backend::FennetConfig{dir.file("fennet.sock")}, "server");
    const QPointer<WorkspaceWindow> shell = open(backend::ShellConfig{}, "shell");
    ASSERT_TRUE(server && shell);
    server->view()->model.font_size = 22;
    shell->view()->model.font_size = 20;
    // request_quit is queued so that it runs inside the exec loop started on the next line; exec
    // returns 0 once the application ends.
    QTimer::singleShot(0, [] { app::request_quit(); });
    EXPECT_EQ(QApplication::exec(), 0);
    // Both windows saved through their quit handlers, and neither was closed by its close hook.
    EXPECT_EQ(preferences("server"), R"({"font_size":22,"sidebar":"on"})");
    EXPECT_EQ(preferences("shell"), R"({"font_size":20,"sidebar":"on"})");
    EXPECT_TRUE(server && shell);
    // Quitting leaves both windows alive, so the test deletes them itself.
    delete server.data();
    delete shell.data();
}

TEST_F(OpenWorkspaceTest, StartLocalTerminalOpensAFreshShellWindow) {
    // Only visible WorkspaceWindow top-levels are counted, so windows that are hidden or of other
    // types are left out.
    auto windows_now = [] {
        std::vector<WorkspaceWindow*> found;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* window = dynamic_cast<WorkspaceWindow*>(top); window && window->isVisible()) found.push_back(window);
        }
        return found;
    };
    const QPointer<WorkspaceWindow> waiting = open(backend::FennetConfig{(dir.path() / "api.sock").string()});
    ASSERT_TRUE(waiting);
    waiting->view()->status = "earlier";
    waiting->view()->start_local_terminal();
    const std::vector<WorkspaceWindow*> opened = windows_now();
    ASSERT_EQ(opened.size(), 2u);
    // The order of topLevelWidgets is not fixed, so the new window is whichever one is not the
    // waiting one.
    WorkspaceWindow* shells = opened[0] == waiting ? opened[1] : opened[0];
    EXPECT_FALSE(shells->view()->backend->external());
    EXPECT_EQ(shells->view()->model.workspaces.size(), 1u);  // a fresh model: nothing restored
    EXPECT_EQ(shells->view()->style, WorkspaceGroupWindowStyle::for_kind(BackendKind::Shell));
    // Starting the local terminal clears the status the waiting window had, while that window
    // keeps its external backend.
    EXPECT_FALSE(waiting->view()->status);
    EXPECT_TRUE(waiting->view()->backend->external());
    shells->remove();
    waiting->remove();
    settle();
}

}  // namespace
}  // namespace wendlow::windows
