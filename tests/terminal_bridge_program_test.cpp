// Runs the built executable in terminal-bridge mode inside a real pseudo-terminal, against the fake
// client socket of a `fennet` server, and checks what crosses in both directions.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/fake_fennet_terminal_server.h"

namespace wendlow {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test_support::FakeFennetTerminalServer;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = 20s;  // a hang guard only

// The tests match these sequences as exact byte runs in the terminal's output, so any change in
// their content or order makes the waits below fail.
const std::string kScreenStart = "\x1b[?1049h\x1b[2J\x1b[H\x1b[?2004h";
const std::string kMouseOff = "\x1b[?1007l\x1b[?1000l\x1b[?1002l\x1b[?1006l";
const std::string kMouseOn = "\x1b[?1007l\x1b[?1000h\x1b[?1002h\x1b[?1006h";
const std::string kWriterTitle = "\x1b]2;Fennet\x07";
// Shown once the bridge has attached read-only, as the reader tests check.
const std::string kReaderTitle = "\x1b]2;[Read-only: another Fennet writer]\x07";
// Checked as the very end of the output after end of input.
const std::string kFinalRestore = "\x1b[?2004l\x1b[?1000l\x1b[?1002l\x1b[?1006l\x1b[?1049l";
// Follows every "Fennet disconnected: ..." message, before the next connection attempt.
const std::string kReconnecting = "\r\nReconnecting\xE2\x80\xA6";

// `wendlow --terminal-bridge` as the child of a pseudo-terminal; the test holds the master side.
class BridgeTerminal {
  public:
    // The default size is 24 rows, 80 columns and 640 × 480 pixels, in winsize's field order.
    BridgeTerminal(const std::string& api_socket_path, const std::string& terminal_id, bool takeover = false,
                   winsize size = {24, 80, 640, 480}) {
        termios modes{};
        // Starts from raw and turns the cooked flags back on, so the bridge's switch to raw mode
        // shows as cleared bits in c_lflag.
        cfmakeraw(&modes);
        modes.c_lflag |= ICANON | ECHO | ISIG;  // a cooked terminal, so raw mode is visible
        modes.c_iflag |= ICRNL;
        modes.c_oflag |= OPOST | ONLCR;
        // Control-D as end of file and reads that return after one byte.
        modes.c_cc[VEOF] = 4;
        modes.c_cc[VMIN] = 1;
        // Kept so a test can compare what the bridge restores with what it found.
        initial_ = modes;
        std::vector<std::string> arguments = {WENDLOW_EXECUTABLE, "--terminal-bridge", api_socket_path,
                                              terminal_id};
        if (takeover) arguments.push_back("--takeover");
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // The child gets the slave side as its controlling terminal with these modes and this
        // size; the parent keeps the master.
        pid_ = forkpty(&master_, nullptr, &modes, &size);
        if (pid_ == 0) {
            // argv is built before forking, so the child only calls execv and _exit; 127 marks an
            // exec that failed.
            execv(argv[0], argv.data());
            _exit(127);
        }
        // When forkpty fails pid_ is -1 and the destructor skips the kill.
        EXPECT_GT(pid_, 0);
    }

    ~BridgeTerminal() {
        // Kills and reaps a bridge still running at the end of a test, so none outlives it.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }

    // Reads from the terminal until `text` appears at or after `from`; false after the hang guard.
    bool wait_for(std::string_view text, std::size_t from = 0) {
        const auto deadline = Clock::now() + kPatience;
        // `from` is clamped to the output's length, so a mark past it still works; output is kept
        // whole, so with `from` 0 text read earlier still matches.
        while (output_.find(text, std::min(from, output_.size())) == std::string::npos) {
            // A quiet 100 ms poll only loops again; the deadline alone ends the wait.
            if (Clock::now() > deadline || !read_some(100ms)) {
                if (Clock::now() > deadline) return false;
            }
        }
        return true;
    }

    // Reads whatever arrives within `period` (the bridge must be drained or it stops writing).
    void drain(std::chrono::milliseconds period) {
        const auto deadline = Clock::now() + period;
        while (Clock::now() < deadline) read_some(10ms);
    }

    void type(std::string_view bytes) {
        // Written to the master, so the line discipline applies the slave's current modes before
        // the bridge reads the bytes.
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    void resize(winsize size) { ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &size), 0); }
    termios modes() const {
        termios current{};
        tcgetattr(master_, &current);
        return current;
    }
    void set_modes(const termios& modes) { ASSERT_EQ(tcsetattr(master_, TCSANOW, &modes), 0); }
    const termios& initial_modes() const { return initial_; }
    const std::string& output() const { return output_; }

