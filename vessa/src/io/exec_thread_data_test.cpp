/*
 * Tests the io thread's write queue, terminal-mode poll and exit watch against real pipes,
 * pseudo-terminals and child processes. PipeWrites ties an ExecThreadData to a fresh event loop
 * and a nonblocking pipe. A test can then look at how queueWrite split the bytes before the loop
 * runs, and read the written bytes back afterwards. ExecChild drives a real child for the paste,
 * mode-poll and exit cases. The mode-flag test builds a bare TerminalState and SharedTerminalState
 * and calls checkTerminalMode directly, with the surface mailbox as its only observer.
 */
#include "io/exec_thread_data.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/pty.h"
#include "os/log_capture.h"
#include "screen/page_memory.h"
#include "support/exec_child.h"
#include "support/temp_dir.h"
#include "terminal/terminal_state.h"

namespace vessa {
namespace {

using wendlow::test_support::ExecChild;
using ScratchDir = wendlow::test_support::TempDir;

// The write queue against a pipe: what the loop writes can be read back exactly.
struct PipeWrites {
    // The loop is created before data.loop takes its address; the pipe is nonblocking, so the read
    // loop in drain ends at the first read that finds it empty instead of waiting.
    PipeWrites() {
        loop = std::move(EventLoop::init().value());
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
        data.loop = loop.get();
        data.writeFd = ends[1];
    }
    // The destructor body closes the pipe ends first; after it, the members go in reverse order of
    // declaration: the loop, then data.
    ~PipeWrites() {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    // Walks the queue through the next links from queueHead. Called before the loop runs, it still
    // sees every request, the head included, so the test reads the split that queueWrite chose.
    std::vector<std::size_t> queuedLengths() const {
        std::vector<std::size_t> lengths;
        for (const WriteRequest* request = data.queueHead; request != nullptr; request = request->next) {
            lengths.push_back(request->length);
        }
        return lengths;
    }
    // Runs the loop until it has nothing left to do, then reads whatever reached the pipe; a read
    // of -1 (empty, nonblocking) or 0 ends the collection.
    std::string drain() {
        EXPECT_TRUE(loop->run(RunMode::UntilDone));
        std::string bytes;
        char buffer[4096];
        ssize_t count;
        while ((count = ::read(ends[0], buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<std::size_t>(count));
        return bytes;
    }

    // Declared first, so it is destroyed last, after the loop.
    ExecThreadData data;
    std::unique_ptr<EventLoop> loop;
    int ends[2] = {-1, -1};
};

// 200 bytes split as 64 + 64 + 64 + 8; the repeating 'A' + i % 50 pattern makes any reordering of
// requests show in the drained text.
TEST(QueueWrite, SplitsIntoRequestsOfAtMost64BytesWrittenInOrder) {
    PipeWrites writes;
    std::string bytes(200, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('A' + i % 50);
    ASSERT_TRUE(writes.data.queueWrite(bytes, false));
    EXPECT_EQ(writes.queuedLengths(), (std::vector<std::size_t>{64, 64, 64, 8}));
    EXPECT_EQ(writes.drain(), bytes);
    EXPECT_EQ(writes.data.queueHead, nullptr);
}

TEST(QueueWrite, LinefeedModeTurnsEachCarriageReturnIntoCrLf) {
    // Traced cases: "a\rb" grows to 4 bytes in one request; 64 CRs become 128 bytes, two full
    // requests; 62 x + CR fills exactly 64; a lone LF is left as it is.
    const struct {
        std::string input;
        std::vector<std::size_t> requests;
        std::string written;
    } cases[] = {
        {"a\rb", {4}, "a\r\nb"},
        {std::string(64, '\r'),
         {64, 64},
         [] {
             // The expected text for 64 CRs: 64 CR LF pairs, 128 bytes.
             std::string pairs;
             for (int i = 0; i < 64; ++i) pairs += "\r\n";
             return pairs;
         }()},
        // A request that reaches 63 bytes with a plain byte is closed there.
        {std::string(63, 'x') + "\r", {63, 2}, std::string(63, 'x') + "\r\n"},
        {std::string(62, 'x') + "\r", {64}, std::string(62, 'x') + "\r\n"},
        {"\n", {1}, "\n"},
    };
    // Each case gets a fresh loop, pipe and queue, so nothing carries over from the previous case.
    for (const auto& c : cases) {
        PipeWrites writes;
        ASSERT_TRUE(writes.data.queueWrite(c.input, true));
        EXPECT_EQ(writes.queuedLengths(), c.requests) << c.input.size();
        EXPECT_EQ(writes.drain(), c.written);
    }
}

// A failing write loses that request's bytes (logged); the requests after it are still tried, in order.
TEST(QueueWrite, AFailedWriteIsLoggedAndTheNextRequestsGoOn) {
    // Writes to /dev/full fail with no space left, so each of the four requests that 200 bytes
    // make is tried and logged once.
    PipeWrites writes;
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    ASSERT_GE(full, 0);
    // Only the write descriptor changes; the loop and the pipe stay as before, and the pipe end is
    // put back afterwards.
    writes.data.writeFd = full;
    LogCapture log;
    ASSERT_TRUE(writes.data.queueWrite(std::string(200, 'x'), false));
    ASSERT_TRUE(writes.loop->run(RunMode::UntilDone));
    ::close(full);
    // Failed requests still leave the queue, so it ends empty as after successful writes.
    EXPECT_EQ(writes.data.queueHead, nullptr);
    const LogEntry lost{LogLevel::Error, "io_exec", "write error: error.NoSpaceLeft"};
    EXPECT_EQ(log.entries(), std::vector<LogEntry>(4, lost));
    // The requests went back to the pool.
    writes.data.writeFd = writes.ends[1];
    ASSERT_TRUE(writes.data.queueWrite(std::string(200, 'y'), false));
    EXPECT_EQ(writes.drain(), std::string(200, 'y'));
    // The second 200 bytes take their four requests from the free list: the count of requests ever
    // made stays 4 and does not grow to 8.
    EXPECT_EQ(writes.data.pool.made(), 4u);
}

// The exited flag is set by hand; queueWrite reports success, queues nothing, and the loop finds
// nothing to write.
TEST(QueueWrite, NothingIsWrittenAfterTheChildExited) {
    PipeWrites writes;
    writes.data.exited = true;
    EXPECT_TRUE(writes.data.queueWrite("late", false));
    EXPECT_EQ(writes.data.queueHead, nullptr);
    EXPECT_EQ(writes.drain(), "");
}

// The warm-up write makes the first request; each later single-byte write takes it from the free
// list, and it goes back when drained, so the count stays fixed over 10 000 rounds.
TEST(QueueWrite, SteadyTypingReusesRequests) {
    PipeWrites writes;
    ASSERT_TRUE(writes.data.queueWrite("warm", false));
    writes.drain();
    const std::size_t made = writes.data.pool.made();
    std::string typed;
    for (int i = 0; i < 10'000; ++i) {
        ASSERT_TRUE(writes.data.queueWrite("k", false));
        typed += writes.drain();
    }
    EXPECT_EQ(writes.data.pool.made(), made);
    EXPECT_EQ(typed, std::string(10'000, 'k'));
}

// A paste far larger than the pseudo-terminal's buffer reaches a child that reads only after a while, byte
// for byte: every request waits for room, none is lost or reordered.
TEST(QueueWrite, LargePasteArrivesByteExactInARawTerminal) {
    // 1 MiB of random bytes from a fixed seed: failures repeat, and every byte value can occur,
    // including those the line discipline would change outside raw mode.
    ScratchDir dir;
    std::string paste(1024 * 1024, '\0');
    std::mt19937 random(29);
    for (auto& byte : paste) byte = static_cast<char>(random() & 0xFF);
    ExecChild child;
    const std::string out = dir.file("out");
    // Raw mode must be in place before the bytes arrive, or the line discipline would change them.
    ASSERT_TRUE(child.startShell("stty raw -echo; echo ready; sleep 1; exec cat > " + out));
    ASSERT_TRUE(child.waitForOutput("ready"));
    ASSERT_TRUE(child.data.queueWrite(paste, false));
    // Both conditions are needed: an empty queue only says every request was written, and the file
    // size says cat has stored all of it.
    ASSERT_TRUE(child.runUntil([&] {
        std::error_code ignored;
        return std::filesystem::file_size(out, ignored) == paste.size() && child.data.queueHead == nullptr;
    }));
    std::stringstream received;
    received << std::ifstream(out, std::ios::binary).rdbuf();
    // Compared with EXPECT_TRUE, so a failure does not print both megabyte strings.
    EXPECT_TRUE(received.str() == paste);
}

// Picks the notices with payload type T from what the child recorded, keeping their order.
template <typename T>
std::vector<T> noticesOf(const ExecChild& child) {
    std::vector<T> found;
    for (const auto& notice : child.notices) {
        if (const auto* payload = std::get_if<T>(&notice)) found.push_back(*payload);
    }
    return found;
}

// First block: with focus, echo turns off and 700 ms more (over three 200 ms poll ticks) still
// brings a single notice. Second block: the notice waits until focus returns.
TEST(TerminalModePoll, PasswordInputIsReportedOnceWhileFocusedAndOnlyWhenFocusReturns) {
    {
        ExecChild child;
        ASSERT_TRUE(child.start({"/bin/bash", "--norc", "--noprofile", "-c", "stty -echo; sleep 1.5"}));
        ASSERT_TRUE(
            child.runUntil([&] { return !noticesOf<surface_message::PasswordInput>(child).empty(); }));
        child.runFor(std::chrono::milliseconds(700));
        const auto reported = noticesOf<surface_message::PasswordInput>(child);
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_TRUE(reported[0].active);
    }
    {
        ExecChild child;
        ASSERT_TRUE(child.start(
            {"/bin/bash", "--norc", "--noprofile", "-c", "read go; stty -echo; echo muted; sleep 5"}));
        // Focus is lost before the child turns echo off; the timer's Dead state shows that the
        // poll stopped at its next tick.
        child.data.setFocused(false);
        // The poll's last tick passes; only then does the child turn echo off.
        ASSERT_TRUE(
            child.runUntil([&] { return child.data.modePollTimer.state() == LoopOperationState::Dead; }));
        ASSERT_TRUE(child.data.queueWrite("go\r", false));
        ASSERT_TRUE(child.waitForOutput("muted"));
        // 600 ms is three poll periods; with the poll stopped, no notice comes.
        child.runFor(std::chrono::milliseconds(600));
        EXPECT_TRUE(noticesOf<surface_message::PasswordInput>(child).empty());
        child.data.setFocused(true);
        // setFocused(true) checks at once, so 50 ms is enough, well under one 200 ms poll period.
        child.runFor(std::chrono::milliseconds(50));
        const auto reported = noticesOf<surface_message::PasswordInput>(child);
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_TRUE(reported[0].active);
    }
}

// The surface hears of password input only when the terminal's flag says otherwise (the surface keeps the
// flag); an unreadable mode is never password input.
TEST(TerminalModePoll, TellsTheSurfaceOnlyWhenTheTerminalsFlagDisagrees) {
    // A 10 by 3 terminal is enough; only its password-input flag matters here.
    TerminalOptions options;
    options.cols = 10;
    options.rows = 3;
    auto terminal = TerminalState::init(PageMemory::system(), options);
    ASSERT_TRUE(terminal);
    std::mutex terminalMutex;
    SharedTerminalState shared;
    shared.mutex = &terminalMutex;
    shared.terminal = terminal->get();
    constexpr std::uint8_t kUnknown = ExecThreadData::kModeUnknown;
    constexpr std::uint8_t kPassword = ExecThreadData::kPasswordInput;
    const struct {
        std::uint8_t previous;
        bool echo;
        bool flagSet;
        std::optional<bool> told;
    } cases[] = {
        {kUnknown, false, false, true},          // password input starts
        {kUnknown, false, true, std::nullopt},   // the surface knows already
        {kPassword, true, true, false},          // it ends
        {kPassword, true, false, std::nullopt},  // the surface never took it up
        {kUnknown, true, false, std::nullopt},   // canonical with echo, as before
    };
    // ICANON is always set, so echo decides the state: canonical without echo is 1 (password
    // input), and canonical with echo is 3, the same value as unknown. From 3 to 1 with the flag
    // clear, the surface is told true; from 1 to 3 with the flag set, it is told false; the other
    // cases are told nothing.
    for (const auto& c : cases) {
        auto pty = openPty(winsize{24, 80, 0, 0});
        ASSERT_TRUE(pty);
        termios modes{};
        ASSERT_EQ(::tcgetattr(pty->slave, &modes), 0);
        modes.c_lflag |= ICANON;
        if (c.echo) {
            modes.c_lflag |= ECHO;
        } else {
            modes.c_lflag &= ~ECHO;
        }
        ASSERT_EQ(::tcsetattr(pty->slave, TCSANOW, &modes), 0);
        (*terminal)->flags.set(TerminalFlags::kPasswordInput, c.flagSet);
        SurfaceMailbox mailbox(nullptr);
        ExecThreadData data;
        data.terminalModeState = c.previous;
        data.modeFd = pty->master;
        data.sharedState = &shared;
        data.surfaceMailbox = &mailbox;
        data.checkTerminalMode();
        data.checkTerminalMode();  // unchanged: nothing more
        auto told = mailbox.pop();
        EXPECT_EQ(told.has_value(), c.told.has_value());
        if (told && c.told) {
            EXPECT_EQ(std::get<surface_message::PasswordInput>(*told).active, *c.told);
        }
        EXPECT_FALSE(mailbox.pop());
        ::close(pty->master);
        ::close(pty->slave);
    }
    // A descriptor that is no terminal: unknown, never password input, and a warning.
    LogCapture log;
    SurfaceMailbox mailbox(nullptr);
    ExecThreadData data;
    // Starts in password input with the flag set, so the fall to unknown must be told as inactive.
    data.terminalModeState = ExecThreadData::kPasswordInput;
    data.modeFd = -1;
    data.sharedState = &shared;
    data.surfaceMailbox = &mailbox;
    (*terminal)->flags.set(TerminalFlags::kPasswordInput, true);
    data.checkTerminalMode();
    EXPECT_EQ(data.terminalModeState, ExecThreadData::kModeUnknown);
    auto told = mailbox.pop();
    ASSERT_TRUE(told);
    EXPECT_FALSE(std::get<surface_message::PasswordInput>(*told).active);
    EXPECT_EQ(log.entries(), (std::vector<LogEntry>{{LogLevel::Warning, "io_exec",
                                                     "error getting termios mode err=error.GetModeFailed"}}));
}

// The codes follow the reaped status: exit 3 gives 3, SIGKILL gives 128 + 9 = 137, SIGTERM gives
// 128 + 15 = 143. Only the sleeping script has a lower bound of 1500 ms on its run time.
TEST(ProcessExit, ReportsTheReapedStatusAndTheRunTime) {
    const struct {
        std::string script;
        std::uint32_t exitCode;
        std::uint64_t atLeastMs;
    } cases[] = {
        {"sleep 1.5; exit 3", 3, 1500},
        {"kill -9 $$", 128 + 9, 0},
        {"kill -TERM $$", 128 + 15, 0},
        {"exit 0", 0, 0},
    };
    for (const auto& c : cases) {
        ExecChild child;
        ASSERT_TRUE(child.startShell(c.script));
        const auto exited = child.waitForExit();
        ASSERT_TRUE(exited) << c.script;
        EXPECT_EQ(exited->exitCode, c.exitCode) << c.script;
        EXPECT_GE(exited->runtimeMs, c.atLeastMs) << c.script;
        EXPECT_TRUE(child.data.exited);
        // Writes after the exit go nowhere.
        EXPECT_TRUE(child.data.queueWrite("ignored", false));
        EXPECT_EQ(child.data.queueHead, nullptr);
    }
}

}  // namespace
}  // namespace vessa
