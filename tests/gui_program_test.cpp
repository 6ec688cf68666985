// The GUI program on a virtual X server: the window it opens, the quit key and the window manager's
// close request, and the files it leaves behind.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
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
#include "support/process_list.h"
#include "support/temp_dir.h"
#include "support/xvfb_display.h"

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
    eventually([&] {
        name = x11({"/usr/bin/xprop", "-id", window_id, "_NET_WM_NAME"}).out;
        return name.find("\"Workspace 1 \u2014 Local terminal \u2014 Wendlow\"") != std::string::npos;
    });
    EXPECT_NE(name.find("\"Workspace 1 \u2014 Local terminal \u2014 Wendlow\""), std::string::npos) << name;

    // The window paints its sidebar's colour: one pixel below the workspace rows (the terminal takes the
    // screen's centre). The title may come before the paint reaches the server.
    test_support::ChildResult pixel;
    const bool painted = eventually([&] {
        pixel = x11({"/usr/bin/import", "-window", "root", "-crop", "1x1+300+600", "txt:-"});
        return pixel.out.find("srgb(27,29,34)") != std::string::npos;
    });
    EXPECT_TRUE(painted) << pixel.out << pixel.err;

    // The shell sits at its prompt: Super+q quits unasked.
    ASSERT_TRUE(shells_prompted(1));
    const auto focused = x11({"/usr/bin/xdotool", "windowfocus", "--sync", window_id});
    EXPECT_EQ(focused.status, 0) << focused.err;
    const auto typed = x11({"/usr/bin/xdotool", "key", "super+q"});
    EXPECT_EQ(typed.status, 0) << typed.err;
    ASSERT_EQ(ended(*program), 0) << program->standard_error();

    const auto saved = config / "wendlow" / "shell-workspaces.json";
    const std::string bytes = test_support::read_bytes(saved);
    EXPECT_NE(bytes.find("\"name\": \"Workspace 1\""), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find("\"name\": \"Workspace 2\""), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("\"directory\": \"" + home.string() + "\""), std::string::npos) << bytes;
    EXPECT_FALSE(std::filesystem::exists(config / "wendlow" / "preferences.json"));

    // The window manager's close request: the restarted window saves the same layout again.
    clear_prompts();
    program = start({"--backend", "shell"});
    const unsigned long again = window(*program);
    ASSERT_NE(again, 0u);
    ASSERT_TRUE(shells_prompted(1));
    ASSERT_EQ(close_and_wait(*program, again), 0) << program->standard_error();
    EXPECT_EQ(test_support::read_bytes(saved), bytes);
}

