// The GUI program on a virtual X server with live terminals: a window on a server reached over SSH, and a
// dialog over a live pane.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/fake_fennet_server.h"
#include "support/fake_fennet_terminal_server.h"
#include "support/gui_program_fixture.h"
#include "support/sshd_fixture.h"

namespace wendlow {
namespace {


// Where a rectangle of the screen shows something other than its background: the rows and columns that
// hold any pixel unlike the rectangle's most common colour.
struct InkLayout {
    std::vector<bool> rows, columns;
    std::size_t colours = 0;

    InkLayout(const ScreenColours& pixels, int width, int height)
        : rows(static_cast<std::size_t>(height)), columns(static_cast<std::size_t>(width)) {
        std::map<std::string, int> counts;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) ++counts[pixels.at(x, y)];
        }
        colours = counts.size();
        const std::string background =
            std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                return a.second < b.second;
            })->first;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (pixels.at(x, y) == background) continue;
                rows[static_cast<std::size_t>(y)] = true;
                columns[static_cast<std::size_t>(x)] = true;
            }
        }
    }

    // The first and last inked index, or none.
    static std::optional<std::pair<int, int>> extent(const std::vector<bool>& marks) {
        const auto first = std::find(marks.begin(), marks.end(), true);
        if (first == marks.end()) return std::nullopt;
        const auto last = std::find(marks.rbegin(), marks.rend(), true);
        return std::pair{static_cast<int>(first - marks.begin()), static_cast<int>(marks.rend() - last - 1)};
    }
    // Text lines: runs of inked rows.
    std::vector<std::pair<int, int>> lines() const {
        std::vector<std::pair<int, int>> found;
        for (int y = 0; y < static_cast<int>(rows.size()); ++y) {
            if (!rows[static_cast<std::size_t>(y)]) continue;
            if (!found.empty() && found.back().second == y - 1) found.back().second = y;
            else found.emplace_back(y, y);
        }
        return found;
    }
};

// Two layouts show the same text in the same place, give or take `slack` pixels at every edge: the same
// number of text lines, each starting and ending near its counterpart, and the same horizontal extent.
::testing::AssertionResult same_layout(const InkLayout& expected, const InkLayout& actual, int slack = 2) {
    const auto near = [slack](std::pair<int, int> a, std::pair<int, int> b) {
        return std::abs(a.first - b.first) <= slack && std::abs(a.second - b.second) <= slack;
    };
    const auto want = expected.lines(), got = actual.lines();
    if (want.size() != got.size()) {
        return ::testing::AssertionFailure() << "lines: " << want.size() << " expected, " << got.size() << " shown";
    }
    for (std::size_t line = 0; line < want.size(); ++line) {
        if (!near(want[line], got[line])) {
            return ::testing::AssertionFailure() << "line " << line << " spans rows " << got[line].first << "-"
                                                 << got[line].second << ", expected " << want[line].first << "-"
                                                 << want[line].second;
        }
    }
    const auto want_columns = InkLayout::extent(expected.columns), got_columns = InkLayout::extent(actual.columns);
    if (!want_columns || !got_columns || !near(*want_columns, *got_columns)) {
        return ::testing::AssertionFailure() << "the text's columns differ";
    }
    return ::testing::AssertionSuccess();
}

// The pane body's top-left rectangle that the test below reads: four lines of text, clear of the pane's
// border and of the help card in the window's middle; taller once the card is gone.
constexpr int kBodyWidth = 420, kBodyHeight = 100, kTallBodyHeight = 160;

