// The GUI program on a virtual X server: the window it opens, the quit key and the window manager's
// close request, and the files it leaves behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "model/workspace_json.h"
#include "support/child_process.h"
#include "support/fake_fennet_server.h"
#include "support/temp_dir.h"
#include "support/xvfb_display.h"

namespace wendlow {
namespace {

using std::chrono::seconds;

std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class GuiProgram : public ::testing::Test {
protected:
    testing::XvfbDisplay display;
    testing::TempDir dir;
    std::filesystem::path home = dir.path() / "home";
    std::filesystem::path config = dir.path() / "config";
    std::filesystem::path runtime = dir.path() / "runtime";

    void SetUp() override {
        ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
        std::filesystem::create_directories(home);
        std::filesystem::create_directory(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    }

    std::map<std::string, std::string> environment() const {
        return {{"DISPLAY", display.name()},
                {"HOME", home.string()},
                {"XDG_CONFIG_HOME", config.string()},
                {"QT_QPA_PLATFORM", ""},
                {"WAYLAND_DISPLAY", ""},
                {"XDG_RUNTIME_DIR", runtime.string()},
                {"LSAN_OPTIONS", "suppressions=" WENDLOW_QT_LEAKS},
                // No session bus: without an address libdbus would try to start one for the virtual display.
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string()},
                {"FENNET_SOCKET_PATH", ""}};
    }

    testing::ChildResult x11(std::vector<std::string> command) const {
        command.insert(command.begin(), {"/usr/bin/timeout", "30"});
        return testing::run_child(command, {{"DISPLAY", display.name()}});
    }

    // The program's top-level window, once it is shown. Found by process id: the server may still list
    // the window of a program that just ended, and may give the next program's window the same id.
    unsigned long window(const testing::BackgroundProgram& program) const {
        const auto found = x11({"/usr/bin/xdotool", "search", "--sync", "--onlyvisible", "--pid",
                                std::to_string(program.pid()), "--class", "wendlow"});
        EXPECT_EQ(found.status, 0) << found.err;
        return std::strtoul(found.out.c_str(), nullptr, 10);
    }

    // Asks the window manager's way for the window to close and waits for the program's status. The request
    // is sent again every few seconds: one that arrives just as the window shows is sometimes not acted on
    // (about one run in six of the server window; to be found), and the test is about what closing does.
    std::optional<int> close_and_wait(testing::BackgroundProgram& program, unsigned long window) const {
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (!testing::send_delete_window(display.name(), window)) return std::nullopt;
            if (const std::optional<int> status = program.wait(seconds(5))) return status;
        }
        return std::nullopt;
    }

    std::unique_ptr<testing::BackgroundProgram> start(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), WENDLOW_EXECUTABLE);
        return std::make_unique<testing::BackgroundProgram>(arguments, environment());
    }
};

TEST_F(GuiProgram, ShellWindowOpensCentredQuitsOnSuperQAndRestartsFromItsSave) {
    auto program = start({"--backend", "shell"});
    const unsigned long id = window(*program);
    ASSERT_NE(id, 0u);
    const std::string window_id = std::to_string(id);

    const auto info = x11({"/usr/bin/xwininfo", "-id", window_id});
    EXPECT_NE(info.out.find("Absolute upper-left X:  210\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Absolute upper-left Y:  120\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Width: 1180\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Height: 760\n"), std::string::npos) << info.out;
    const auto properties = x11({"/usr/bin/xprop", "-id", window_id, "WM_CLASS", "WM_NORMAL_HINTS", "WM_NAME"});
    EXPECT_NE(properties.out.find("WM_CLASS(STRING) = \"wendlow\", \"wendlow\""), std::string::npos) << properties.out;
    EXPECT_NE(properties.out.find("program specified minimum size: 560 by 320"), std::string::npos) << properties.out;
    EXPECT_NE(properties.out.find("\"Wendlow\""), std::string::npos) << properties.out;

    // The window paints its background colour (no terminals yet): one pixel at the screen's centre.
    const auto pixel = x11({"/usr/bin/import", "-window", "root", "-crop", "1x1+800+500", "txt:-"});
    EXPECT_NE(pixel.out.find("srgb(21,23,27)"), std::string::npos) << pixel.out << pixel.err;

    const auto focused = x11({"/usr/bin/xdotool", "windowfocus", "--sync", window_id});
    EXPECT_EQ(focused.status, 0) << focused.err;
    const auto typed = x11({"/usr/bin/xdotool", "key", "super+q"});
    EXPECT_EQ(typed.status, 0) << typed.err;
    ASSERT_EQ(program->wait(seconds(20)), 0) << program->standard_error();

    const auto saved = config / "wendlow" / "shell-workspaces.json";
    const std::string bytes = read(saved);
    EXPECT_NE(bytes.find("\"name\": \"Workspace 1\""), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find("\"name\": \"Workspace 2\""), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("\"directory\": \"" + home.string() + "\""), std::string::npos) << bytes;
    EXPECT_FALSE(std::filesystem::exists(config / "wendlow" / "preferences.json"));

    // The window manager's close request: the restarted window saves the same layout again.
    program = start({"--backend", "shell"});
    const unsigned long again = window(*program);
    ASSERT_NE(again, 0u);
    ASSERT_EQ(close_and_wait(*program, again), 0) << program->standard_error();
    EXPECT_EQ(read(saved), bytes);
}

