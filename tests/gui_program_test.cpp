// The GUI program on a virtual X server: the window it opens, the quit key and the window manager's
// close request, and the files it leaves behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <tuple>
#include <sstream>
#include <thread>

#include "model/workspace_json.h"
#include "support/child_process.h"
#include "support/fake_fennet_server.h"
#include "support/fake_fennet_terminal_server.h"
#include "support/gui_program_fixture.h"

namespace wendlow {
namespace {

using std::chrono::seconds;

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
    // The title names the restored or fresh workspace once the window has drawn itself.
    std::string name;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = x11({"/usr/bin/xprop", "-id", window_id, "_NET_WM_NAME"}).out;
        if (name.find("\"Workspace 1 \u2014 Local terminal \u2014 Wendlow\"") != std::string::npos) break;
        ::usleep(100'000);
    }
    EXPECT_NE(name.find("\"Workspace 1 \u2014 Local terminal \u2014 Wendlow\""), std::string::npos) << name;

    // The window paints its sidebar's colour: one pixel below the workspace rows (the terminal takes the
    // screen's centre).
    const auto pixel = x11({"/usr/bin/import", "-window", "root", "-crop", "1x1+300+600", "txt:-"});
    EXPECT_NE(pixel.out.find("srgb(27,29,34)"), std::string::npos) << pixel.out << pixel.err;

    const auto focused = x11({"/usr/bin/xdotool", "windowfocus", "--sync", window_id});
    EXPECT_EQ(focused.status, 0) << focused.err;
    const auto typed = x11({"/usr/bin/xdotool", "key", "super+q"});
    EXPECT_EQ(typed.status, 0) << typed.err;
    ASSERT_EQ(wait_confirming(*program), 0) << program->standard_error();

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

