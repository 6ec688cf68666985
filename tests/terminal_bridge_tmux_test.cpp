// The terminal bridge inside a real terminal (a tmux pane), against the fake client socket of a `fennet`
// server: keys, a lone Escape, a window resize, server output on screen, the pane title, a server that goes
// away and comes back, and closing the pane.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "support/child_process.h"
#include "support/fake_fennet_terminal_server.h"

namespace wendlow {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test_support::FakeFennetTerminalServer;
using Clock = std::chrono::steady_clock;

bool eventually(const std::function<bool()>& condition, std::chrono::seconds patience = 20s) {
    const auto deadline = Clock::now() + patience;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A private tmux server with one pane that runs the bridge; the pane's exit status lands in a file.
class TmuxPane {
  public:
    TmuxPane(const FakeFennetTerminalServer& server, const std::string& directory) : directory_(directory) {
        socket_ = directory_ + "/tmux.sock";
        status_file_ = directory_ + "/status";
        // The shell ignores the hang-up that closing the pane sends, so it lives to record the status.
        const std::string command = "trap '' HUP; '" + std::string(WENDLOW_EXECUTABLE) +
                                    "' --terminal-bridge '" + server.api_socket_path() +
                                    "' term-7; echo $? > '" + status_file_ + "'";
        const auto started = tmux({"new-session", "-d", "-x", "80", "-y", "24", "/bin/sh", "-c", command});
        EXPECT_EQ(started.status, 0) << started.err;
    }

    ~TmuxPane() {
        tmux({"kill-server"});
        ::unlink(socket_.c_str());
        ::unlink(status_file_.c_str());
    }

    test_support::ChildResult tmux(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"/usr/bin/tmux", "-S", socket_, "-f", "/dev/null"});
        return test_support::run_child(arguments, {{"TMUX", ""}});
    }

    std::string screen() const { return tmux({"capture-pane", "-p", "-t", "0"}).out; }
    std::string title() const { return tmux({"display-message", "-p", "-t", "0", "#{pane_title}"}).out; }

    std::optional<int> status() const {
        std::ifstream file(status_file_);
        int value = -1;
        if (!(file >> value)) return std::nullopt;
        return value;
    }

  private:
    std::string directory_;
    std::string socket_;
    std::string status_file_;
};

std::size_t resizes(const FakeFennetTerminalServer& server) {
    std::size_t count = 0;
    for (const auto& frame : server.frames()) count += frame.tag() == 3;
    return count;
}

TEST(TerminalBridgeTmux, JoinsATmuxPaneToTheServerTerminal) {
    FakeFennetTerminalServer server;
    const std::string directory =
        server.client_socket_path().substr(0, server.client_socket_path().rfind('/'));
    TmuxPane pane(server, directory);

    ASSERT_TRUE(server.wait_until([&] { return server.attaches().size() == 1; }));
    EXPECT_EQ(server.attaches()[0].terminal_id, "term-7");
    EXPECT_EQ(server.frames()[0].payload.substr(0, 4), "\x00\x16\x50\x18"s);
    ASSERT_TRUE(eventually([&] { return pane.title() == "Fennet\n"; }));

    // Keys arrive in order, as input frames.
    ASSERT_EQ(pane.tmux({"send-keys", "-t", "0", "-l", "ls -l"}).status, 0);
    ASSERT_EQ(pane.tmux({"send-keys", "-t", "0", "Enter"}).status, 0);
    ASSERT_TRUE(server.wait_until([&] { return server.input() == "ls -l\r"; }));

    // A lone Escape arrives as one ESC once the input has been quiet for a while.
    const auto pressed = Clock::now();
    ASSERT_EQ(pane.tmux({"send-keys", "-t", "0", "Escape"}).status, 0);
    ASSERT_TRUE(server.wait_until([&] { return server.input() == "ls -l\r\x1b"; }));
    EXPECT_GE(Clock::now() - pressed, 80ms);

    // Output of the server terminal shows in the pane.
    ASSERT_TRUE(server.send_output("\x1b[3;5Hhello from fennet"));
    ASSERT_TRUE(eventually([&] { return pane.screen().find("    hello from fennet") != std::string::npos; }));

    // Making the window bigger sends exactly one resize.
    ASSERT_EQ(resizes(server), 0u);
    ASSERT_EQ(pane.tmux({"resize-window", "-t", "0", "-x", "100", "-y", "30"}).status, 0);
    ASSERT_TRUE(server.wait_until([&] { return resizes(server) == 1; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(resizes(server), 1u);
    for (const auto& frame : server.frames()) {
        if (frame.tag() == 3) {
            EXPECT_EQ(frame.payload.substr(0, 3), "\x03\x64\x1e"s);
        }
    }

    // The server goes away: the pane says so, and the bridge comes back with it.
    server.stop();
    ASSERT_TRUE(eventually([&] {
        const std::string screen = pane.screen();
        return screen.find("Fennet disconnected: Fennet disconnected") != std::string::npos &&
               screen.find("Reconnecting\xE2\x80\xA6") != std::string::npos;
    }));
    server.start();
    ASSERT_TRUE(server.wait_until([&] { return server.attaches().size() == 2; }));
    ASSERT_TRUE(server.send_output("back again"));
    ASSERT_TRUE(eventually([&] { return pane.screen().find("back again") != std::string::npos; }));

    // Closing the pane ends the bridge normally.
    ASSERT_EQ(pane.tmux({"kill-pane", "-t", "0"}).status, 0);
    ASSERT_TRUE(eventually([&] { return pane.status().has_value(); }));
    EXPECT_EQ(pane.status(), 0);
}

TEST(TerminalBridgeTmux, ReadOnlyPaneGetsTheReaderTitle) {
    FakeFennetTerminalServer server;
    server.set_attach_policy(
        [](const FakeFennetTerminalServer::Attach& attach) -> std::optional<std::string> {
            if (attach.read_only) return std::nullopt;
            return "Terminal term-7 already has an attached client"s;
        });
    const std::string directory =
        server.client_socket_path().substr(0, server.client_socket_path().rfind('/'));
    TmuxPane pane(server, directory);
    ASSERT_TRUE(eventually([&] { return pane.title() == "[Read-only: another Fennet writer]\n"; }));
    ASSERT_EQ(pane.tmux({"send-keys", "-t", "0", "-l", "typed"}).status, 0);
    ASSERT_TRUE(server.send_output("visible"));
    ASSERT_TRUE(eventually([&] { return pane.screen().find("visible") != std::string::npos; }));
    EXPECT_EQ(server.input(), "");
}

}  // namespace
}  // namespace wendlow