// The window's shortcuts, sent by the X server as a user types them: the saved layout shows what they did.
TEST_F(GuiProgram, ShortcutsShapeTheSavedLayout) {
    auto program = start({"--backend", "shell"});
    const std::string window_id = std::to_string(window(*program));
    ASSERT_NE(window_id, "0");
    ASSERT_EQ(x11({"/usr/bin/xdotool", "windowfocus", "--sync", window_id}).status, 0);
    const auto typed = x11({"/usr/bin/xdotool", "key", "--delay", "60", "super+n", "super+t", "super+d",
                            "super+shift+d", "super+alt+Left", "super+Return", "super+b", "super+equal"});
    ASSERT_EQ(typed.status, 0) << typed.err;

    // The help card over the dimmed window; Escape takes it away. (No terminals yet: the window shows its
    // background colour, 21,23,27, where panes will be.)
    auto pixel = [&](int x, int y) {
        return x11({"/usr/bin/import", "-window", "root", "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y),
                    "txt:-"})
            .out;
    };
    ASSERT_EQ(x11({"/usr/bin/xdotool", "key", "super+slash"}).status, 0);
    std::string card, backdrop;
    for (int attempt = 0; attempt < 50; ++attempt) {
        card = pixel(590, 500);  // inside the card's left padding: the card is 440 wide around x 800
        backdrop = pixel(300, 200);
        if (card.find("srgb(32,36,44)") != std::string::npos) break;
        ::usleep(100'000);
    }
    EXPECT_NE(card.find("srgb(32,36,44)"), std::string::npos) << card;
    // Black at 136/255 over the background: about 10,11,13.
    int red = 0, green = 0, blue = 0;
    const std::size_t at = backdrop.find("srgb(");
    ASSERT_NE(at, std::string::npos) << backdrop;
    ASSERT_EQ(std::sscanf(backdrop.c_str() + at, "srgb(%d,%d,%d)", &red, &green, &blue), 3) << backdrop;
    EXPECT_NEAR(red, 21 * 119 / 255.0, 1.5);
    EXPECT_NEAR(green, 23 * 119 / 255.0, 1.5);
    EXPECT_NEAR(blue, 27 * 119 / 255.0, 1.5);
    ASSERT_EQ(x11({"/usr/bin/xdotool", "key", "Escape"}).status, 0);
    for (int attempt = 0; attempt < 50 && pixel(590, 500).find("srgb(21,23,27)") == std::string::npos; ++attempt) {
        ::usleep(100'000);
    }
    EXPECT_NE(pixel(590, 500).find("srgb(21,23,27)"), std::string::npos);

    ASSERT_EQ(x11({"/usr/bin/xdotool", "key", "super+q"}).status, 0);
    ASSERT_EQ(program->wait(seconds(20)), 0) << program->standard_error();
    const auto saved = config / "wendlow" / "shell-workspaces.json";
    const auto group = model::read_workspace_group_file(saved);
    ASSERT_TRUE(group.has_value()) << read(saved);
    ASSERT_EQ(group->workspaces.size(), 2u) << read(saved);
    EXPECT_EQ(group->active_workspace_index, 1u);
    const model::Workspace& second = group->workspaces[1];
    ASSERT_EQ(second.tabs.size(), 2u);
    EXPECT_EQ(second.active_tab_index, 1u);
    const model::Tab& tab = second.tabs[1];
    // Split right, then the new pane split down: first | (second / third), the focus moved left and zoomed.
    const auto* split = tab.tree.as_split();
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split->axis, model::Axis::Horizontal);
    ASSERT_NE(split->second->as_split(), nullptr);
    EXPECT_EQ(split->second->as_split()->axis, model::Axis::Vertical);
    EXPECT_EQ(tab.tree.panes().size(), 3u);
    EXPECT_EQ(tab.focused_pane_id, tab.tree.panes()[0]);
    EXPECT_TRUE(tab.zoomed);
    EXPECT_EQ(group->font_size, 15);
    EXPECT_EQ(group->sidebar, model::SidebarMode::Narrow);

    // A restart restores it and saves the same bytes.
    const std::string bytes = read(saved);
    program = start({"--backend", "shell"});
    const std::string again = std::to_string(window(*program));
    ASSERT_EQ(x11({"/usr/bin/xdotool", "windowfocus", "--sync", again}).status, 0);
    ASSERT_EQ(x11({"/usr/bin/xdotool", "key", "super+q"}).status, 0);
    ASSERT_EQ(program->wait(seconds(20)), 0) << program->standard_error();
    EXPECT_EQ(read(saved), bytes);
}

TEST_F(GuiProgram, ServerWindowWritesOnlyThePreferences) {
    testing::FakeFennetServer server(dir.file("fennet.sock"));
    server.with_session([](testing::FakeSession& session) { return session.add_workspace(); });
    auto program = start({"--backend", "fennet", "--fennet-socket", server.socket_path()});
    const unsigned long id = window(*program);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(close_and_wait(*program, id), 0) << program->standard_error();
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(config / "wendlow")) {
        files.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(files, std::vector<std::string>{"preferences.json"});
    EXPECT_EQ(read(config / "wendlow" / "preferences.json"), R"({"font_size":14,"sidebar":"on"})");
}

// Super+Shift+N opens the window chooser; its "add remote" link opens the prompt, and a destination typed
// there lands in the remotes file.
TEST_F(GuiProgram, NewWindowChooserAddsATypedRemote) {
    auto program = start({"--backend", "shell"});
    const std::string main_window = std::to_string(window(*program));
    ASSERT_EQ(x11({"/usr/bin/xdotool", "windowfocus", "--sync", main_window}).status, 0);
    ASSERT_EQ(x11({"/usr/bin/xdotool", "key", "super+shift+n"}).status, 0);
    auto titled = [&](const std::string& title) {
        const auto found = x11({"/usr/bin/xdotool", "search", "--sync", "--all", "--onlyvisible", "--pid",
                                std::to_string(program->pid()), "--name", title});
        EXPECT_EQ(found.status, 0) << title << found.err;
        return std::to_string(std::strtoul(found.out.c_str(), nullptr, 10));
    };
    const std::string creator = titled("^New window ");
    const auto info = x11({"/usr/bin/xwininfo", "-id", creator});
    EXPECT_NE(info.out.find("Width: 480\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Height: 240\n"), std::string::npos) << info.out;

    // Up from the first row selects the link; Enter opens the prompt.
    ASSERT_EQ(x11({"/usr/bin/xdotool", "windowfocus", "--sync", creator}).status, 0);
    ASSERT_EQ(x11({"/usr/bin/xdotool", "key", "Up", "Return"}).status, 0);
    const std::string prompt = titled("^Add SSH remote ");
    ASSERT_EQ(x11({"/usr/bin/xdotool", "windowfocus", "--sync", prompt}).status, 0);
    ASSERT_EQ(x11({"/usr/bin/xdotool", "type", "--delay", "20", "me@devbox"}).status, 0);
    ASSERT_EQ(x11({"/usr/bin/xdotool", "key", "Return"}).status, 0);

    const auto remotes = config / "wendlow" / "ssh-remotes.cfg";
    for (int i = 0; i < 100 && read(remotes).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(read(remotes), "me@devbox\n");

    ASSERT_EQ(x11({"/usr/bin/xdotool", "windowfocus", "--sync", main_window}).status, 0);
    ASSERT_EQ(x11({"/usr/bin/xdotool", "key", "super+q"}).status, 0);
    ASSERT_EQ(program->wait(seconds(20)), 0) << program->standard_error();
}

TEST_F(GuiProgram, WithoutADisplayTheProgramSaysSoAndFails) {
    auto environment = this->environment();
    environment["DISPLAY"] = "";
    const auto result = testing::run_child({WENDLOW_EXECUTABLE, "--backend", "shell"}, environment);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "Could not open Wendlow: Could not open terminal window: no display: DISPLAY, WAYLAND_DISPLAY and "
              "QT_QPA_PLATFORM are unset\n");
    EXPECT_FALSE(std::filesystem::exists(config));
}

}  // namespace
}  // namespace wendlow