// The help dialog over a live shell shows the shell's last frame, dimmed, where the terminal was; closing
// it shows the live terminal again, which goes on drawing.
TEST_F(GuiTerminals, HelpDialogShowsTheFrozenFrameAndItsDismissalTheLiveTerminal) {
    ShellWindow shell = open_shell_window();
    auto& program = shell.program;
    ASSERT_FALSE(shell.id.empty()) << program->standard_error();
    const Geometry at = shell.at;

    // Three lines of different lengths under the command, then the prompt; the cursor hidden, since the
    // focused terminal's cursor blinks and a grab may catch either phase.
    ASSERT_TRUE(type("clear; printf '\\e[?25l%s\\n' wwwwwwwwwwwwwwwwwwwwwwwwwwwwww mmmmmmmmmm wwwwwwwwwwwwwwwwwwww"));
    ASSERT_TRUE(keys({"Return"}));
    const int x = at.area_left() + 4, y = at.area_top() + 4;
    const auto body = [&](int height = kBodyHeight) {
        return InkLayout(grab(x, y, kBodyWidth, height), kBodyWidth, height);
    };
    // The screen settles on four lines: the three printed ones and the prompt, the same in two grabs.
    std::optional<InkLayout> live;
    ASSERT_TRUE(eventually([&] {
        std::optional<InkLayout> earlier = std::exchange(live, body());
        return live->lines().size() == 4 && earlier && same_layout(*earlier, *live, 0);
    })) << live->lines().size();

    ASSERT_TRUE(keys({"super+slash"}));
    ASSERT_TRUE(card_becomes(true));
    const InkLayout frozen = body();
    // Not one colour (a black or empty snapshot), and the same lines where the terminal had them.
    EXPECT_GE(frozen.colours, 4u);
    EXPECT_TRUE(same_layout(*live, frozen));
    // The frozen frame lies under the backdrop: its brightest text is dimmed, unlike the live one.
    const auto brightest = [&](int width, int height) {
        const ScreenColours pixels = grab(x, y, width, height);
        int best = 0;
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < width; ++column) {
                unsigned value = 0;
                std::sscanf(pixels.at(column, row).c_str() + 1, "%x", &value);
                best = std::max(best, static_cast<int>((value >> 16) + ((value >> 8) & 0xff) + (value & 0xff)));
            }
        }
        return best;
    };
    const int dimmed = brightest(kBodyWidth, 40);

    ASSERT_TRUE(keys({"Escape"}));
    ASSERT_TRUE(card_becomes(false));
    EXPECT_TRUE(eventually([&] { return brightest(kBodyWidth, 40) > dimmed * 3 / 2; }))
        << "the live terminal is not shown again";
    // It goes on drawing: another line appears.
    ASSERT_TRUE(type("echo back-$((6*7))"));
    ASSERT_TRUE(keys({"Return"}));
    std::optional<InkLayout> after;
    EXPECT_TRUE(eventually([&] {
        after = body(kTallBodyHeight);
        return after->lines().size() == 6;
    })) << after->lines().size();

    ASSERT_TRUE(keys({"super+q"}));
    ASSERT_EQ(ended(*program), 0) << program->standard_error();
}