    // The help card over the dimmed window; Escape takes it away.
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
    for (int attempt = 0; attempt < 50 && pixel(590, 500).find("srgb(32,36,44)") != std::string::npos; ++attempt) {
        ::usleep(100'000);
    }
    EXPECT_EQ(pixel(590, 500).find("srgb(32,36,44)"), std::string::npos);

    // A shell resized at its prompt may count as running, and quitting then asks: Enter confirms.
    ASSERT_EQ(x11({"/usr/bin/xdotool", "key", "super+q"}).status, 0);
    ASSERT_EQ(wait_confirming(*program), 0) << program->standard_error();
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
    ASSERT_EQ(wait_confirming(*program), 0) << program->standard_error();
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
    ASSERT_EQ(wait_confirming(*program), 0) << program->standard_error();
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

// Two workspaces: "Alpha" with panes 4 | 5 side by side (split 3 at one half, pane 4 focused), and "Beta"
// with pane 8.
std::string frame_layout_file(const std::string& directory) {
    model::WorkspaceGroup group;
    model::Tab split{2, std::nullopt,
                     model::PaneTree::split_of(3, model::Axis::Horizontal, 0.5f, model::PaneTree::leaf(4),
                                               model::PaneTree::leaf(5)),
                     4, false};
    group.workspaces.push_back(model::Workspace{1, "Alpha", {split}, 0});
    group.workspaces.push_back(
        model::Workspace{6, "Beta", {model::Tab{7, std::nullopt, model::PaneTree::leaf(8), 8, false}}, 0});
    group.panes = {{4, directory}, {5, directory}, {8, directory}};
    group.next_id = 9;
    return *model::write_workspace_group(group);
}

// The frame on the X server: the look of the shell window, the sidebar key, a divider dragged with the
// mouse, and a click on a workspace row, with the saved layout following.
TEST_F(GuiFrame, ShellWindowFrameAnswersKeysAndMouse) {
    std::filesystem::create_directories(config / "wendlow");
    {
        std::ofstream out(config / "wendlow" / "shell-workspaces.json", std::ios::binary);
        out << frame_layout_file(home.string());
    }
    auto program = start({"--backend", "shell"});
    const std::string window_id = std::to_string(window(*program));
    ASSERT_NE(window_id, "0");
    ASSERT_EQ(x11({"/usr/bin/xdotool", "windowfocus", "--sync", window_id}).status, 0);
    ASSERT_TRUE(wait_for_title(window_id, "Alpha \u2014 Local terminal \u2014 Wendlow")) << title(window_id);
    const auto [left, bar] = frame_origin(window_id);
    ASSERT_GE(bar, 0) << "no tab bar on the screen";
    const int middle = bar + 39 + 300;

    // The tab bar, its border, the wide sidebar with its border inside 214 points, and the focused pane's
    // border (two panes are shown).
    ScreenColours frame = grab(left, bar, 240, 40);
    EXPECT_EQ(frame.at(40, 0), "#293238");
    EXPECT_EQ(frame.at(40, 38), "#2A2D35");
    auto sidebar_ends_at = [&](int width) {
        return [width](const ScreenColours& row) {
            return (width == 0 || row.at(width - 1, 0) == "#2A2D35") && row.at(width, 0) == "#15171B" &&
                   (width < 2 || row.at(width - 2, 0) == "#1B1D22");
        };
    };
    EXPECT_TRUE(wait_for(left, middle, 240, 1, sidebar_ends_at(214)));
    const int pane_area_width = 1180 - 214;
    EXPECT_TRUE(wait_for(left + 216, middle, 1, 1,
                         [](const ScreenColours& pixel) { return pixel.at(0, 0) == "#596B86"; }));

    // A divider dragged 200 points to the left; the pane on its right follows.
    const int divider = left + 214 + pane_area_width / 2;
    const auto dragged = x11({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(divider), std::to_string(middle),
                              "mousedown", "1", "mousemove", "--sync", std::to_string(divider - 100),
                              std::to_string(middle), "mousemove", "--sync", std::to_string(divider - 200),
                              std::to_string(middle), "mouseup", "1"});
    ASSERT_EQ(dragged.status, 0) << dragged.err;
    // The focused left pane's right border now lies 3 points before the new line, give or take rounding.
    EXPECT_TRUE(wait_for(divider - 206, middle + 40, 8, 1, [](const ScreenColours& row) {
        for (int x = 0; x < 8; ++x) {
            if (row.at(x, 0) == "#596B86") return true;
        }
        return false;
    }));

    // A click on the second workspace row selects it.
    const auto clicked = x11({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(left + 100),
                              std::to_string(bar + 39 + 42 + 80), "click", "1"});
    ASSERT_EQ(clicked.status, 0) << clicked.err;
    EXPECT_TRUE(wait_for_title(window_id, "Beta \u2014 Local terminal \u2014 Wendlow")) << title(window_id);

    // Super+b steps the sidebar from 214 to 80 to nothing.
    ASSERT_EQ(x11({"/usr/bin/xdotool", "key", "super+b"}).status, 0);
    EXPECT_TRUE(wait_for(left, middle, 240, 1, sidebar_ends_at(80)));
    ASSERT_EQ(x11({"/usr/bin/xdotool", "key", "super+b"}).status, 0);
    EXPECT_TRUE(wait_for(left, middle, 240, 1, sidebar_ends_at(0)));

    ASSERT_EQ(x11({"/usr/bin/xdotool", "key", "super+q"}).status, 0);
    ASSERT_EQ(wait_confirming(*program), 0) << program->standard_error();
    const auto saved = model::read_workspace_group_file(config / "wendlow" / "shell-workspaces.json");
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->active_workspace_index, 1u);
    EXPECT_EQ(saved->sidebar, model::SidebarMode::Off);
    const model::PaneTree::Split* split = saved->workspaces[0].tabs[0].tree.as_split();
    ASSERT_NE(split, nullptr);
    EXPECT_NEAR(split->ratio, 0.5f - 200.f / pane_area_width, 0.01f);
}

// A local-server window waits with its two buttons while nothing listens, and shows the server's
// workspaces once it does.
TEST_F(GuiFrame, ServerWindowWaitsThenShowsTheServersWorkspaces) {
    const std::string socket = dir.file("fennet.sock");
    auto program = start({"--backend", "fennet", "--fennet-socket", socket});
    const std::string window_id = std::to_string(window(*program));
    ASSERT_NE(window_id, "0");
    const auto [left, bar] = frame_origin(window_id, "#2D2D2D");
    ASSERT_GE(bar, 0) << "no tab bar on the screen";
    // The two buttons of the waiting block stand 24 points inside the pane area, in the button colour.
    const int column = left + 214 + 24 + 4;
    EXPECT_TRUE(wait_for(column, bar + 39, 1, 200, [](const ScreenColours& pixels) {
        int button_rows = 0;
        for (int y = 0; y < 200; ++y) button_rows += pixels.at(0, y) == "#303743" ? 1 : 0;
        return button_rows >= 40;
    }));
    EXPECT_NE(title(window_id).find("\"Wendlow\""), std::string::npos) << title(window_id);

    testing::FakeFennetServer server(socket);
    server.with_session([](testing::FakeSession& session) { return session.add_workspace("Served"); });
    EXPECT_TRUE(wait_for_title(window_id, "Served \u2014 Wendlow")) << title(window_id);
    ASSERT_EQ(close_and_wait(*program, std::stoul(window_id)), 0) << program->standard_error();
}

// New workspace, tab and splits each start bash; a directory change reaches the saved layout; the screen's
// text goes to the clipboard.
TEST_F(GuiTerminals, EveryPaneRunsBashAndItsDirectoryIsSaved) {
    ShellWindow shell = open_shell_window();
    auto& program = shell.program;
    ASSERT_FALSE(shell.id.empty()) << program->standard_error();
    const Geometry at = shell.at;

    // Each key makes a terminal, one after another: as a user would, the test waits for a new shell
    // before the split that follows it.
    const int middle = at.area_left() + at.area_width() / 2;
    const int lower = at.area_top() + at.area_height() / 2;
    ASSERT_TRUE(keys({"super+n", "super+t"}));
    EXPECT_TRUE(prompt_at(at.area_left(), at.area_top())) << "left pane";
    ASSERT_TRUE(keys({"super+d"}));
    EXPECT_TRUE(prompt_at(middle, at.area_top())) << "right pane";
    ASSERT_TRUE(keys({"super+shift+d"}));
    EXPECT_TRUE(prompt_at(middle, lower)) << "lower right pane";
    EXPECT_TRUE(prompt_at(middle, at.area_top())) << "upper right pane";

    // The lower right pane has the focus.
    ASSERT_TRUE(type("cd /tmp"));
    ASSERT_TRUE(keys({"Return"}));
    EXPECT_TRUE(eventually([&] { return read(saved()).find("\"directory\": \"/tmp\"") != std::string::npos; }))
        << read(saved());

    ASSERT_TRUE(keys({"super+a", "super+c"}));
    EXPECT_TRUE(eventually([&] { return clipboard().find("cd /tmp") != std::string::npos; })) << clipboard();

    // Quitting asks when a shell that was resized at its prompt counts as running (the library's call);
    // the confirmation's Enter quits all the same.
    ASSERT_TRUE(keys({"super+q"}));
    ASSERT_EQ(wait_confirming(*program), 0) << program->standard_error();
    const auto group = model::read_workspace_group_file(saved());
    ASSERT_TRUE(group.has_value()) << read(saved());
    EXPECT_EQ(group->workspaces.size(), 2u);

    // A restart brings the same layout back, with bash in every pane and the directory kept.
    const std::string before = read(saved());
    program = start({"--backend", "shell"});
    const std::string again = std::to_string(window(*program));
    ASSERT_NE(again, "0");
    ASSERT_EQ(x11({"/usr/bin/xdotool", "windowfocus", "--sync", again}).status, 0);
    EXPECT_TRUE(prompt_at(at.area_left(), at.area_top())) << "left pane";
    EXPECT_TRUE(prompt_at(middle, at.area_top())) << "upper right pane";
    EXPECT_TRUE(prompt_at(middle, lower)) << "lower right pane";
    ASSERT_TRUE(keys({"super+q"}));
    ASSERT_EQ(wait_confirming(*program), 0) << program->standard_error();
    EXPECT_EQ(read(saved()), before);
}

// A running program makes closing the window and quitting ask (Escape keeps both); closing its pane does
// not. The help dialog's dismissal brings the live terminal back.
TEST_F(GuiTerminals, RunningProgramAsksBeforeClosingAndDialogsGiveTheTerminalBack) {
    auto program = start({"--backend", "shell"});
    const unsigned long id = window(*program);
    const std::string window_id = std::to_string(id);
    ASSERT_NE(window_id, "0");
    ASSERT_EQ(x11({"/usr/bin/xdotool", "windowfocus", "--sync", window_id}).status, 0);
    const Geometry at = geometry(window_id);
    ASSERT_TRUE(prompt_at(at.area_left(), at.area_top())) << program->standard_error();

    // The help card over the live pane, and Escape back to it.
    ASSERT_TRUE(keys({"super+slash"}));
    ASSERT_TRUE(eventually([&] { return card_shown(); }));
    ASSERT_TRUE(keys({"Escape"}));
    ASSERT_TRUE(eventually([&] { return !card_shown(); }));
    // The live terminal takes the keyboard again.
    ASSERT_TRUE(type("echo dismissed-$((6*7))"));
    ASSERT_TRUE(keys({"Return", "super+a", "super+c"}));
    EXPECT_TRUE(eventually([&] { return clipboard().find("dismissed-42") != std::string::npos; })) << clipboard();

    ASSERT_TRUE(keys({"super+d"}));
    const int middle = at.area_left() + at.area_width() / 2;
    ASSERT_TRUE(prompt_at(middle, at.area_top()));
    ASSERT_TRUE(type("sleep 1000"));
    ASSERT_TRUE(keys({"Return"}));
    ::usleep(500'000);

    // The close request is sent again when it is not acted on (see `close_and_wait`).
    bool asked = false;
    for (int attempt = 0; attempt < 3 && !asked; ++attempt) {
        ASSERT_TRUE(testing::send_delete_window(display.name(), id));
        asked = eventually([&] { return card_shown(); }, seconds(4));
    }
    EXPECT_TRUE(asked) << "no close confirmation";
    ASSERT_TRUE(keys({"Escape"}));
    EXPECT_TRUE(eventually([&] { return !card_shown(); }));
    ASSERT_TRUE(keys({"super+q"}));
    EXPECT_TRUE(eventually([&] { return card_shown(); })) << "no quit confirmation";
    ASSERT_TRUE(keys({"Escape"}));
    EXPECT_TRUE(eventually([&] { return !card_shown(); }));
    EXPECT_FALSE(program->wait(seconds(1)).has_value());

    ASSERT_TRUE(keys({"super+w"}));
    ::usleep(1'000'000);
    EXPECT_FALSE(card_shown());
    EXPECT_FALSE(program->wait(seconds(1)).has_value());

    // The last pane's shell ends: the window closes and forgets its layout.
    ASSERT_TRUE(type("exit"));
    ASSERT_TRUE(keys({"Return"}));
    ASSERT_EQ(program->wait(seconds(20)), 0) << program->standard_error();
    EXPECT_FALSE(std::filesystem::exists(saved())) << read(saved());
}

// A server's pane runs the terminal bridge, which attaches to the server's terminal as its writer.
TEST_F(GuiTerminals, ServerPaneRunsTheBridgeAttachedAsTheWriter) {
    testing::FakeFennetTerminalServer terminals;
    testing::FakeFennetServer server(terminals.api_socket_path());
    server.with_session([](testing::FakeSession& session) { return session.add_workspace("Served"); });
    auto program = start({"--backend", "fennet", "--fennet-socket", terminals.api_socket_path()});
    const std::string window_id = std::to_string(window(*program));
    ASSERT_NE(window_id, "0");
    ASSERT_TRUE(wait_for_title(window_id, "Served \u2014 Wendlow")) << title(window_id);
    ASSERT_TRUE(terminals.wait_until([&] { return !terminals.attaches().empty(); }, seconds(40)))
        << program->standard_error();
    EXPECT_FALSE(terminals.attaches().front().read_only);
    EXPECT_FALSE(terminals.attaches().front().takeover);
    ASSERT_EQ(close_and_wait(*program, std::stoul(window_id)), 0) << program->standard_error();
}

}  // namespace
}  // namespace wendlow