// A desktop's log-out (SIGTERM), a hang-up or Ctrl+C where it was started (SIGINT) quits as Quit does,
// without asking: the layout is saved, every terminal's private configuration copy and an SSH window's
// private socket directory are gone, and the program ends with status 0. The SSH window's ssh answers the
// bootstrap and then forwards nothing, so the window keeps its private directory while it runs; the
// forwarding call names that directory.
TEST_F(GuiProgram, TerminationSignalsQuitLeavingNoFilesBehind) {
    const auto temporary = dir.path() / "tmp";
    const auto bin = dir.path() / "bin";
    const auto calls = dir.path() / "ssh-calls";
    std::filesystem::create_directories(temporary);
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "ssh") << "#!/bin/sh\n"
                                  "for a; do [ \"$a\" = -N ] && { printf '%s\\n' \"$*\" >> " << calls.string()
                               << "; exec sleep 60; }; done\n"
                                  "printf '\\nWENDLOW_SSH_REMOTE_FENNET_V1\\n"
                                  "{\"running\":true,\"socket\":\"/nowhere/api.sock\",\"protocol\":22}\\000\\000\\000'\n";
    std::filesystem::permissions(bin / "ssh", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    const std::map<std::string, std::string> extra{{"TMPDIR", temporary.string()},
                                                   {"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}};
    // The files a terminal's configuration leaves in TMPDIR.
    const auto configuration_copies = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(temporary)) {
            if (entry.path().filename().string().starts_with(".wendlow-terminal-")) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    };
    // The private directory the window's forwarding names, once it has tried to forward.
    const auto private_directory = [&]() -> std::optional<std::filesystem::path> {
        const std::string lines = test_support::read_bytes(calls);
        const std::size_t at = lines.find("-L ");
        const std::size_t end = lines.find("/fennet.sock", at);
        if (at == std::string::npos || end == std::string::npos) return std::nullopt;
        return std::filesystem::path(lines.substr(at + 3, end - at - 3));
    };

    const struct {
        const char* name;
        int signal;
        std::vector<std::string> arguments;
    } cases[] = {
        {"local shells, SIGTERM", SIGTERM, {"--backend", "shell"}},
        {"local shells, SIGHUP", SIGHUP, {"--backend", "shell"}},
        {"local shells, SIGINT", SIGINT, {"--backend", "shell"}},
        {"SSH remote, SIGTERM", SIGTERM, {"--backend", "ssh-remote-fennet-backend", "--ssh-remote", "wendlow-remote"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_prompts();
        std::filesystem::remove(calls);
        auto program = start(c.arguments, extra);
        ASSERT_NE(window(*program), 0u);
        std::optional<std::filesystem::path> directory;
        if (c.arguments[1] == "shell") {
            ASSERT_TRUE(shells_prompted(1));
            ASSERT_FALSE(configuration_copies().empty());
            // Only the quit writes the layout again.
            std::filesystem::remove(config / "wendlow" / "shell-workspaces.json");
        } else {
            eventually([&] { return (directory = private_directory()).has_value(); });
            ASSERT_TRUE(directory.has_value()) << program->standard_error();
            ASSERT_TRUE(std::filesystem::is_directory(*directory));
        }

        ASSERT_EQ(::kill(program->pid(), c.signal), 0);
        EXPECT_EQ(ended(*program), 0) << program->standard_error();
        EXPECT_EQ(configuration_copies(), std::vector<std::string>{});
        if (directory) {
            EXPECT_FALSE(std::filesystem::exists(*directory)) << *directory;
        } else {
            EXPECT_TRUE(std::filesystem::exists(config / "wendlow" / "shell-workspaces.json"));
        }
    }
}

// A program killed outright cannot remove its terminals' configuration copies: the next start removes the
// copies of every process that no longer runs, and leaves those of a running one.
TEST_F(GuiProgram, AKilledProgramsConfigurationCopiesGoAtTheNextStart) {
    const auto temporary = dir.path() / "tmp";
    std::filesystem::create_directories(temporary);
    const std::map<std::string, std::string> extra{{"TMPDIR", temporary.string()}};
    const auto copies_of = [&](pid_t pid) {
        std::vector<std::string> names;
        const std::string prefix = ".wendlow-terminal-" + std::to_string(pid) + "-";
        for (const auto& entry : std::filesystem::directory_iterator(temporary)) {
            if (entry.path().filename().string().starts_with(prefix)) names.push_back(entry.path().filename().string());
        }
        return names;
    };

    auto killed = start({"--backend", "shell"}, extra);
    ASSERT_NE(window(*killed), 0u);
    ASSERT_TRUE(shells_prompted(1));
    ASSERT_EQ(::kill(killed->pid(), SIGKILL), 0);
    ASSERT_EQ(ended(*killed), 128 + SIGKILL);
    const pid_t gone = killed->pid();
    ASSERT_FALSE(copies_of(gone).empty());
    // A copy of a process that still runs: this test's own.
    const std::string running = ".wendlow-terminal-" + std::to_string(::getpid()) + "-a1B2c3";
    std::ofstream(temporary / running) << "font-size = 12\n";

    clear_prompts();
    auto next = start({"--backend", "shell"}, extra);
    ASSERT_NE(window(*next), 0u);
    ASSERT_TRUE(shells_prompted(1));
    EXPECT_EQ(copies_of(gone), std::vector<std::string>{});
    EXPECT_FALSE(copies_of(next->pid()).empty());
    EXPECT_TRUE(std::filesystem::exists(temporary / running));
    ASSERT_EQ(::kill(next->pid(), SIGTERM), 0);
    EXPECT_EQ(ended(*next), 0) << next->standard_error();
    EXPECT_EQ(copies_of(next->pid()), std::vector<std::string>{});
    EXPECT_TRUE(std::filesystem::exists(temporary / running));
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

    // The eight keys have done their work once the layout they make is saved: two workspaces, the second's
    // second tab active and zoomed, the narrow sidebar, 15 points.
    const auto saved = config / "wendlow" / "shell-workspaces.json";
    const auto shaped_by_the_shortcuts = [&] {
        const auto group = model::read_workspace_group_file(saved);
        if (!group || group->workspaces.size() != 2 || group->active_workspace_index != 1) return false;
        const model::Workspace& second = group->workspaces[1];
        return second.tabs.size() == 2 && second.active_tab_index == 1 && second.tabs[1].zoomed &&
               second.tabs[1].tree.panes().size() == 3 && group->font_size == 15 &&
               group->sidebar == model::SidebarMode::Narrow;
    };
    ASSERT_TRUE(eventually(shaped_by_the_shortcuts)) << test_support::read_bytes(saved);

    // The help card over the dimmed window, the zoomed pane's last frame frozen under it; Escape takes it
    // away.
    auto pixel = [&](int x, int y) {
        return x11({"/usr/bin/import", "-window", "root", "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y),
                    "txt:-"})
            .out;
    };
    const auto card_shown = [&] { return pixel(590, 500).find("srgb(32,36,44)") != std::string::npos; };
    // The zoomed pane's prompt line, inside the pane right of the narrow sidebar (where the wide one drew
    // its own text): anti-aliased text has many colours, a lone cursor on the black background two or three,
    // and the rectangle's left edge is the terminal's black (a pane without a terminal image shows the
    // window's colour there).
    constexpr int kLineLeft = 296, kLineTop = 184, kLineWidth = 300, kLineHeight = 36;
    const auto prompt_line = [&] {
        return ScreenColours(x11({"/usr/bin/import", "-window", "root", "-crop",
                                  fmt::format("{}x{}+{}+{}", kLineWidth, kLineHeight, kLineLeft, kLineTop), "txt:-"})
                                 .out,
                             kLineWidth);
    };
    const auto black_edge = [&](const ScreenColours& line) {
        for (int y = 0; y < kLineHeight; ++y) {
            if (line.at(0, y) != "#000000") return false;
        }
        return true;
    };
    const auto colour_count = [&](const ScreenColours& line) {
        std::set<std::string> seen;
        for (int y = 0; y < kLineHeight; ++y) {
            for (int x = 0; x < kLineWidth; ++x) seen.insert(line.at(x, y));
        }
        return seen.size();
    };
    std::optional<ScreenColours> line;
    const auto shows_prompt = [&] {
        line = prompt_line();
        return colour_count(*line) >= 16 && black_edge(*line);
    };
    // A dialog freezes what a terminal has presented; one that has presented nothing leaves its pane blank.
    ASSERT_TRUE(eventually(shows_prompt)) << "the zoomed pane shows no prompt: " << line->summary();
    ASSERT_EQ(x11({"/usr/bin/xdotool", "key", "super+slash"}).status, 0);
    ASSERT_TRUE(eventually(card_shown)) << pixel(590, 500);
    const std::string backdrop = pixel(1200, 160);  // the tab bar, right of its tabs
    // The layout was saved in the key event that changed it, and the font and width that followed each
    // cleared the prompt's line until the shell drew it again: which of those frames was the last the
    // terminal presented is not known here, only that there is one (its black edge). Its content is checked
    // below, in the restored window, where nothing resizes the pane after its prompt.
    line = prompt_line();
    EXPECT_TRUE(black_edge(*line)) << "no frozen frame under the backdrop: " << line->summary();
    // Black at 136/255 over the tab bar's colour: about 19,23,26.
    int red = 0, green = 0, blue = 0;
    const std::size_t at = backdrop.find("srgb(");
    ASSERT_NE(at, std::string::npos) << backdrop;
    ASSERT_EQ(std::sscanf(backdrop.c_str() + at, "srgb(%d,%d,%d)", &red, &green, &blue), 3) << backdrop;
    EXPECT_NEAR(red, 0x29 * 119 / 255.0, 1.5);
    EXPECT_NEAR(green, 0x32 * 119 / 255.0, 1.5);
    EXPECT_NEAR(blue, 0x38 * 119 / 255.0, 1.5);
    ASSERT_EQ(x11({"/usr/bin/xdotool", "key", "Escape"}).status, 0);
    EXPECT_TRUE(eventually([&] { return !card_shown(); })) << pixel(590, 500);

    // Five shells, three of them hidden since they started (two in other tabs, one by the zoom), sit at
    // their prompts: Super+q quits unasked.
    ASSERT_TRUE(shells_prompted(5));
    // Each drew every prompt at its pane's size, the hidden ones too: none at a widget's size before layout.
    auto expect_pane_sized_prompts = [&] {
        for (const auto& [rows, columns] : prompt_sizes()) {
            EXPECT_GE(rows, 10) << rows << " x " << columns;
            EXPECT_GE(columns, 40) << rows << " x " << columns;
        }
    };
    expect_pane_sized_prompts();
    ASSERT_EQ(x11({"/usr/bin/xdotool", "key", "super+q"}).status, 0);
    ASSERT_EQ(ended(*program), 0) << program->standard_error();
    const auto group = model::read_workspace_group_file(saved);
    ASSERT_TRUE(group.has_value()) << test_support::read_bytes(saved);
    ASSERT_EQ(group->workspaces.size(), 2u) << test_support::read_bytes(saved);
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
    const std::string bytes = test_support::read_bytes(saved);
    clear_prompts();
    program = start({"--backend", "shell"});
    const std::string again = std::to_string(window(*program));
    ASSERT_EQ(x11({"/usr/bin/xdotool", "windowfocus", "--sync", again}).status, 0);
    // Only the zoomed pane is shown, and only it has a shell.
    ASSERT_TRUE(shells_prompted(1));
    expect_pane_sized_prompts();
    // The help card freezes the prompt's frame as it was, dimmed to 119/255, but for the cursor's cell (a
    // blink, or the cursor the terminal draws once it has lost the focus).
    ASSERT_TRUE(eventually(shows_prompt)) << "the restored pane shows no prompt: " << line->summary();
    const ScreenColours presented = *line;
    ASSERT_EQ(x11({"/usr/bin/xdotool", "key", "super+slash"}).status, 0);
    ASSERT_TRUE(eventually(card_shown)) << pixel(590, 500);
    const ScreenColours frozen = prompt_line();
    std::set<int> differing_columns;
    std::string first_difference;
    for (int y = 0; y < kLineHeight; ++y) {
        for (int x = 0; x < kLineWidth; ++x) {
            const Rgb before = rgb(presented.at(x, y)), after = rgb(frozen.at(x, y));
            const auto dimmed_from = [](int now, int was) { return std::abs(now - was * 119 / 255.0) <= 1.5; };
            const bool dimmed = dimmed_from(after.red, before.red) && dimmed_from(after.green, before.green) &&
                                dimmed_from(after.blue, before.blue);
            if (!dimmed) {
                if (differing_columns.empty()) {
                    first_difference = fmt::format("{},{}: {} became {}", x, y, presented.at(x, y), frozen.at(x, y));
                }
                differing_columns.insert(x);
            }
        }
    }
    // A cell of the 15-point font is under 16 pixels wide.
    EXPECT_TRUE(differing_columns.empty() || *differing_columns.rbegin() - *differing_columns.begin() < 16)
        << differing_columns.size() << " columns differ from " << *differing_columns.begin() << " to "
        << *differing_columns.rbegin() << ", first " << first_difference << "\npresented: " << presented.summary()
        << "\nfrozen: " << frozen.summary();
    ASSERT_EQ(x11({"/usr/bin/xdotool", "key", "Escape"}).status, 0);
    EXPECT_TRUE(eventually([&] { return !card_shown(); })) << pixel(590, 500);
    ASSERT_EQ(x11({"/usr/bin/xdotool", "key", "super+q"}).status, 0);
    ASSERT_EQ(ended(*program), 0) << program->standard_error();
    EXPECT_EQ(test_support::read_bytes(saved), bytes);
}

TEST_F(GuiProgram, ServerWindowWritesOnlyThePreferences) {
    test_support::FakeFennetServer server(dir.file("fennet.sock"));
    server.with_session([](test_support::FakeSession& session) { return session.add_workspace(); });
    auto program = start({"--backend", "fennet", "--fennet-socket", server.socket_path()});
    const unsigned long id = window(*program);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(close_and_wait(*program, id), 0) << program->standard_error();
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(config / "wendlow")) {
        files.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(files, std::vector<std::string>{"preferences.json"});
    EXPECT_EQ(test_support::read_bytes(config / "wendlow" / "preferences.json"), R"({"font_size":14,"sidebar":"on"})");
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
    eventually([&] { return !test_support::read_bytes(remotes).empty(); });
    EXPECT_EQ(test_support::read_bytes(remotes), "me@devbox\n");

    ASSERT_EQ(x11({"/usr/bin/xdotool", "windowfocus", "--sync", main_window}).status, 0);
    ASSERT_TRUE(shells_prompted(1));
    ASSERT_EQ(x11({"/usr/bin/xdotool", "key", "super+q"}).status, 0);
    ASSERT_EQ(ended(*program), 0) << program->standard_error();
}

TEST_F(GuiProgram, WithoutADisplayTheProgramSaysSoAndFails) {
    const std::string unserved = test_support::unserved_display();
    const struct {
        std::string display;
        std::string cause;
    } cases[] = {
        {"", "DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset"},
        // Qt would abort here ("Reinstalling the application may fix this problem").
        {unserved, "cannot connect to DISPLAY \"" + unserved + "\""},
    };
    for (const auto& c : cases) {
        auto environment = this->environment();
        environment["DISPLAY"] = c.display;
        const auto result = test_support::run_child({WENDLOW_EXECUTABLE, "--backend", "shell"}, environment);
        EXPECT_EQ(result.status, 1) << c.display;
        EXPECT_EQ(result.err, "Could not open Wendlow: Could not open terminal window: no display: " + c.cause + "\n");
        EXPECT_FALSE(std::filesystem::exists(config));
    }
}

// Two hostile starts in one window: an interface scaled to twice the size, which makes the window larger
// than the 1600 by 1000 screen unless it is fitted, and a FIFO as the user's terminal configuration, which
// a blocking read would wait on forever.
TEST_F(GuiProgram, ScaledWindowFitsTheScreenAndAFifoConfigurationHoldsNothingUp) {
    std::filesystem::create_directories(config / "wendlow");
    ASSERT_EQ(::mkfifo((config / "wendlow" / "vessa.conf").c_str(), 0600), 0);
    auto program = start({"--backend", "shell"}, {{"QT_SCALE_FACTOR", "2"}});
    const unsigned long id = window(*program);
    ASSERT_NE(id, 0u) << program->standard_error();
    const std::string window_id = std::to_string(id);

    const auto info = x11({"/usr/bin/xwininfo", "-id", window_id});
    int left = -1, top = -1, width = 0, height = 0;
    std::sscanf(info.out.c_str() + info.out.find("Absolute upper-left X:"), "Absolute upper-left X: %d", &left);
    std::sscanf(info.out.c_str() + info.out.find("Absolute upper-left Y:"), "Absolute upper-left Y: %d", &top);
    std::sscanf(info.out.c_str() + info.out.find("Width:"), "Width: %d", &width);
    std::sscanf(info.out.c_str() + info.out.find("Height:"), "Height: %d", &height);
    EXPECT_GE(left, 0) << info.out;
    EXPECT_GE(top, 0) << info.out;
    EXPECT_LE(left + width, 1600) << info.out;
    EXPECT_LE(top + height, 1000) << info.out;
    // At least its minimum size, 560 by 320 points.
    EXPECT_GE(width, 1120) << info.out;
    EXPECT_GE(height, 640) << info.out;

    // The first pane's shell starts, and so does the one of a new pane: nothing waits for the FIFO.
    ASSERT_TRUE(shells_prompted(1)) << program->standard_error();
    ASSERT_EQ(x11({"/usr/bin/xdotool", "windowfocus", "--sync", window_id}).status, 0);
    ASSERT_EQ(x11({"/usr/bin/xdotool", "key", "super+d"}).status, 0);
    EXPECT_TRUE(shells_prompted(2)) << program->standard_error();
    ASSERT_EQ(close_and_wait(*program, id), 0) << program->standard_error();
    const std::string error = program->standard_error();
    EXPECT_NE(error.find("wendlow: ignoring " + (config / "wendlow" / "vessa.conf").string() +
                         ": it is not a regular file\n"),
              std::string::npos)
        << error;
}

// Under a window manager that frames its windows (openbox), every window the program places keeps its whole
// frame on the 1600 by 1000 screen, title bar included, even with an interface scaled to twice the size,
// which leaves less room than the workspace window wants.
TEST_F(GuiProgram, ScaledWindowsKeepTheirFramesOnTheScreen) {
    test_support::BackgroundProgram manager({"/usr/bin/openbox", "--sm-disable"},
                                            {{"DISPLAY", display.name()},
                                             {"HOME", home.string()},
                                             {"XDG_CONFIG_HOME", (dir.path() / "manager").string()}});
    const auto managed = [&] {
        return x11({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") != std::string::npos;
    };
    ASSERT_TRUE(eventually(managed)) << manager.standard_error();

    auto program = start({"--backend", "shell"}, {{"QT_SCALE_FACTOR", "2"}});
    const unsigned long id = window(*program);
    ASSERT_NE(id, 0u) << program->standard_error();
    // The frame: the window's place on the screen grown by the extents the manager gives it.
    struct Frame {
        int left = 0, top = 0, right = 0, bottom = 0;
        bool framed = false;
    };
    const auto frame_of = [&](const std::string& window_id) {
        const Placed at = placed(window_id);
        Frame frame{at.left, at.top, at.left + at.width, at.top + at.height};
        const std::string extents = x11({"/usr/bin/xprop", "-id", window_id, "_NET_FRAME_EXTENTS"}).out;
        int left = 0, right = 0, top = 0, bottom = 0;
        if (std::sscanf(extents.c_str(), "_NET_FRAME_EXTENTS(CARDINAL) = %d, %d, %d, %d", &left, &right, &top,
                        &bottom) == 4) {
            frame = {frame.left - left, frame.top - top, frame.right + right, frame.bottom + bottom, top > 0};
        }
        return frame;
    };
    const auto on_screen = [](const Frame& frame) {
        return frame.framed && frame.left >= 0 && frame.top >= 0 && frame.right <= 1600 && frame.bottom <= 1000;
    };
    const auto expect_on_screen = [&](const std::string& window_id, const char* name) {
        Frame frame;
        EXPECT_TRUE(eventually([&] { return on_screen(frame = frame_of(window_id)); }))
            << name << ": frame " << frame.left << "," << frame.top << " to " << frame.right << "," << frame.bottom
            << (frame.framed ? "" : ", not framed");
        return frame;
    };
    const std::string workspace = std::to_string(id);
    const Frame frame = expect_on_screen(workspace, "workspace window");
    // It still takes the most of the screen it can: its frame is within a title bar of the screen's size.
    EXPECT_GE(frame.right - frame.left, 1500);
    EXPECT_GE(frame.bottom - frame.top, 900);

    // The window creator and the remote prompt: small enough to centre, still framed on the screen.
    ASSERT_TRUE(shells_prompted(1)) << program->standard_error();
    ASSERT_EQ(x11({"/usr/bin/xdotool", "windowactivate", "--sync", workspace}).status, 0);
    ASSERT_EQ(x11({"/usr/bin/xdotool", "key", "super+shift+n"}).status, 0);
    const auto found = x11({"/usr/bin/xdotool", "search", "--sync", "--all", "--onlyvisible", "--pid",
                            std::to_string(program->pid()), "--name", "^New window "});
    ASSERT_EQ(found.status, 0) << found.err;
    expect_on_screen(std::to_string(std::strtoul(found.out.c_str(), nullptr, 10)), "window creator");

    ASSERT_EQ(x11({"/usr/bin/xdotool", "windowactivate", "--sync", workspace}).status, 0);
    ASSERT_EQ(x11({"/usr/bin/xdotool", "key", "super+q"}).status, 0);
    ASSERT_EQ(ended(*program), 0) << program->standard_error();
}

// Two workspaces: "Alpha" with panes 4 | 5 side by side (split 3 at one half, pane `focused` focused), and
// "Beta" with pane 8.
std::string frame_layout_file(const std::string& directory, std::uint64_t focused = 4,
                              std::uint16_t font_size = model::WorkspaceGroup{}.font_size) {
    model::WorkspaceGroup group;
    model::Tab split{2, std::nullopt,
                     model::PaneTree::split_of(3, model::Axis::Horizontal, 0.5f, model::PaneTree::leaf(4),
                                               model::PaneTree::leaf(5)),
                     focused, false};
    group.workspaces.push_back(model::Workspace{1, "Alpha", {split}, 0});
    group.workspaces.push_back(
        model::Workspace{6, "Beta", {model::Tab{7, std::nullopt, model::PaneTree::leaf(8), 8, false}}, 0});
    group.panes = {{4, directory}, {5, directory}, {8, directory}};
    group.font_size = font_size;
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

    // Panes 4, 5 and 8 have shown their shells.
    ASSERT_TRUE(shells_prompted(3));
    ASSERT_EQ(x11({"/usr/bin/xdotool", "key", "super+q"}).status, 0);
    ASSERT_EQ(ended(*program), 0) << program->standard_error();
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

    // "start fennet" without a server program on the machine: its two-line error stands whole under the
    // buttons, its second line as tall as its first one at least (it ends in "try again").
    const ScreenColours buttons = grab(column, bar + 39, 1, 200);
    int first_button = -1;
    for (int y = 0; y < 200 && first_button < 0; ++y) first_button = buttons.at(0, y) == "#303743" ? y : -1;
    ASSERT_GE(first_button, 0);
    ASSERT_EQ(x11({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(column + 10),
                   std::to_string(bar + 39 + first_button + 10), "click", "1"})
                  .status,
              0);
    const int error_top = bar + 39 + first_button + 90, error_width = 600, error_height = 70;
    std::vector<std::pair<int, int>> lines;
    EXPECT_TRUE(wait_for(left + 214 + 24, error_top, error_width, error_height, [&](const ScreenColours& pixels) {
        // Text lines: runs of rows with a pixel in the error's colour family (red above green and blue).
        lines.clear();
        for (int y = 0; y < error_height; ++y) {
            bool inked = false;
            for (int x = 0; !inked && x < error_width; ++x) {
                unsigned value = 0;
                std::sscanf(pixels.at(x, y).c_str() + 1, "%x", &value);
                inked = (value >> 16) > ((value >> 8) & 0xff) + 40;
            }
            if (!inked) continue;
            // A row or two without a strong pixel (above an "i"'s dot) does not end a line.
            if (!lines.empty() && lines.back().second >= y - 3) lines.back().second = y;
            else lines.emplace_back(y, y);
        }
        return lines.size() == 2;
    })) << lines.size() << " lines of the launch error, the first at rows " << (lines.empty() ? -1 : lines[0].first)
        << "-" << (lines.empty() ? -1 : lines[0].second);
    if (lines.size() == 2) {
        EXPECT_GE(lines[1].second - lines[1].first, lines[0].second - lines[0].first) << "its second line is cut";
    }

    test_support::FakeFennetServer server(socket);
    server.with_session([](test_support::FakeSession& session) { return session.add_workspace("Served"); });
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
    EXPECT_TRUE(eventually([&] { return test_support::read_bytes(saved()).find("\"directory\": \"/tmp\"") != std::string::npos; }))
        << test_support::read_bytes(saved());

    ASSERT_TRUE(keys({"super+a", "super+c"}));
    EXPECT_TRUE(eventually([&] { return clipboard().find("cd /tmp") != std::string::npos; })) << clipboard();

    // Every shell sits at its prompt, the hidden ones too (the first workspace's, the new workspace's first
    // tab's): Super+q quits unasked. Five shells, one of which ran `cd /tmp`.
    ASSERT_TRUE(shells_prompted(6));
    ASSERT_TRUE(keys({"super+q"}));
    ASSERT_EQ(ended(*program), 0) << program->standard_error();
    const auto group = model::read_workspace_group_file(saved());
    ASSERT_TRUE(group.has_value()) << test_support::read_bytes(saved());
    EXPECT_EQ(group->workspaces.size(), 2u);

    // A restart brings the same layout back, with bash in every pane and the directory kept.
    const std::string before = test_support::read_bytes(saved());
    program = start({"--backend", "shell"});
    const std::string again = std::to_string(window(*program));
    ASSERT_NE(again, "0");
    ASSERT_EQ(x11({"/usr/bin/xdotool", "windowfocus", "--sync", again}).status, 0);
    EXPECT_TRUE(prompt_at(at.area_left(), at.area_top())) << "left pane";
    EXPECT_TRUE(prompt_at(middle, at.area_top())) << "upper right pane";
    EXPECT_TRUE(prompt_at(middle, lower)) << "lower right pane";
    // The three restored shells sit at their prompts too, so Super+q quits unasked; a loaded machine's
    // sanitizer build takes its time to stop three terminals.
    ASSERT_TRUE(shells_prompted(9));
    ASSERT_TRUE(keys({"super+q"}));
    ASSERT_EQ(ended(*program), 0) << program->standard_error();
    EXPECT_EQ(test_support::read_bytes(saved()), before);
}

// A running program makes closing the window and quitting ask (Escape keeps both); closing its pane does
// not. The help dialog's dismissal brings the live terminal back.
TEST_F(GuiTerminals, RunningProgramAsksBeforeClosingAndDialogsGiveTheTerminalBack) {
    ShellWindow shell = open_shell_window();
    auto& program = shell.program;
    ASSERT_FALSE(shell.id.empty()) << program->standard_error();
    const std::string window_id = shell.id;
    const unsigned long id = std::stoul(window_id);
    const Geometry at = shell.at;

    // The help card over the live pane, and Escape back to it.
    ASSERT_TRUE(keys({"super+slash"}));
    ASSERT_TRUE(card_becomes(true));
    ASSERT_TRUE(keys({"Escape"}));
    ASSERT_TRUE(card_becomes(false));
    // The live terminal takes the keyboard again.
    ASSERT_TRUE(type("echo dismissed-$((6*7))"));
    ASSERT_TRUE(keys({"Return"}));
    EXPECT_TRUE(screen_copy_holds("dismissed-42")) << clipboard();

    ASSERT_TRUE(keys({"super+d"}));
    const int middle = at.area_left() + at.area_width() / 2;
    ASSERT_TRUE(prompt_at(middle, at.area_top()));
    ASSERT_TRUE(type("sleep 1000"));
    ASSERT_TRUE(keys({"Return"}));
    // The pane's shell runs it (a close asks only then).
    EXPECT_TRUE(eventually([&] {
        for (const auto& process : test_support::descendants(program->pid())) {
            if (process.running() && process.argv == std::vector<std::string>{"sleep", "1000"}) return true;
        }
        return false;
    }));

    // The close request is sent again when it is not acted on (see `close_and_wait`).
    EXPECT_TRUE(eventually([&] {
        return test_support::send_delete_window(display.name(), id) &&
               holds_within(std::chrono::seconds(4), [&] { return card_shown(); });
    })) << "no close confirmation";
    ASSERT_TRUE(keys({"Escape"}));
    EXPECT_TRUE(card_becomes(false));
    ASSERT_TRUE(keys({"super+q"}));
    EXPECT_TRUE(card_becomes(true)) << "no quit confirmation";
    ASSERT_TRUE(keys({"Escape"}));
    EXPECT_TRUE(card_becomes(false));
    EXPECT_FALSE(program->wait(seconds(1)).has_value());

    ASSERT_TRUE(keys({"super+w"}));
    ::usleep(1'000'000);
    EXPECT_FALSE(card_shown());
    EXPECT_FALSE(program->wait(seconds(1)).has_value());

    // The last pane's shell ends: the window closes and forgets its layout.
    ASSERT_TRUE(type("exit"));
    ASSERT_TRUE(keys({"Return"}));
    ASSERT_EQ(ended(*program), 0) << program->standard_error();
    EXPECT_FALSE(std::filesystem::exists(saved())) << test_support::read_bytes(saved());
}

// Copy and paste as on Linux: a selection made with the mouse goes to the primary selection, which the
// middle button pastes into another pane, and leaves the clipboard alone; Ctrl+Shift+C copies it to the
// clipboard and Ctrl+Shift+V pastes that. Each paste is a command the shell then runs.
TEST_F(GuiTerminals, SelectionAndClipboardPasteAsOnLinux) {
    ShellWindow shell = open_shell_window();
    auto& program = shell.program;
    ASSERT_FALSE(shell.id.empty()) << program->standard_error();
    const Geometry at = shell.at;
    ASSERT_TRUE(keys({"super+d"}));
    const int middle = at.area_left() + at.area_width() / 2;
    ASSERT_TRUE(prompt_at(middle, at.area_top()));
    // Side by side under their headers: the first text row of a pane lies 40 pixels below the pane area's
    // top (2 inset, the 1-pixel border, the 23-pixel header, 8 of padding, then half a row).
    const int row = at.area_top() + 40;
    const int left_text = at.area_left() + 2 + 1 + 10 + 2;
    const int right_text = middle + 2 + 1 + 10 + 2;
    const auto drag_along_first_row = [&](int from, int to) {
        return x11({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(from), std::to_string(row), "mousedown",
                    "1", "mousemove", "--sync", std::to_string(to), std::to_string(row), "mouseup", "1"})
                   .status == 0;
    };
    const auto click = [&](int x, int y, const char* button) {
        return x11({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click",
                    button})
                   .status == 0;
    };
    const auto ran = [&](const char* file) { return eventually([&] { return std::filesystem::exists(home / file); }); };

    // The right pane has the focus: its first row becomes a command to select, there once the shell
    // prompts again.
    ASSERT_TRUE(shells_prompted(2));
    clear_prompts();
    ASSERT_TRUE(type("clear; echo touch from-selection"));
    ASSERT_TRUE(keys({"Return"}));
    ASSERT_TRUE(shells_prompted(1));
    ASSERT_TRUE(drag_along_first_row(right_text, at.area_left() + at.area_width() - 30));
    EXPECT_TRUE(eventually([&] {
        return x11({"/usr/bin/xclip", "-o", "-selection", "primary"}).out.find("touch from-selection") !=
               std::string::npos;
    }));
    EXPECT_EQ(clipboard(), "");
    // A middle click in the left pane pastes the selection there.
    ASSERT_TRUE(click(left_text + 40, at.area_top() + at.area_height() - 60, "1"));
    ASSERT_TRUE(click(left_text + 40, at.area_top() + at.area_height() - 60, "2"));
    ASSERT_TRUE(keys({"Return"}));
    EXPECT_TRUE(ran("from-selection")) << "the middle click pasted nothing that ran";
    EXPECT_EQ(clipboard(), "");
    ASSERT_TRUE(shells_prompted(2));  // after the selected command, and the pasted one

    // In the left pane now: select, Ctrl+Shift+C, Ctrl+Shift+V.
    clear_prompts();
    ASSERT_TRUE(type("clear; echo touch from-clipboard"));
    ASSERT_TRUE(keys({"Return"}));
    ASSERT_TRUE(shells_prompted(1));
    ASSERT_TRUE(drag_along_first_row(left_text, middle - 30));
    ASSERT_TRUE(keys({"ctrl+shift+c"}));
    EXPECT_TRUE(eventually([&] { return clipboard().find("touch from-clipboard") != std::string::npos; })) << clipboard();
    clear_prompts();
    ASSERT_TRUE(keys({"ctrl+shift+v", "Return"}));
    EXPECT_TRUE(ran("from-clipboard")) << "Ctrl+Shift+V pasted nothing that ran";

    ASSERT_TRUE(shells_prompted(1));
    ASSERT_TRUE(keys({"super+q"}));
    ASSERT_EQ(ended(*program), 0) << program->standard_error();
}

// A pane's shell, started from the build tree, finds the terminal's own terminfo entry and runs under the
// open-file limit the program was started with (the program raises its own); at a password prompt the lock
// cursor is drawn, and a missing lock would be logged at most once.
TEST_F(GuiTerminals, PaneShellHasTheTerminfoTheStartLimitAndTheLockCursor) {
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    const rlimit before = files;
    // Below the hard limit, so that the program's raise shows.
    files.rlim_cur = std::min<rlim_t>(files.rlim_max - 1, 700);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    ShellWindow shell = open_shell_window();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    auto& program = shell.program;
    ASSERT_FALSE(shell.id.empty()) << program->standard_error();
    const Geometry at = shell.at;

    ASSERT_TRUE(type("infocmp xterm-vessa > ~/infocmp 2>&1; echo status=$? >> ~/infocmp; ulimit -Sn > ~/limits"));
    ASSERT_TRUE(keys({"Return"}));
    EXPECT_TRUE(eventually([&] { return !test_support::read_bytes(home / "limits").empty(); }));
    const std::string infocmp = test_support::read_bytes(home / "infocmp");
    EXPECT_NE(infocmp.find("xterm-vessa|"), std::string::npos) << infocmp;
    EXPECT_NE(infocmp.find("status=0\n"), std::string::npos) << infocmp;
    EXPECT_EQ(test_support::read_bytes(home / "limits"), std::to_string(files.rlim_cur) + "\n");

    // `read -s` turns echo off: the cursor at the top-left cell becomes the lock, bright on the black
    // terminal (it may blink: any of a few grabs will do).
    // A click into the pane, as a user gives it the keyboard: the terminal watches its modes while focused.
    ASSERT_EQ(x11({"/usr/bin/xdotool", "mousemove", std::to_string(at.area_left() + 200), std::to_string(at.area_top() + 200),
                   "click", "1"}).status,
              0);
    ASSERT_TRUE(type("clear; read -s"));
    ASSERT_TRUE(keys({"Return"}));
    const auto lock_drawn = [&](const ScreenColours& cell) {
        int bright = 0;
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 24; ++x) {
                const Rgb colour = rgb(cell.at(x, y));
                bright += colour.red + colour.green + colour.blue > 450 ? 1 : 0;
            }
        }
        return bright >= 6;
    };
    EXPECT_TRUE(wait_for(at.area_left(), at.area_top(), 24, 30, lock_drawn));
    clear_prompts();
    ASSERT_TRUE(keys({"Return"}));
    const std::string log = program->standard_error();
    std::size_t missing = 0;
    for (std::size_t at_line = log.find("lock symbol"); at_line != std::string::npos;
         at_line = log.find("lock symbol", at_line + 1)) {
        ++missing;
    }
    EXPECT_LE(missing, 1u) << log;

    ASSERT_TRUE(shells_prompted(1));
    ASSERT_TRUE(keys({"super+q"}));
    ASSERT_EQ(ended(*program), 0) << program->standard_error();
}

// htop in the right pane of a two-pane tab at 13 points, the window made narrower and wider a few times
// (the pane keeps its rows and changes its columns; htop draws its screen again each time), then htop
// stopped. The window holds then what it holds once the tab is hidden and shown again, when the
// pane draws its screen afresh: no pixel an earlier frame left behind.
TEST_F(GuiTerminals, ResizedWindowShowsOnlyWhatAFreshFrameShows) {
    std::filesystem::create_directories(config / "wendlow");
    std::filesystem::create_directories(config / "htop");
    std::ofstream(config / "wendlow" / "shell-workspaces.json", std::ios::binary)
        << frame_layout_file(home.string(), 5, 13);
    // A steady cursor and meters that stay as they are (the host's name): the screen stands still once
    // htop is stopped.
    std::ofstream(config / "wendlow" / "vessa.conf") << "cursor-style-blink = false\n";
    std::ofstream(config / "htop" / "htoprc") << "htop_version=3.2.2\nconfig_reader_min_version=3\n"
                                                 "header_layout=two_50_50\n"
                                                 "column_meters_0=Hostname\ncolumn_meter_modes_0=2\n"
                                                 "column_meters_1=Blank\ncolumn_meter_modes_1=2\n"
                                                 "screen_tabs=1\n";
    auto program = start({"--backend", "shell"});
    const std::string window_id = std::to_string(window(*program));
    ASSERT_NE(window_id, "0");
    ASSERT_EQ(x11({"/usr/bin/xdotool", "windowfocus", "--sync", window_id}).status, 0);
    const std::string alpha = "Alpha \u2014 Local terminal \u2014 Wendlow";
    ASSERT_TRUE(wait_for_title(window_id, alpha)) << title(window_id);
    ASSERT_TRUE(shells_prompted(2)) << program->standard_error();

    // In a subshell, so that stopping htop later leaves the interactive shell waiting, not taking the pane back.
    ASSERT_TRUE(type("(htop; true)"));
    ASSERT_TRUE(keys({"Return"}));
    const auto htop_process = [&]() -> std::optional<test_support::ProcessInfo> {
        for (const auto& process : test_support::descendants(program->pid())) {
            if (process.running() && !process.argv.empty() && process.argv[0] == "htop") return process;
        }
        return std::nullopt;
    };
    const auto htop_runs = [&] { return htop_process().has_value(); };
    ASSERT_TRUE(eventually(htop_runs));
    const auto info = x11({"/usr/bin/xwininfo", "-id", window_id});
    int height = 0;
    std::sscanf(info.out.c_str() + info.out.find("Height:"), "Height: %d", &height);
    ASSERT_GT(height, 0) << info.out;
    for (const int width : {1100, 1250, 1000, 1300, 1150, 1220}) {
        ASSERT_EQ(x11({"/usr/bin/xdotool", "windowsize", "--sync", window_id, std::to_string(width),
                       std::to_string(height)}).status,
                  0);
        // Time for htop to draw its screen at the new size, and for a frame or two of its updates.
        ::usleep(400'000);
    }
    // htop's own pause key takes effect only once htop reads it, which nothing on the screen of so narrow a
    // pane shows, and until then htop redraws at its own pace: stopped, it changes nothing more.
    const auto htop = htop_process();
    ASSERT_TRUE(htop.has_value());
    ASSERT_EQ(::kill(htop->pid, SIGSTOP), 0);
    ASSERT_TRUE(eventually([&] {
        const auto now = htop_process();
        return now && now->pid == htop->pid && now->state == 'T';
    }));

    // The window as the server holds it once the program has read everything htop wrote (nothing waits on
    // the masters of its terminals) and has drawn it: three grabs half a second apart agree. On busy cores
    // the program was seen well over half a second behind what htop had written.
    const auto grab_still = [&](const std::string& name) -> std::optional<std::filesystem::path> {
        std::vector<std::filesystem::path> paths;
        for (int i = 0; i < 3; ++i) paths.push_back(dir.path() / fmt::format("{}-{}.png", name, i));
        const auto grabbed = [&](const std::filesystem::path& path) {
            return x11({"/usr/bin/import", "-window", window_id, path.string()}).status == 0;
        };
        const auto same = [&](const std::filesystem::path& a, const std::filesystem::path& b) {
            return x11({"/usr/bin/compare", "-metric", "AE", a.string(), b.string(), "null:"}).status == 0;
        };
        std::optional<std::size_t> unread;
        const bool still = eventually([&] {
            if ((unread = test_support::unread_terminal_output(program->pid())) != std::size_t{0}) return false;
            if (!grabbed(paths[0])) return false;
            for (int i = 1; i < 3; ++i) {
                ::usleep(500'000);
                if (!grabbed(paths[i]) || !same(paths[i - 1], paths[i])) return false;
            }
            return true;
        });
        if (!still) {
            ADD_FAILURE() << name << ": the window never stood still; unread output: "
                          << (unread ? std::to_string(*unread) : std::string("unknown"));
            return std::nullopt;
        }
        return paths.back();
    };
    const auto resized = grab_still("resized");
    ASSERT_TRUE(resized.has_value());
    // Another workspace and back: the pane lets go of its frames and draws its screen whole.
    ASSERT_TRUE(keys({"super+2"}));
    ASSERT_TRUE(wait_for_title(window_id, "Beta \u2014 Local terminal \u2014 Wendlow")) << title(window_id);
    ASSERT_TRUE(keys({"super+1"}));
    ASSERT_TRUE(wait_for_title(window_id, alpha)) << title(window_id);
    const auto fresh = grab_still("fresh");
    ASSERT_TRUE(fresh.has_value());
    // The count of pixels that differ.
    const auto compared = x11({"/usr/bin/compare", "-metric", "AE", resized->string(), fresh->string(), "null:"});
    EXPECT_EQ(compared.err, "0");
    if (compared.err != "0") {
        // The grabs outlive the test's temporary directory, to be looked at.
        const std::filesystem::path kept = std::filesystem::absolute("gui-failures") / "ResizedWindow";
        std::filesystem::create_directories(kept);
        for (const auto& grab : {*resized, *fresh}) {
            std::filesystem::copy_file(grab, kept / grab.filename(), std::filesystem::copy_options::overwrite_existing);
        }
        ADD_FAILURE() << "the grabs are kept in " << kept.string();
    }

    ASSERT_EQ(::kill(htop->pid, SIGCONT), 0);
    ASSERT_TRUE(keys({"q"}));
    ASSERT_TRUE(eventually([&] { return !htop_runs(); }));
    ASSERT_TRUE(keys({"super+q"}));
    ASSERT_EQ(ended(*program), 0) << program->standard_error();
}

// A font the user installed and names after the default family draws the code points the default lacks:
// its SVG glyph shows the red square and the blue circle of its document.
TEST_F(GuiTerminals, FallbackFontsSvgGlyphIsDrawnInItsColours) {
    const std::filesystem::path fonts = home / ".local" / "share" / "fonts";
    std::filesystem::create_directories(fonts);
    const auto made = x11({"/usr/bin/python3", SVG_FIXTURE_FONT_SCRIPT, (fonts / "svg_fixture.ttf").string()});
    ASSERT_EQ(made.status, 0) << made.err;
    std::filesystem::create_directories(config / "wendlow");
    std::ofstream(config / "wendlow" / "vessa.conf") << "font-family = JetBrains Mono\nfont-family = SVG Fixture\n";

    ShellWindow shell = open_shell_window();
    auto& program = shell.program;
    ASSERT_FALSE(shell.id.empty()) << program->standard_error();
    const Geometry at = shell.at;
    ASSERT_TRUE(shells_prompted(1));
    clear_prompts();
    ASSERT_TRUE(type("clear; printf '\\ue000 \\ue000 \\ue000\\n'"));
    ASSERT_TRUE(keys({"Return"}));
    ASSERT_TRUE(shells_prompted(1));
    // The top rows of the terminal: pure red and pure blue pixels, which a white silhouette never has.
    const auto coloured = [](const ScreenColours& rows) {
        bool red = false, blue = false;
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 200; ++x) {
                const auto [r, g, b] = rgb(rows.at(x, y));
                red = red || (r > 200 && g < 60 && b < 60);
                blue = blue || (b > 200 && r < 60 && g < 60);
            }
        }
        return red && blue;
    };
    EXPECT_TRUE(wait_for(at.area_left(), at.area_top(), 200, 40, coloured)) << program->standard_error();

    ASSERT_TRUE(keys({"super+q"}));
    ASSERT_EQ(ended(*program), 0) << program->standard_error();
}

// Windows of a fennet server on the doubles of its API and client sockets, as the SSH backend's tests pair
// them: one workspace "Served" with the given number of tabs, each holding one pane.
class GuiTerminalsOnAServer : public GuiTerminals {
protected:
    static constexpr const char* kServerBar = "#2D2D2D";
    static constexpr const char* kButton = "#303743";

    test_support::FakeFennetTerminalServer terminals;
    test_support::FakeFennetServer server{terminals.api_socket_path()};
    std::unique_ptr<test_support::BackgroundProgram> program;
    std::string window_id;
    Geometry at;

    void open_window(int tabs = 1) {
        server.with_session([&](test_support::FakeSession& session) {
            const std::string workspace = session.add_workspace("Served");
            for (int tab = 1; tab < tabs; ++tab) session.add_tab(workspace);
        });
        program = start({"--backend", "fennet", "--fennet-socket", terminals.api_socket_path()});
        window_id = std::to_string(window(*program));
        ASSERT_NE(window_id, "0");
        ASSERT_TRUE(wait_for_title(window_id, "Served \u2014 Wendlow")) << title(window_id);
        ASSERT_EQ(x11({"/usr/bin/xdotool", "windowfocus", "--sync", window_id}).status, 0);
        at = geometry(window_id, kServerBar);
        ASSERT_GT(at.bar, 0);
    }

    // Waits for the attach numbered `count` (from 1) and returns it.
    std::optional<test_support::FakeFennetTerminalServer::Attach> attach(std::size_t count) const {
        if (!terminals.wait_until([&] { return terminals.attaches().size() >= count; }, test_support::hang_guard)) {
            return std::nullopt;
        }
        return terminals.attaches()[count - 1];
    }

    // The runs of the button colour along one screen row of the pane column, left to right, in screen x.
    std::vector<std::pair<int, int>> buttons_along(int y) const {
        const ScreenColours row = grab(at.area_left(), y, at.area_width(), 1);
        std::vector<std::pair<int, int>> runs;
        for (int x = 0; x < at.area_width(); ++x) {
            if (row.at(x, 0) != kButton) continue;
            if (runs.empty() || runs.back().second != at.area_left() + x - 1) runs.emplace_back(at.area_left() + x, 0);
            runs.back().second = at.area_left() + x;
        }
        return runs;
    }

    // Clicks, then leaves the pointer in the pane area so that no button stays hovered (and recoloured).
    bool click(int x, int y) const {
        return x11({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1",
                    "mousemove", "--sync", std::to_string(at.area_left() + at.area_width() - 40),
                    std::to_string(at.area_top() + at.area_height() - 40)})
                   .status == 0;
    }

    // The text that a message's copy button puts on the clipboard. `row` crosses the copy button and lies
    // left of any other button; the copy button is 22 points square.
    std::string copied_message(int row) const {
        std::vector<std::pair<int, int>> runs;
        eventually([&] { return !(runs = buttons_along(row)).empty(); });
        if (runs.empty()) return "(no copy button)";
        if (!click(runs.front().first + 11, row)) return "(no click)";
        std::string text;
        eventually([&] { return !(text = clipboard()).empty(); });
        return text;
    }

    std::vector<test_support::ProcessInfo> bridges() const {
        std::vector<test_support::ProcessInfo> found;
        for (const auto& process : test_support::descendants(program->pid())) {
            if (process.running() && process.mentions("--terminal-bridge")) found.push_back(process);
        }
        return found;
    }

    void close_window() {
        ASSERT_EQ(close_and_wait(*program, std::stoul(window_id)), 0) << program->standard_error();
    }
};

// A server's pane runs the terminal bridge, which attaches to the server's terminal as its writer; what the
// server sends shows in the pane.
TEST_F(GuiTerminalsOnAServer, ServerPaneRunsTheBridgeAttachedAsTheWriter) {
    ASSERT_NO_FATAL_FAILURE(open_window());
    const auto first = attach(1);
    ASSERT_TRUE(first.has_value()) << program->standard_error();
    EXPECT_FALSE(first->read_only);
    EXPECT_FALSE(first->takeover);

    ASSERT_TRUE(terminals.send_output("served-\x1b[1mby-fennet\x1b[m\r\n$ "));
    EXPECT_TRUE(prompt_at(at.area_left(), at.area_top()));
    ASSERT_TRUE(keys({"super+a", "super+c"}));
    EXPECT_TRUE(eventually([&] { return clipboard().find("served-by-fennet") != std::string::npos; }))
        << clipboard();
    close_window();
}

// Another client takes the terminal over: the pane turns read-only under its banner. "Retry control" only
// attaches a reader again while the other client holds on; "Take control…" confirmed with Return attaches a
// new bridge as a take-over.
TEST_F(GuiTerminalsOnAServer, TakenOverPaneShowsTheBannerAndTakesControlBack) {
    ASSERT_NO_FATAL_FAILURE(open_window());
    ASSERT_TRUE(attach(1).has_value()) << program->standard_error();
    // From now on another client holds the terminal: a writer that does not take it over is refused.
    terminals.set_attach_policy([](const test_support::FakeFennetTerminalServer::Attach& attach) {
        return attach.read_only || attach.takeover ? std::nullopt
                                                   : std::optional<std::string>("terminal already has an attached client");
    });
    ASSERT_TRUE(terminals.send_closed("terminal taken over by another client"));
    const auto reader = attach(2);
    ASSERT_TRUE(reader.has_value());
    EXPECT_TRUE(reader->read_only);

    // The banner tops the pane column: its message's copy button, "Retry control" and "Take control…" are
    // 8 points below its top; this row crosses all three above their labels.
    const int row = at.area_top() + 8 + 2;
    EXPECT_EQ(copied_message(row), "Read-only: another Fennet client holds control of this terminal.");
    std::vector<std::pair<int, int>> buttons;
    ASSERT_TRUE(eventually([&] { return (buttons = buttons_along(row)).size() == 3; })) << buttons.size();
    ASSERT_TRUE(click((buttons[1].first + buttons[1].second) / 2, row));
    const auto retried = attach(3);
    ASSERT_TRUE(retried.has_value());
    EXPECT_FALSE(retried->read_only);
    EXPECT_FALSE(retried->takeover);
    const auto reader_again = attach(4);
    ASSERT_TRUE(reader_again.has_value());
    EXPECT_TRUE(reader_again->read_only);

    ASSERT_TRUE(eventually([&] { return (buttons = buttons_along(row)).size() == 3; })) << buttons.size();
    ASSERT_TRUE(click((buttons[2].first + buttons[2].second) / 2, row));
    ASSERT_TRUE(card_becomes(true)) << "no take-control dialog";
    EXPECT_EQ(terminals.attaches().size(), 4u) << "the dialog alone must not take control";
    ASSERT_TRUE(keys({"Return"}));

    const auto taken = attach(5);
    ASSERT_TRUE(taken.has_value()) << program->standard_error();
    EXPECT_FALSE(taken->read_only);
    EXPECT_TRUE(taken->takeover);
    EXPECT_EQ(taken->terminal_id, reader->terminal_id);
    // The new bridge writes: the banner goes, and typing reaches the server.
    EXPECT_TRUE(eventually([&] { return !card_shown() && buttons_along(row).empty(); }));
    ASSERT_TRUE(type("ok"));
    EXPECT_TRUE(terminals.wait_until([&] { return terminals.input().find("ok") != std::string::npos; },
                                     test_support::hang_guard))
        << terminals.input();
    close_window();
}

// Leaving a tab ends its bridges and coming back starts new ones; a bridge that dies leaves a message in its
// pane until the next switch brings a new one.
TEST_F(GuiTerminalsOnAServer, TabSwitchRelaunchesBridgesAndAKilledBridgeEndsTheConnection) {
    ASSERT_NO_FATAL_FAILURE(open_window(2));
    const auto shown = attach(1);
    ASSERT_TRUE(shown.has_value()) << program->standard_error();

    ASSERT_TRUE(keys({"super+bracketleft"}));
    const auto other = attach(2);
    ASSERT_TRUE(other.has_value()) << program->standard_error();
    EXPECT_NE(other->terminal_id, shown->terminal_id);
    // The left tab's bridge ended with its terminal.
    EXPECT_TRUE(terminals.wait_until([&] { return terminals.open_connections() == 1; }, test_support::hang_guard));
    ASSERT_TRUE(keys({"super+bracketright"}));
    const auto back = attach(3);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->terminal_id, shown->terminal_id);
    EXPECT_GT(back->connection, shown->connection);

    ASSERT_TRUE(eventually([&] { return bridges().size() == 1; })) << bridges().size();
    for (const auto& bridge : bridges()) ASSERT_EQ(::kill(bridge.pid, SIGKILL), 0);
    // The message's copy button sits 24 points inside the pane's body, at the top.
    EXPECT_EQ(copied_message(at.area_top() + 3 + 24 + 2), "Terminal connection ended. Switch tabs to reconnect.");
    EXPECT_EQ(terminals.attaches().size(), 3u) << "a dead bridge is not restarted on its own";

    ASSERT_TRUE(keys({"super+bracketleft"}));
    ASSERT_TRUE(attach(4).has_value());
    ASSERT_TRUE(keys({"super+bracketright"}));
    const auto again = attach(5);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->terminal_id, shown->terminal_id);
    close_window();
}

}  // namespace
}  // namespace wendlow
