// Real programs on the other end of a pseudo-terminal: what the surface writes must mean to them what it
// means to us.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "os/temp_dir.h"
#include "support/child_process.h"
#include "surface/surface_test_support.h"
#include "surface/tmux_peer_test_support.h"

namespace vessa {
namespace {

using namespace std::chrono_literals;

// Hands the program's output to the surface's terminal, as the reader thread would.
void feedFrom(test_support::ThreadlessSurface& f, const std::string& output, std::size_t& fed) {
    // Holds the terminal mutex as the reader thread would, since the terminal is the state that
    // thread shares with the renderer.
    std::lock_guard lock(f.surface.terminalMutex);
    // Only the bytes past `fed` are fed, and `fed` then moves to the end, so repeated calls on the
    // growing output never feed a byte twice.
    test_support::feedTerminal(*f.surface.terminal, std::string_view(output).substr(fed));
    fed = output.size();
}

TEST(PastePeerBash, BracketedPasteWaitsOnTheCommandLineUntilEnter) {
    ::wendlow::test_support::PtyChild bash({"bash", "--norc", "--noprofile", "-i"},
                                      {{"PS1", "$ "}, {"TERM", "xterm-256color"}, {"INPUTRC", "/dev/null"},
                                       {"HISTFILE", "/dev/null"}});
    // Waits until bash's line editor turns on bracketed paste (mode 2004), so the surface fed
    // below already has the mode set.
    ASSERT_TRUE(bash.wait_for("\x1b[?2004h", 10s)) << ::testing::PrintToString(bash.output());
    // With paste protection on but bracketed pastes counted as safe, the two-line paste is
    // expected to be written at once rather than held for confirmation.
    test_support::ThreadlessSurface f([](Config& config) {
        config.clipboard_paste_protection = true;
        config.clipboard_paste_bracketed_safe = true;
    });
    std::size_t fed = 0;
    feedFrom(f, bash.output(), fed);

    auto pasted = f.surface.completeClipboardPaste("echo a\necho b", false);
    ASSERT_TRUE(pasted.has_value());
    ASSERT_EQ(*pasted, PasteOutcome::written);
    // This is the output offset before the paste is sent; every later wait and check looks only
    // past it.
    const std::size_t mark = bash.output().size();
    ASSERT_TRUE(bash.write(f.takeWrites()));
    ASSERT_TRUE(bash.wait_for("echo b", 10s, mark)) << ::testing::PrintToString(bash.output().substr(mark));
    // Give a shell that wrongly ran the first line the time to show it.
    std::this_thread::sleep_for(300ms);
    bash.wait_for("\na\r\n", 10ms, mark);
    // Either form is the line `echo a` would print if the shell had run it on the newline inside
    // the paste.
    for (const char* ranLine : {"\na\r\n", "\ra\r\n"}) {
        EXPECT_THAT(bash.output().substr(mark), ::testing::Not(::testing::HasSubstr(ranLine)));
    }

    // Enter alone must run both pasted lines, whose outputs then appear in order.
    ASSERT_TRUE(bash.write("\r"));
    EXPECT_TRUE(bash.wait_for("\ra\r\nb\r\n", 10s, mark)) << ::testing::PrintToString(bash.output().substr(mark));
}

TEST(MouseReportPeerTmux, WheelUpInTheFormatTmuxAskedForEntersCopyMode) {
    test_support::TmuxMousePeer peer;
    ASSERT_TRUE(peer.ready()) << ::testing::PrintToString(peer.session().output());
    auto& tmux = peer.session();
    const auto tmuxCommand = [&](std::vector<std::string> arguments) { return peer.command(std::move(arguments)); };

    // 800 by 480 pixels with 10 by 20 cells is the same 80 by 24 grid, and the cursor at (45, 65)
    // falls in column 4, row 3.
    test_support::ThreadlessSurface f({}, 80, 24);
    f.surface.size.screenWidth = 800;
    f.surface.size.screenHeight = 480;
    f.surface.size.cellWidth = 10;
    f.surface.size.cellHeight = 20;
    f.surface.cursorX = 45.0f;
    f.surface.cursorY = 65.0f;
    std::size_t fed = 0;
    feedFrom(f, tmux.output(), fed);
    // Once fed, tmux's output must have left a mouse reporting mode set on the terminal.
    EXPECT_NE(f.surface.terminal->flags.mouseEvent(), static_cast<std::uint8_t>(MouseEvent::None));

    EXPECT_EQ(tmuxCommand({"display", "-p", "#{pane_in_mode}"}).out, "0\n");
    ASSERT_TRUE(f.surface.mouseScroll(0, 1.0, 0).has_value());
    const std::string reports = f.takeWrites();
    ASSERT_FALSE(reports.empty());
    ASSERT_TRUE(tmux.write(reports));
    EXPECT_EQ(peer.awaitOutput({"display", "-p", "#{pane_in_mode}"}, "1\n"), "1\n")
        << ::testing::PrintToString(reports);
}

}  // namespace
}  // namespace vessa
