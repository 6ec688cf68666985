// Real programs on the other end of a pseudo-terminal: what the surface writes must mean to them what it
// means to us.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "os/temp_dir.h"
#include "support/child_process.h"
#include "surface/surface_test_support.h"

namespace vessa {
namespace {

using namespace std::chrono_literals;

std::string drainedWrites(testing::ThreadlessSurface& f) {
    std::string bytes;
    for (const IoMessage& message : f.ioMessages()) {
        std::span<const std::byte> part;
        if (const auto* small = std::get_if<io_message::WriteSmall>(&message)) part = small->bytes();
        if (const auto* owned = std::get_if<io_message::WriteAlloc>(&message)) part = owned->data.bytes();
        for (std::byte b : part) bytes += static_cast<char>(b);
    }
    return bytes;
}

// Hands the program's output to the surface's terminal, as the reader thread would.
void feedFrom(testing::ThreadlessSurface& f, const std::string& output, std::size_t& fed) {
    std::lock_guard lock(f.surface.terminalMutex);
    testing::feedTerminal(*f.surface.terminal, std::string_view(output).substr(fed));
    fed = output.size();
}

TEST(PastePeerBash, BracketedPasteWaitsOnTheCommandLineUntilEnter) {
    ::wendlow::testing::PtyChild bash({"bash", "--norc", "--noprofile", "-i"},
                                      {{"PS1", "$ "}, {"TERM", "xterm-256color"}, {"INPUTRC", "/dev/null"},
                                       {"HISTFILE", "/dev/null"}});
    ASSERT_TRUE(bash.wait_for("\x1b[?2004h", 10s)) << ::testing::PrintToString(bash.output());
    testing::ThreadlessSurface f([](Config& config) {
        config.clipboard_paste_protection = true;
        config.clipboard_paste_bracketed_safe = true;
    });
    std::size_t fed = 0;
    feedFrom(f, bash.output(), fed);

    auto pasted = f.surface.completeClipboardPaste("echo a\necho b", false);
    ASSERT_TRUE(pasted.has_value());
    ASSERT_EQ(*pasted, PasteOutcome::written);
    const std::size_t mark = bash.output().size();
    ASSERT_TRUE(bash.write(drainedWrites(f)));
    ASSERT_TRUE(bash.wait_for("echo b", 10s, mark)) << ::testing::PrintToString(bash.output().substr(mark));
    // Give a shell that wrongly ran the first line the time to show it.
    std::this_thread::sleep_for(300ms);
    bash.wait_for("\na\r\n", 10ms, mark);
    for (const char* ranLine : {"\na\r\n", "\ra\r\n"}) {
        EXPECT_THAT(bash.output().substr(mark), ::testing::Not(::testing::HasSubstr(ranLine)));
    }

    ASSERT_TRUE(bash.write("\r"));
    EXPECT_TRUE(bash.wait_for("\ra\r\nb\r\n", 10s, mark)) << ::testing::PrintToString(bash.output().substr(mark));
}

TEST(MouseReportPeerTmux, WheelUpInTheFormatTmuxAskedForEntersCopyMode) {
    auto directory = TempDir::init();
    ASSERT_TRUE(directory.has_value());
    const std::string socket = directory->path() + "/tmux";
    const std::map<std::string, std::string> environment{{"TERM", "xterm-256color"}, {"TMUX", ""}};
    const auto tmuxCommand = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"/usr/bin/tmux", "-S", socket, "-f", "/dev/null"});
        return ::wendlow::testing::run_child(arguments, environment);
    };
    struct KillServer {
        std::function<void()> kill;
        ~KillServer() { kill(); }
    } killServer{[&] { tmuxCommand({"kill-server"}); }};

    ::wendlow::testing::PtyChild tmux({"tmux", "-S", socket, "-f", "/dev/null", "new-session", "sh"}, environment,
                                      24, 80);
    ASSERT_TRUE(tmux.wait_for("\x1b[?1049h", 10s)) << ::testing::PrintToString(tmux.output());
    const std::size_t beforeMouse = tmux.output().size();
    ASSERT_EQ(tmuxCommand({"set", "-g", "mouse", "on"}).status, 0);
    ASSERT_TRUE(tmux.wait_for("\x1b[?1006h", 10s, beforeMouse)) << ::testing::PrintToString(tmux.output());

    testing::ThreadlessSurface f({}, 80, 24);
    f.surface.size.screenWidth = 800;
    f.surface.size.screenHeight = 480;
    f.surface.size.cellWidth = 10;
    f.surface.size.cellHeight = 20;
    f.surface.cursorX = 45.0f;
    f.surface.cursorY = 65.0f;
    std::size_t fed = 0;
    feedFrom(f, tmux.output(), fed);
    EXPECT_NE(f.surface.terminal->flags.mouseEvent(), static_cast<std::uint8_t>(MouseEvent::None));

    EXPECT_EQ(tmuxCommand({"display", "-p", "#{pane_in_mode}"}).out, "0\n");
    ASSERT_TRUE(f.surface.mouseScroll(0, 1.0, 0).has_value());
    const std::string reports = drainedWrites(f);
    ASSERT_FALSE(reports.empty());
    ASSERT_TRUE(tmux.write(reports));
    std::string inMode;
    for (int i = 0; i < 100 && inMode != "1\n"; ++i) {
        std::this_thread::sleep_for(20ms);
        inMode = tmuxCommand({"display", "-p", "#{pane_in_mode}"}).out;
    }
    EXPECT_EQ(inMode, "1\n") << ::testing::PrintToString(reports);
}

}  // namespace
}  // namespace vessa