// The focus as the pane's program sees it, through focus reports (DEC mode 1004) that a raw `cat -v` writes
// to a file: only the pane with the keyboard, in the active window, is told it has the focus; a split,
// another tab, a dialog or a sync never tell it otherwise. A double click on the first tab, inactive by
// then, renames it over the frozen frames of its three panes, with the name typed showing in the field.
TEST_F(GuiTerminals, FocusReportsFollowTheKeyboardAndARenameShowsItsFieldOverFrozenPanes) {
    ShellWindow shell = open_shell_window();
    auto& program = shell.program;
    ASSERT_FALSE(shell.id.empty()) << program->standard_error();
    const Geometry at = shell.at;
    const auto reports = [&] { return test_support::read_bytes(home / "focus"); };
    const auto reported = [&](const std::string& expected) {
        return eventually([&] { return reports() == expected; });
    };

    // Turning the reports on tells the program at once that it has the focus: the window got it from the X
    // server, without a click.
    ASSERT_TRUE(type("stty raw -echo; printf '\\e[?1004h'; cat -v > ~/focus"));
    ASSERT_TRUE(keys({"Return"}));
    ASSERT_TRUE(reported("^[[I")) << reports();

    // Two splits to the right: the first one takes the focus away, once.
    clear_prompts();
    ASSERT_TRUE(keys({"super+d"}));
    ASSERT_TRUE(reported("^[[I^[[O")) << reports();
    ASSERT_TRUE(keys({"super+d"}));
    ASSERT_TRUE(shells_prompted(2));
    // A second tab; then a double click on the first one selects it and opens its rename dialog at once.
    ASSERT_TRUE(keys({"super+t"}));
    ASSERT_TRUE(shells_prompted(3));
    const std::string tab_x = std::to_string(at.left + 80 + 50), tab_y = std::to_string(at.bar + 19);
    ASSERT_EQ(x11({"/usr/bin/xdotool", "mousemove", "--sync", tab_x, tab_y, "click", "--repeat", "2", "--delay", "60",
                   "1"})
                  .status,
              0);
    ASSERT_TRUE(card_becomes(true));

    // Every pane of the tab shows its text frozen under the backdrop, not a blank: the command in the first
    // one, a prompt in the others.
    const int body_top = at.area_top() + 2 + 23 + 4;
    for (const int offset : {0, at.area_width() / 2, at.area_width() * 3 / 4}) {
        const ScreenColours body = grab(at.area_left() + offset + 8, body_top, 200, 30);
        std::set<std::string> colours;
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 200; ++x) colours.insert(body.at(x, y));
        }
        EXPECT_GE(colours.size(), 4u) << "the pane at " << offset << " is blank under the dialog";
    }

    // The field lies over the card (the only place there in the field's colour), holding the tab's title
    // selected; what is typed shows in it.
    const int centre_x = at.left + at.width / 2, centre_y = at.bar + (at.top + at.height - at.bar) / 2;
    struct Field {
        int pixels = 0, selected = 0, bright = 0;
    };
    const auto field = [&] {
        const ScreenColours card = grab(centre_x - 200, centre_y - 60, 400, 120);
        Field seen;
        int top = 120, bottom = -1;
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < 400; ++x) {
                if (card.at(x, y) != "#15171B") continue;
                ++seen.pixels;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
        for (int y = top; y <= bottom; ++y) {
            for (int x = 0; x < 400; ++x) {
                unsigned value = 0;
                std::sscanf(card.at(x, y).c_str() + 1, "%x", &value);
                seen.selected += card.at(x, y) == "#334A68";
                seen.bright += (value >> 16) + ((value >> 8) & 0xff) + (value & 0xff) > 600;
            }
        }
        return seen;
    };
    Field opened;
    EXPECT_TRUE(eventually([&] {
        opened = field();
        return opened.pixels > 6000 && opened.selected > 0;
    })) << opened.pixels << " field pixels, " << opened.selected << " selected";
    ASSERT_TRUE(type("Focus"));
    Field typed;
    EXPECT_TRUE(eventually([&] {
        typed = field();
        return typed.pixels > 6000 && typed.selected == 0 && typed.bright > 20;
    })) << typed.pixels << " field pixels, " << typed.selected << " selected, " << typed.bright << " bright";
    ASSERT_TRUE(keys({"Return"}));
    ASSERT_TRUE(card_becomes(false));
    EXPECT_TRUE(eventually([&] { return test_support::read_bytes(saved()).find("\"Focus\"") != std::string::npos; }))
        << test_support::read_bytes(saved());

    // A click gives the first pane the focus; the window losing the X input focus takes it away, and getting
    // it back without a click returns it.
    ASSERT_EQ(x11({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(at.area_left() + 100),
                   std::to_string(at.area_top() + 200), "click", "1"})
                  .status,
              0);
    ASSERT_TRUE(reported("^[[I^[[O^[[I")) << reports();
    const std::string root = x11({"/usr/bin/xwininfo", "-root"}).out;
    const std::size_t id_at = root.find("Window id: ");
    ASSERT_NE(id_at, std::string::npos) << root;
    const unsigned long root_id = std::strtoul(root.c_str() + id_at + 11, nullptr, 16);
    ASSERT_EQ(x11({"/usr/bin/xdotool", "windowfocus", "--sync", std::to_string(root_id)}).status, 0);
    ASSERT_TRUE(reported("^[[I^[[O^[[I^[[O")) << reports();
    ASSERT_EQ(x11({"/usr/bin/xdotool", "windowfocus", "--sync", shell.id}).status, 0);
    EXPECT_TRUE(reported("^[[I^[[O^[[I^[[O^[[I")) << reports();

    // `cat` still runs: quitting asks first.
    ASSERT_TRUE(keys({"super+q"}));
    ASSERT_TRUE(card_becomes(true));
    ASSERT_TRUE(keys({"Return"}));
    ASSERT_EQ(ended(*program), 0) << program->standard_error();
}

// The PATH entry of an environment given as NAME=value texts.
std::string path_of(const std::vector<std::string>& environment) {
    for (const auto& entry : environment) {
        if (entry.starts_with("PATH=")) return entry.substr(5);
    }
    return {};
}

