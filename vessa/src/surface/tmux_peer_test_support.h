#pragma once

// For peer tests: a tmux 3.3a server of its own in a fresh directory, one session in an 80 × 24 pseudo-terminal
// with `mouse on`, and its command line; the server is killed at the end of the scope.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "os/temp_dir.h"
#include "support/child_process.h"

namespace vessa::test_support {

class TmuxMousePeer {
  public:
    // Starts the session and waits until tmux asked for SGR mouse reports; `ready()` says whether it did.
    TmuxMousePeer() {
        using namespace std::chrono_literals;
        auto directory = TempDir::init();
        if (!directory) return;
        directory_ = std::make_unique<TempDir>(std::move(*directory));
        socket_ = directory_->path() + "/tmux";
        session_ = std::make_unique<::wendlow::test_support::PtyChild>(
            std::vector<std::string>{"tmux", "-S", socket_, "-f", "/dev/null", "new-session", "sh"}, environment(), 24,
            80);
        if (!session_->wait_for("\x1b[?1049h", 10s)) return;
        const std::size_t beforeMouse = session_->output().size();
        if (command({"set", "-g", "mouse", "on"}).status != 0) return;
        ready_ = session_->wait_for("\x1b[?1006h", 10s, beforeMouse);
    }
    ~TmuxMousePeer() {
        if (session_) command({"kill-server"});
    }
    TmuxMousePeer(const TmuxMousePeer&) = delete;
    TmuxMousePeer& operator=(const TmuxMousePeer&) = delete;

    bool ready() const { return ready_; }
    ::wendlow::test_support::PtyChild& session() { return *session_; }
    // One tmux client command against this server.
    ::wendlow::test_support::ChildResult command(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"/usr/bin/tmux", "-S", socket_, "-f", "/dev/null"});
        return ::wendlow::test_support::run_child(arguments, environment());
    }
    // Runs the command until it prints `expected` (tmux acts on what it was sent in its own time) or twenty
    // seconds passed; gives what it printed last.
    std::string awaitOutput(const std::vector<std::string>& arguments, const std::string& expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string out = command(arguments).out;
        while (out != expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            out = command(arguments).out;
        }
        return out;
    }

  private:
    static std::map<std::string, std::string> environment() { return {{"TERM", "xterm-256color"}, {"TMUX", ""}}; }

    std::unique_ptr<TempDir> directory_;
    std::string socket_;
    std::unique_ptr<::wendlow::test_support::PtyChild> session_;
    bool ready_ = false;
};

}  // namespace vessa::test_support