    // Closes the master side, as a terminal does when its pane goes, and returns the exit status.
    int hang_up() {
        close(master_);
        // -1 makes wait_exit sleep instead of reading and keeps the destructor from closing it
        // again.
        master_ = -1;
        return wait_exit();
    }

    int wait_exit() {
        const auto deadline = Clock::now() + kPatience;
        int status = 0;
        // Keeps reading while waiting, since a bridge blocked writing to a full pseudo-terminal
        // cannot exit; on timeout pid_ is kept so the destructor still kills it.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) return -1;
            if (master_ >= 0) {
                read_some(10ms);
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    bool read_some(std::chrono::milliseconds timeout) {
        pollfd fd{master_, POLLIN, 0};
        // A timeout, a poll error, end of file and a read error all return false; callers decide
        // by the clock whether to keep trying.
        if (poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return false;
        char buffer[65536];
        const ssize_t got = read(master_, buffer, sizeof buffer);
        if (got <= 0) return false;
        output_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    int master_ = -1;
    pid_t pid_ = -1;
    termios initial_{};
    std::string output_;
};

// Keeps the payloads of frames with this tag in arrival order; as the expected strings show, each
// payload still begins with its tag byte.
std::vector<std::string> payloads_with_tag(const FakeFennetTerminalServer& server, std::uint8_t tag) {
    std::vector<std::string> payloads;
    for (const auto& frame : server.frames()) {
        if (frame.tag() == tag) payloads.push_back(frame.payload);
    }
    return payloads;
}

TEST(TerminalBridgeProgram, AttachesAsWriterAndRelaysBothWays) {
    FakeFennetTerminalServer server;
    BridgeTerminal terminal(server.api_socket_path(), "term-1");
    ASSERT_TRUE(terminal.wait_for(kScreenStart + kMouseOff + kWriterTitle));
    ASSERT_TRUE(server.wait_until([&] { return server.attaches().size() == 1; }));
    const auto frames = server.frames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0].payload, "\x00\x16\x50\x18\x08\x14\x00"s);  // 80 × 24, cells of 8 × 20 pixels
    EXPECT_EQ(frames[1].payload, "\x08\x06term-1\x00"s);

    const termios raw = terminal.modes();
    // The bridge has put the slave into raw mode.
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);

    terminal.type("hello");
    terminal.type("\x1b[200~pasted\r\x1b[A\x1b[201~");
    // server.input() is the concatenation of everything typed, across frames.
    ASSERT_TRUE(server.wait_until([&] { return server.input() == "hello\x1b[200~pasted\r\x1b[A\x1b[201~"; }));
    const auto inputs = payloads_with_tag(server, 1);
    EXPECT_EQ(inputs.back(), "\x01\x16\x1b[200~pasted\r\x1b[A\x1b[201~"s);  // the paste travels whole

    // The typed mouse reports arrive as frames tagged 16 and 6, not as input.
    terminal.type("\x1b[<0;10;5M\x1b[<64;10;5M");
    ASSERT_TRUE(server.wait_until([&] { return payloads_with_tag(server, 6).size() == 1; }));
    EXPECT_EQ(payloads_with_tag(server, 16), std::vector{"\x10\x00\x00\x00\x09\x04\x00\x00\x01"s});
    EXPECT_EQ(payloads_with_tag(server, 6), std::vector{"\x06\x00\x00\x01\x01\x09\x01\x04\x00"s});

    ASSERT_TRUE(server.send_output("from the server\r\n\x1b[1mbold\x1b[m"));
    ASSERT_TRUE(terminal.wait_for("from the server\r\n\x1b[1mbold\x1b[m"));
    // An unknown message followed by a mouse mode change shows the bridge keeps reading after
    // skipping it.
    ASSERT_TRUE(server.send_payload("\x63\x01\x02"s));  // unknown messages are skipped
    ASSERT_TRUE(server.send_mouse_mode(true));
    ASSERT_TRUE(terminal.wait_for(kMouseOn));
    // The second match must come after the first, not find it again.
    const std::size_t mark = terminal.output().size();
    ASSERT_TRUE(server.send_mouse_mode(false));
    ASSERT_TRUE(terminal.wait_for(kMouseOff, mark));
    EXPECT_EQ(terminal.output().find("Fennet disconnected"), std::string::npos);
    // A single connection: nothing above made the bridge reconnect.
    EXPECT_EQ(server.connections(), 1);
}

TEST(TerminalBridgeProgram, LoneEscapeWaitsForQuietInput) {
    FakeFennetTerminalServer server;
    BridgeTerminal terminal(server.api_socket_path(), "t");
    ASSERT_TRUE(terminal.wait_for(kWriterTitle));
    ASSERT_TRUE(server.wait_until([&] { return server.attaches().size() == 1; }));

    const auto typed = Clock::now();
    terminal.type("\x1b");
    ASSERT_TRUE(server.wait_until([&] { return server.input() == "\x1b"; }));
    // A lone escape is held at least 80 ms before it is sent.
    EXPECT_GE(Clock::now() - typed, 80ms);
    EXPECT_EQ(payloads_with_tag(server, 1), std::vector{"\x01\x01\x1b"s});

    // A whole sequence is not held back for the quiet period, and is sent as one piece.
    terminal.type("\x1b[A");
    ASSERT_TRUE(server.wait_until([&] { return payloads_with_tag(server, 1).size() == 2; }));
    EXPECT_EQ(payloads_with_tag(server, 1).back(), "\x01\x03\x1b[A"s);
}

TEST(TerminalBridgeProgram, SizeChangesSendOneResizeEach) {
    FakeFennetTerminalServer server;
    // Zero pixel sizes, so the first frame carries zero pixels.
    BridgeTerminal terminal(server.api_socket_path(), "t", false, {24, 80, 0, 0});
    ASSERT_TRUE(terminal.wait_for(kWriterTitle));
    ASSERT_TRUE(server.wait_until([&] { return server.attaches().size() == 1; }));
    EXPECT_EQ(server.frames()[0].payload, "\x00\x16\x50\x18\x00\x00\x00"s);

    terminal.resize({30, 100, 0, 0});
    ASSERT_TRUE(server.wait_until([&] { return payloads_with_tag(server, 3).size() == 1; }));
    EXPECT_EQ(payloads_with_tag(server, 3)[0], "\x03\x64\x1e\x00\x00\x00"s);
    // A size with zero rows still gives exactly one resize frame.
    terminal.resize({0, 300, 3000, 0});
    ASSERT_TRUE(server.wait_until([&] { return payloads_with_tag(server, 3).size() == 2; }));
    EXPECT_EQ(payloads_with_tag(server, 3)[1], "\x03\xFB\x2C\x01\x01\x0A\x00\x00"s);

    // Input typed afterwards arrives after many more passes of the loop: still no further resize.
    terminal.drain(200ms);
    terminal.type("x");
    ASSERT_TRUE(server.wait_until([&] { return server.input() == "x"; }));
    EXPECT_EQ(payloads_with_tag(server, 3).size(), 2u);
}

TEST(TerminalBridgeProgram, BecomesAReaderWhenAnotherClientHoldsTheTerminal) {
    FakeFennetTerminalServer server;
    // Writer attaches are refused and read-only ones accepted, so a bridge asking for takeover is
    // first refused as writer and then attaches as a reader on a second connection.
    server.set_attach_policy(
        [](const FakeFennetTerminalServer::Attach& attach) -> std::optional<std::string> {
            if (attach.read_only) return std::nullopt;
            return "Terminal " + attach.terminal_id + " already has an attached client";
        });
    BridgeTerminal terminal(server.api_socket_path(), "t", /*takeover=*/true);
    ASSERT_TRUE(terminal.wait_for(kReaderTitle));
    ASSERT_TRUE(server.wait_until([&] { return server.attaches().size() == 2; }));
    const auto attaches = server.attaches();
    EXPECT_FALSE(attaches[0].read_only);
    EXPECT_TRUE(attaches[0].takeover);
    EXPECT_TRUE(attaches[1].read_only);
    EXPECT_EQ(attaches[1].connection, 2);
    // Exactly one frame with tag 7 was sent.
    EXPECT_EQ(payloads_with_tag(server, 7), std::vector{"\x07\x01t"s});

    // A reader shows the output, keeps mouse reporting off and sends nothing it reads.
    const std::size_t mark = terminal.output().size();
    ASSERT_TRUE(server.send_mouse_mode(true));
    ASSERT_TRUE(server.send_output("shared screen"));
    ASSERT_TRUE(terminal.wait_for(kMouseOff + "shared screen", mark));
    // The trailing escape checks that nothing typed leaks out after the quiet period either.
    terminal.type("ignored\x1b");
    terminal.drain(300ms);
    EXPECT_EQ(server.input(), "");
    EXPECT_EQ(terminal.output().find("Fennet disconnected"), std::string::npos);
}

TEST(TerminalBridgeProgram, TakenOverWriterTurnsReaderAtOnce) {
    FakeFennetTerminalServer server;
    BridgeTerminal terminal(server.api_socket_path(), "t");
    ASSERT_TRUE(terminal.wait_for(kWriterTitle));
    ASSERT_TRUE(server.wait_until([&] { return server.attaches().size() == 1; }));
    // The server closes the writer's attach; the bridge must reattach read-only without showing a
    // disconnect.
    ASSERT_TRUE(server.send_closed("Terminal was taken over by another client"));
    ASSERT_TRUE(terminal.wait_for(kReaderTitle));
    ASSERT_TRUE(server.wait_until([&] { return server.attaches().size() == 2; }));
    EXPECT_TRUE(server.attaches()[1].read_only);
    EXPECT_EQ(terminal.output().find("Fennet disconnected"), std::string::npos);
}

TEST(TerminalBridgeProgram, ReaderClosedAgainWaitsBeforeAttachingAgain) {
    FakeFennetTerminalServer server;
    server.set_attach_policy([](const FakeFennetTerminalServer::Attach&) -> std::optional<std::string> {
        return "Terminal t already has an attached client";
    });
    BridgeTerminal terminal(server.api_socket_path(), "t");
    // Every attach is refused, so the bridge goes from writer to reader, is refused as a reader
    // and retries after a wait.
    ASSERT_TRUE(server.wait_until([&] { return server.attaches().size() == 3; }));
    const auto attaches = server.attaches();
    // The first refusal is answered at once; the reader's own refusal is followed by the wait.
    EXPECT_GE(attaches[2].received - attaches[1].received, 950ms);
    // Only the first connection attached as writer; every later one was read-only.
    for (const auto& attach : server.attaches()) EXPECT_EQ(attach.read_only, attach.connection != 1);
}

TEST(TerminalBridgeProgram, FailuresAreShownAndFollowedByAReconnect) {
    FakeFennetTerminalServer server;
    BridgeTerminal terminal(server.api_socket_path(), "t");
    ASSERT_TRUE(terminal.wait_for(kWriterTitle));
    ASSERT_TRUE(server.wait_until([&] { return server.attaches().size() == 1; }));

    struct Case {
        std::string bytes;  // sent raw on the connection
        std::string shown;
    };
    // Each case sends malformed bytes and expects the shown reason; in the second, control bytes
    // in the server's text are dropped from what appears on screen.
    const Case cases[] = {
        {"\x02\x00\x00\x00\x03\x00"s, "Fennet disconnected"},
        {"\x0F\x00\x00\x00\x03\x01\x0C"
         "bad\x1b[2Jend\xC2\x9B"s,
         "bad[2Jend"},
        {"\x01\x00\x00\x02"s, "Oversized Fennet terminal frame"},
        {"\x04\x00\x00\x00\x08\x01\x00\x00"s, "Trailing Fennet frame bytes"},
        {"\x03\x00\x00\x00\x01\x00\x00"s, "invalid length 3, expected a tuple of size 6"},
    };
    // Counts attaches so each case waits for exactly one more.
    std::size_t attaches = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::size_t mark = terminal.output().size();
        ASSERT_TRUE(server.send_raw(c.bytes));
        ASSERT_TRUE(terminal.wait_for(
            kMouseOff + "\x1b[0m\x1b[2J\x1b[HFennet disconnected: " + c.shown + kReconnecting, mark));
        ++attaches;
        ASSERT_TRUE(server.wait_until([&] { return server.attaches().size() == attaches; }));
        // Each reconnect attaches as writer again.
        EXPECT_FALSE(server.attaches().back().read_only);
        ASSERT_TRUE(terminal.wait_for(kWriterTitle, mark));
    }
}

TEST(TerminalBridgeProgram, PasteWithoutItsEndIsRefusedPastOneMebibyte) {
    FakeFennetTerminalServer server;
    BridgeTerminal terminal(server.api_socket_path(), "t");
    ASSERT_TRUE(terminal.wait_for(kWriterTitle));
    ASSERT_TRUE(server.wait_until([&] { return server.attaches().size() == 1; }));
    // 1 << 20 = 1048576 bytes after a paste start with no paste end.
    terminal.type("\x1b[200~" + std::string(1 << 20, 'p'));
    ASSERT_TRUE(terminal.wait_for("Fennet disconnected: Paste exceeds 1 MiB" + kReconnecting));
    ASSERT_TRUE(server.wait_until([&] { return server.attaches().size() == 2; }));
    EXPECT_EQ(server.input(), "");  // nothing of the unfinished paste was sent
}

TEST(TerminalBridgeProgram, ReconnectsWhenTheServerComesBack) {
    FakeFennetTerminalServer server;
    BridgeTerminal terminal(server.api_socket_path(), "t");
    ASSERT_TRUE(server.wait_until([&] { return server.attaches().size() == 1; }));
    ASSERT_TRUE(terminal.wait_for(kWriterTitle));

    server.stop();
    // Stopping the server shows the disconnect and starts reconnecting.
    ASSERT_TRUE(terminal.wait_for("Fennet disconnected: Fennet disconnected" + kReconnecting));
    // While it is away every attempt fails to connect and says why.
    ASSERT_TRUE(terminal.wait_for("Fennet disconnected: " + server.client_socket_path()));
    terminal.type("typed while away");

    server.start();
    ASSERT_TRUE(server.wait_until([&] { return server.attaches().size() == 2; }));
    EXPECT_FALSE(server.attaches()[1].read_only);
    const std::size_t mark = terminal.output().size();
    ASSERT_TRUE(server.send_output("back"));
    ASSERT_TRUE(terminal.wait_for("back", mark));
    terminal.type("k");
    // Exactly "k": the text typed while the server was away was never delivered.
    ASSERT_TRUE(server.wait_until([&] { return server.input() == "k"; }));
}

TEST(TerminalBridgeProgram, RefusedHelloIsShownAndRetried) {
    FakeFennetTerminalServer server;
    // Hello is refused with this text until set_hello_answer({}) lets it through.
    server.set_hello_answer({22, "Fennet is starting up", std::nullopt});
    BridgeTerminal terminal(server.api_socket_path(), "t");
    ASSERT_TRUE(terminal.wait_for("Fennet disconnected: Fennet is starting up" + kReconnecting));
    server.set_hello_answer({});
    ASSERT_TRUE(server.wait_until([&] { return server.attaches().size() == 1; }));
    ASSERT_TRUE(terminal.wait_for(kWriterTitle));
}

TEST(TerminalBridgeProgram, HangUpEndsTheBridgeNormally) {
    FakeFennetTerminalServer server;
    {
        BridgeTerminal terminal(server.api_socket_path(), "t");
        ASSERT_TRUE(terminal.wait_for(kWriterTitle));
        // Closing the master ends the bridge with status 0.
        EXPECT_EQ(terminal.hang_up(), 0);
        // The bridge closed its connection on the way out.
        EXPECT_TRUE(server.wait_until([&] { return server.open_connections() == 0; }));
    }
    // Also while it waits to reconnect.
    server.stop();
    // With the server stopped the bridge is in its reconnect loop, and a hang-up still ends it
    // with 0.
    BridgeTerminal waiting(server.api_socket_path(), "t");
    ASSERT_TRUE(waiting.wait_for(kReconnecting));
    EXPECT_EQ(waiting.hang_up(), 0);
}

TEST(TerminalBridgeProgram, EndOfInputRestoresTheTerminal) {
    FakeFennetTerminalServer server;
    BridgeTerminal terminal(server.api_socket_path(), "t");
    ASSERT_TRUE(terminal.wait_for(kWriterTitle));
    ASSERT_TRUE(server.wait_until([&] { return server.attaches().size() == 1; }));

    // Make the end-of-file key work again without echo, so the restored modes differ from these.
    termios canonical = terminal.modes();
    // Canonical mode makes Control-D an end of file on the slave while echo stays off, so restored
    // modes are told apart from these.
    canonical.c_lflag |= ICANON;
    canonical.c_cc[VEOF] = 4;
    terminal.set_modes(canonical);
    terminal.type("\x04");
    EXPECT_EQ(terminal.wait_exit(), 0);
    // Reads whatever the bridge wrote before exiting, so the final restore sequence is in the
    // output.
    terminal.drain(50ms);
    EXPECT_TRUE(terminal.output().ends_with(kFinalRestore));
    const termios restored = terminal.modes();
    // The cooked flags from the start are back.
    EXPECT_EQ(restored.c_lflag & (ICANON | ECHO | ISIG), ICANON | ECHO | ISIG);
    EXPECT_EQ(restored.c_iflag & ICRNL, static_cast<tcflag_t>(ICRNL));
    EXPECT_EQ(restored.c_oflag & OPOST, static_cast<tcflag_t>(OPOST));
}

TEST(TerminalBridgeProgram, WithoutATerminalItFailsAtOnce) {
    // Run without a pseudo-terminal, the bridge exits at once with status 1 and the system's error
    // text.
    const auto result =
        test_support::run_child({WENDLOW_EXECUTABLE, "--terminal-bridge", "/nonexistent/api.sock", "t"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Fennet terminal bridge: Inappropriate ioctl for device\n");
    EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace wendlow