// A window on a server over SSH: it is named after the destination, says that it is connecting while the
// remote's bootstrap is held, then shows the remote's workspace with a pane whose terminal bridge reaches the
// server's terminal through the forwarded sockets, both ways.
TEST_F(GuiTerminals, SshRemoteWindowConnectsThenShowsTheRemotesLivePane) {
    if (auto reason = test_support::SshdFixture::unavailable()) FAIL() << *reason;
    test_support::SshdFixture sshd;
    test_support::FakeFennetTerminalServer terminals;
    test_support::FakeFennetServer server(terminals.api_socket_path());
    server.with_session([](test_support::FakeSession& session) { return session.add_workspace("Remote"); });
    sshd.set_status(R"({"running":true,"socket":")" + terminals.api_socket_path() + R"(","protocol":22})");
    sshd.hold_bridge();

    auto program = start({"--backend", "ssh-remote-fennet-backend", "--ssh-remote", sshd.destination()},
                         {{"PATH", path_of(sshd.environment())}});
    const std::string window_id = std::to_string(window(*program));
    ASSERT_NE(window_id, "0");
    EXPECT_TRUE(wait_for_title(window_id, "wendlow-fixture \u2014 ssh-remote-fennet-backend \u2014 Wendlow"))
        << title(window_id);
    ASSERT_TRUE(sshd.wait_for_bridge()) << program->standard_error() << sshd.sshd_log();

    // The status row's copy button (the button colour at the right end of the row under the tab bar) puts
    // the connecting text on the clipboard.
    const Geometry at = geometry(window_id, "#3A3028");
    ASSERT_GT(at.bar, 0);
    const int strip_left = at.left + at.width - 60;
    const ScreenColours strip = grab(strip_left, at.area_top(), 60, 40);
    std::optional<std::pair<int, int>> button;
    for (int row = 0; row < 40 && !button; ++row) {
        for (int column = 0; column < 60 && !button; ++column) {
            if (strip.at(column, row) == "#303743") button = std::pair{strip_left + column + 11, at.area_top() + row + 11};
        }
    }
    ASSERT_TRUE(button.has_value()) << "no copy button in the status row";
    ASSERT_EQ(x11({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(button->first),
                   std::to_string(button->second), "click", "1"})
                  .status,
              0);
    EXPECT_TRUE(eventually([&] {
        return clipboard() == "Connecting to ssh-remote-fennet-backend (wendlow-fixture)\u2026";
    })) << clipboard();

    // Once the bootstrap goes on, the remote's workspace comes with its pane, whose bridge attaches as the
    // writer.
    sshd.release_bridge();
    EXPECT_TRUE(wait_for_title(window_id, "Remote \u2014 wendlow-fixture \u2014 ssh-remote-fennet-backend \u2014 Wendlow"))
        << title(window_id) << program->standard_error();
    ASSERT_TRUE(terminals.wait_until([&] { return !terminals.attaches().empty(); }, test_support::hang_guard))
        << program->standard_error();
    EXPECT_FALSE(terminals.attaches().front().read_only);
    EXPECT_FALSE(terminals.attaches().front().takeover);

    // The server's output shows in the pane (its text copied from the screen), and typing reaches the server.
    ASSERT_EQ(x11({"/usr/bin/xdotool", "windowfocus", "--sync", window_id}).status, 0);
    ASSERT_TRUE(terminals.send_output("remote-says-hello\r\n"));
    EXPECT_TRUE(eventually([&] {
        keys({"super+a", "super+c"});
        return clipboard().find("remote-says-hello") != std::string::npos;
    })) << clipboard();
    ASSERT_TRUE(type("typed-here"));
    EXPECT_TRUE(terminals.wait_until([&] { return terminals.input().find("typed-here") != std::string::npos; },
                                     test_support::hang_guard))
        << terminals.input();

    ASSERT_EQ(close_and_wait(*program, std::stoul(window_id)), 0) << program->standard_error();
    // The window's SSH clients end with it.
    EXPECT_TRUE(eventually([&] { return sshd.ssh_clients().empty(); }));
}

// Killed outright, a window on a server over SSH leaves no ssh behind: its forwarding client ends with the
// program rather than keep its connection open under init.
TEST_F(GuiTerminals, SshClientsEndWhenTheProgramIsKilled) {
    if (auto reason = test_support::SshdFixture::unavailable()) FAIL() << *reason;
    test_support::SshdFixture sshd;
    test_support::FakeFennetTerminalServer terminals;
    test_support::FakeFennetServer server(terminals.api_socket_path());
    server.with_session([](test_support::FakeSession& session) { return session.add_workspace("Remote"); });
    sshd.set_status(R"({"running":true,"socket":")" + terminals.api_socket_path() + R"(","protocol":22})");

    auto program = start({"--backend", "ssh-remote-fennet-backend", "--ssh-remote", sshd.destination()},
                         {{"PATH", path_of(sshd.environment())}});
    const std::string window_id = std::to_string(window(*program));
    ASSERT_NE(window_id, "0");
    ASSERT_TRUE(wait_for_title(window_id, "Remote \u2014 wendlow-fixture \u2014 ssh-remote-fennet-backend \u2014 Wendlow"))
        << title(window_id) << program->standard_error();
    std::vector<test_support::ProcessInfo> clients;
    ASSERT_TRUE(eventually([&] {
        clients = sshd.ssh_clients();
        return !clients.empty();
    })) << program->standard_error();

    ASSERT_EQ(::kill(program->pid(), SIGKILL), 0);
    EXPECT_EQ(ended(*program), 128 + SIGKILL);
    const auto running = [](pid_t pid) {
        const auto processes = test_support::list_processes();
        return std::any_of(processes.begin(), processes.end(),
                           [pid](const test_support::ProcessInfo& process) { return process.pid == pid && process.running(); });
    };
    for (const auto& client : clients) {
        EXPECT_TRUE(eventually([&] { return !running(client.pid); }))
            << "ssh " << client.pid << " outlived the program";
    }
}

}  // namespace
}  // namespace wendlow
