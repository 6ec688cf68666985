/*
 * Tests TerminalIo's output path by building a small terminal in IoFixture and feeding it byte
 * buffers under the renderer-state lock, as the reader thread does. Each test checks one effect of
 * processOutput: renderer wakeups, cursor-blink resets throttled by a clock the test sets, replies
 * for the pseudo-terminal and the one io-thread wakeup per buffer, the resulting grid and cursor,
 * logged failures, and, with an inspector attached, that recording leaves the screen unchanged.
 * Most tests are case tables, and each case runs on a fresh fixture so that no parser state or
 * throttle carries over between cases.
 */
#include "io/terminal_io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "io/io_mailbox.h"
#include "io/io_writer.h"
#include "os/log_capture.h"
#include "os/loop_wakeup_test_support.h"
#include "screen/failing_page_memory.h"
#include "terminal/terminal_test_support.h"
#include "io/io_test_support.h"

namespace vessa {
namespace {

using test_support::readRecording;

using test_support::renderGrid;
using test_support::rowsOf;

// Nanoseconds per millisecond: clock readings are nanoseconds (they are compared with
// monotonicNanoseconds below), so the 500 ms interval is 500 * kMs.
constexpr std::int64_t kMs = 1'000'000;

// Builds a wakeup for the fixture; a failed init is reported as a test failure.
LoopWakeup makeWakeup() {
    auto wakeup = LoopWakeup::init();
    EXPECT_TRUE(wakeup.has_value());
    return std::move(*wakeup);
}

using test_support::takeNotifications;

// A terminal with its I/O output side, a clock the test sets, and the outside effects recorded.
struct IoFixture {
    // Members are initialised in declaration order, and `io` is declared after everything it takes
    // by reference, so the terminal, mutex, sink, wakeups, `now` and `logOnce` all exist before
    // it. The clock lambda reads `now` on every call, so a test moves time by assigning `f.now`.
    explicit IoFixture(std::uint16_t cols = 10, std::uint16_t rows = 3,
                       PageMemory& memory = PageMemory::system())
        : terminal(makeTerminal(memory, cols, rows)),
          io(
              *terminal, rendererStateMutex, mailbox, ioThreadWakeup, rendererWakeup, [this] { return now; },
              logOnce) {
        // No writer is set, so every reply reaches this callback and is recorded in `writes`.
        io.ptyWrite = [this](std::string_view bytes) { writes.emplace_back(bytes); };
        // Bells and other surface notices land in `notices`, which tests drain with pop().
        io.surfaceMailbox = &notices;
    }

    // Builds a terminal of the given size on the given page memory, so tests can pass failing
    // memory.
    static std::unique_ptr<TerminalState> makeTerminal(PageMemory& memory, std::uint16_t cols,
                                                       std::uint16_t rows) {
        TerminalOptions options;
        options.cols = cols;
        options.rows = rows;
        auto terminal = TerminalState::init(memory, options);
        EXPECT_TRUE(terminal.has_value());
        return std::move(*terminal);
    }

    // As the reader thread does: one buffer under the renderer-state lock.
    void feed(std::string_view bytes) {
        // processOutput requires that the caller hold this mutex for the whole call.
        std::lock_guard guard(rendererStateMutex);
        io.processOutput(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }

    // Drains the renderer sink and counts what it held, failing on any message that is not a
    // cursor-blink reset. Because it empties the queue, each call counts only what arrived since
    // the previous call.
    std::size_t resetMessages() {
        std::size_t count = 0;
        while (auto message = mailbox.queue.pop()) {
            EXPECT_EQ(message->kind, test_support::SentToRenderer::Kind::ResetCursorBlink);
            ++count;
        }
        return count;
    }

    std::unique_ptr<TerminalState> terminal;
    std::mutex rendererStateMutex;
    test_support::QueuedRendererSink mailbox;
    LoopWakeup ioThreadWakeup = makeWakeup();
    LoopWakeup rendererWakeup = makeWakeup();
    // Absent simulates a clock that cannot be read.
    std::optional<std::int64_t> now = 0;
    LogOnceSet logOnce;
    TerminalIo io;
    std::vector<std::string> writes;
    SurfaceMailbox notices{SurfaceMailbox::Wakeup{}};
};

// Keeps only the captured log entries of one scope, so warnings from other scopes do not disturb
// the comparison.
std::vector<LogEntry> entriesOf(const LogCapture& capture, std::string_view scope) {
    std::vector<LogEntry> found;
    for (const LogEntry& entry : capture.entries())
        if (entry.scope == scope) found.push_back(entry);
    return found;
}

// An empty buffer and a buffer that only opens a CSI still wake the renderer exactly once each.
TEST(TerminalIoWakeups, RendererIsWokenForEveryBufferEvenAnEmptyOne) {
    IoFixture f;
    for (std::string_view buffer : {"a", "", "\x1b[", "1m"}) {
        f.feed(buffer);
        EXPECT_EQ(takeNotifications(f.rendererWakeup), 1u) << "buffer '" << buffer << "'";
    }
}

// A renderer whose wakeup is gone does not stop the output.
TEST(TerminalIoWakeups, AFailedRendererWakeupIsIgnored) {
    IoFixture f;
    // With the renderer's wakeup destroyed, the notify fails, yet the text is still applied.
    f.rendererWakeup.destroy();
    f.feed("ok");
    EXPECT_EQ(test_support::renderRow(f.terminal->screen(), 0), "ok........");
}

// Each case is a run of buffers at clock readings (nothing = unreadable clock), with the number
// of reset-cursor-blink messages expected after each.
struct BlinkStep {
    std::optional<std::int64_t> now;
    std::size_t messages;
};
struct BlinkCase {
    const char* name;
    std::vector<BlinkStep> steps;
};

// Example: resets at 5000 ms; 100 ms later nothing is sent; at 600 ms after the first, 600 > 500,
// so one is sent. Elapsed time counts in whole milliseconds: 501 ms minus 1 ns is 500 whole ms,
// which is not past the interval, so it sends nothing; exactly 501 ms sends a reset. The extreme
// case goes from the minimum int64 to the maximum, whose difference cannot be held in an int64,
// and still expects one reset.
TEST(TerminalIoCursorBlink, ResetAtMostOncePerHalfSecond) {
    const std::int64_t start = 5'000 * kMs;
    const std::vector<BlinkCase> cases = {
        {"first output, then 100 ms, then 600 ms after the first",
         {{start, 1}, {start + 100 * kMs, 0}, {start + 600 * kMs, 1}}},
        {"the interval counts from the last reset, not the last output",
         {{start, 1}, {start + 400 * kMs, 0}, {start + 800 * kMs, 1}, {start + 1'200 * kMs, 0}}},
        {"500 ms is still inside, whole milliseconds past it are not",
         {{start, 1}, {start + 500 * kMs, 0}, {start + 501 * kMs - 1, 0}, {start + 501 * kMs, 1}}},
        {"unreadable clock at first output counts as 0", {{std::nullopt, 1}, {300 * kMs, 0}, {501 * kMs, 1}}},
        {"unreadable clock later reads as going backwards: no reset",
         {{start, 1}, {std::nullopt, 0}, {start, 0}}},
        {"a clock going backwards sends nothing", {{start, 1}, {start - 10'000 * kMs, 0}}},
        {"extreme readings do not overflow",
         {{std::numeric_limits<std::int64_t>::min(), 1}, {std::numeric_limits<std::int64_t>::max(), 1}}},
    };
    // A fresh fixture per case, so lastCursorReset starts absent and the first output always
    // resets.
    for (const BlinkCase& c : cases) {
        IoFixture f;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            f.now = c.steps[i].now;
            f.feed("x");
            EXPECT_EQ(f.resetMessages(), c.steps[i].messages) << c.name << ", step " << i;
        }
    }
}

// A default-constructed clock has no target; the reading is then taken as 0, so lastCursorReset
// becomes 0. This second TerminalIo shares the fixture's renderer sink, which is why the fixture
// counts its message.
TEST(TerminalIoCursorBlink, AbsentClockCountsAsZero) {
    IoFixture f;
    TerminalIo io(*f.terminal, f.rendererStateMutex, f.mailbox, f.ioThreadWakeup, f.rendererWakeup,
                  MonotonicClock{});
    io.processOutput({});
    EXPECT_EQ(io.lastCursorReset, 0);
    EXPECT_EQ(f.resetMessages(), 1u);
}

// The stored reset time must fall between two real clock readings taken around the call, which
// shows that monotonicNanoseconds is the default.
TEST(TerminalIoCursorBlink, RealClockIsTheDefault) {
    IoFixture f;
    TerminalIo io(*f.terminal, f.rendererStateMutex, f.mailbox, f.ioThreadWakeup, f.rendererWakeup);
    EXPECT_FALSE(io.lastCursorReset.has_value());
    const std::optional<std::int64_t> before = monotonicNanoseconds();
    io.processOutput({});
    const std::optional<std::int64_t> after = monotonicNanoseconds();
    ASSERT_TRUE(before && after && io.lastCursorReset);
    EXPECT_GE(*io.lastCursorReset, *before);
    EXPECT_LE(*io.lastCursorReset, *after);
    EXPECT_EQ(f.resetMessages(), 1u);
}

// A full mailbox drops the message rather than waiting for the renderer, and the drop still counts
// as the reset for throttling.
TEST(TerminalIoCursorBlink, FullMailboxDropsWithoutWaiting) {
    // Filling the queue to capacity first makes the next reset fail. Feeding at 1000 ms leaves the
    // length at capacity, yet lastCursorReset becomes 1000 ms and the text is drawn. After one
    // pop, 1100 ms is only 100 ms after that dropped reset, so nothing is sent (capacity - 1);
    // 1600 ms is 600 ms after it, so one is sent and the queue is full again.
    IoFixture f;
    for (std::size_t i = 0; i < BlockingQueue<test_support::SentToRenderer>::kCapacity; ++i)
        ASSERT_TRUE(f.mailbox.resetCursorBlink());
    f.now = 1'000 * kMs;
    f.feed("abc");
    EXPECT_EQ(f.mailbox.queue.length(), BlockingQueue<test_support::SentToRenderer>::kCapacity);
    EXPECT_EQ(f.io.lastCursorReset, 1'000 * kMs);
    EXPECT_EQ(test_support::renderRow(f.terminal->screen(), 0), "abc.......");

    ASSERT_TRUE(f.mailbox.queue.pop());
    f.now = 1'100 * kMs;
    f.feed("d");
    EXPECT_EQ(f.mailbox.queue.length(), BlockingQueue<test_support::SentToRenderer>::kCapacity - 1);
    f.now = 1'600 * kMs;
    f.feed("e");
    EXPECT_EQ(f.mailbox.queue.length(), BlockingQueue<test_support::SentToRenderer>::kCapacity);
}

// Buffers → what reached the pseudo-terminal and how often the I/O thread was woken. The flag is
// cleared after every buffer, so one wake-up covers everything one buffer queued.
TEST(TerminalIoQueuedMessages, IoThreadIsWokenOncePerBufferThatQueued) {
    // Each case lists the buffers, the replies expected in order and the number of io-thread
    // wakeups expected.
    struct Case {
        const char* name;
        std::vector<std::string> buffers;
        std::vector<std::string> writes;
        std::uint64_t wakeups;
    };
    const std::vector<Case> cases = {
        {"plain text queues nothing", {"hello\r\n", "\x1b[2C"}, {}, 0},
        {"ENQ answers", {"a\x05"}, {"ans"}, 1},
        {"two ENQs in one buffer, one wake-up", {"\x05\x05"}, {"ans", "ans"}, 1},
        {"an ENQ in each of two buffers", {"\x05", "x", "\x05"}, {"ans", "ans"}, 2},
        {"device attributes", {"\x1bZ"}, {"\x1b[?62;22;52c"}, 1},
        {"a request split across buffers answers once", {"\x1b", "Z"}, {"\x1b[?62;22;52c"}, 1},
        {"a glyph query split across buffers answers once", {"\x1b_25a1;", "s\x1b", "\\"},
         {"\x1b_25a1;s;fmt=glyf\x1b\\"}, 1},
        {"a graphics query answers", {"\x1b_Ga=q,i=1;AAAA\x1b\\"}, {"\x1b_Gi=1;EINVAL: dimensions required\x1b\\"}, 1},
        {"a graphics error naming no image answers nothing", {"\x1b_Ga=q,q=1;AAAA\x1b\\"}, {}, 0},
    };
    for (const Case& c : cases) {
        IoFixture f;
        f.io.answerback = "ans";
        for (const std::string& buffer : c.buffers) {
            f.feed(buffer);
            // processOutput clears the flag before it returns, so no buffer leaves it set.
            EXPECT_FALSE(f.io.messageQueued) << c.name;
        }
        EXPECT_EQ(f.writes, c.writes) << c.name;
        // Wakeups count the buffers that queued, not the replies: two ENQs in one buffer give 1,
        // while ENQ, "x", ENQ in three buffers give 2.
        EXPECT_EQ(takeNotifications(f.ioThreadWakeup), c.wakeups) << c.name;
    }
}

// With a writer, replies go on the io mailbox instead of ptyWrite, and the mailbox's own wakeup is
// signalled once per buffer that queued (2 here), while the fixture's ioThreadWakeup is never
// touched. The first buffer yields the cursor-position report for 1;1 and the 38-byte answerback,
// both small; the 39-byte one in the second buffer needs an owned copy.
TEST(TerminalIoQueuedMessages, WithAWriterRepliesAreQueuedOnTheIoMailboxInOrder) {
    auto mailbox = IoMailbox::init();
    ASSERT_TRUE(mailbox.has_value());
    IoWriter writer{mailbox->get()};
    IoFixture f;
    f.io.writer = &writer;
    // 38 bytes fit in the message; one more needs an owned copy.
    f.io.answerback = std::string(38, 'a');
    f.feed("\x1b[6n\x05");
    f.io.answerback = std::string(39, 'b');
    f.feed("\x05");

    EXPECT_TRUE(f.writes.empty());
    EXPECT_EQ(takeNotifications(f.ioThreadWakeup), 0u);
    EXPECT_EQ(takeNotifications((*mailbox)->wakeup()), 2u);
    // Turns a message's byte span back into a string for comparison.
    const auto bytesOf = [](std::span<const std::byte> bytes) {
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    std::vector<std::pair<std::size_t, std::string>> queued;
    while (auto message = (*mailbox)->queue().pop()) {
        // Each message is recorded with its variant index, so the expected list checks both the
        // kind and the bytes.
        if (const auto* small = std::get_if<io_message::WriteSmall>(&*message)) {
            queued.emplace_back(message->index(), bytesOf(small->bytes()));
        } else if (const auto* owned = std::get_if<io_message::WriteAlloc>(&*message)) {
            queued.emplace_back(message->index(), bytesOf(owned->data.bytes()));
        } else {
            ADD_FAILURE() << "unexpected message kind " << message->index();
        }
    }
    // The alternative indices come from default-constructed messages, so the test does not depend
    // on the order of the variant's alternatives.
    const std::size_t small = IoMessage(io_message::WriteSmall{}).index();
    const std::size_t owned = IoMessage(io_message::WriteAlloc{}).index();
    const std::vector<std::pair<std::size_t, std::string>> expected = {
        {small, "\x1b[1;1R"}, {small, std::string(38, 'a')}, {owned, std::string(39, 'b')}};
    EXPECT_EQ(queued, expected);
}

// With the default answerback, an ENQ still queues one write, with no bytes, and wakes the io
// thread once.
TEST(TerminalIoQueuedMessages, EmptyAnswerbackIsAnEmptyWrite) {
    IoFixture f;
    f.feed("\x05");
    EXPECT_EQ(f.writes, std::vector<std::string>{""});
    EXPECT_EQ(takeNotifications(f.ioThreadWakeup), 1u);
}

// With the io-thread wakeup destroyed, the notify fails: one warning is logged under "io_writer",
// and messageQueued is still cleared.
TEST(TerminalIoQueuedMessages, FailedWriterWakeupIsLoggedAndTheFlagCleared) {
    IoFixture f;
    f.io.answerback = "ans";
    f.ioThreadWakeup.destroy();
    LogCapture capture;
    f.feed("\x05");
    EXPECT_FALSE(f.io.messageQueued);
    const std::vector<LogEntry> expected = {
        {LogLevel::Warning, "io_writer",
         "failed to notify writer, data will be dropped err=error.WakeupClosed"}};
    EXPECT_EQ(entriesOf(capture, "io_writer"), expected);
}

// Buffers → the active screen and cursor. Our stream executes every C0 control found in text,
// 0x10-0x1F included (dropped with the invalid-control warning, never printed), and drops DEL.
TEST(TerminalIoText, BuffersReachTheScreen) {
    // Each case gives the buffers, the expected grid with '.' for blank cells, and the final
    // cursor column and row.
    struct Case {
        const char* name;
        std::vector<std::string> buffers;
        std::string grid;
        test_support::CursorAt cursor;
    };
    const std::vector<Case> cases = {
        {"text", {"hello"}, rowsOf({"hello.....", "..........", ".........."}), {5, 0}},
        {"CR LF", {"ab\r\ncd"}, rowsOf({"ab........", "cd........", ".........."}), {2, 1}},
        {"VT and FF feed lines too",
         {"a\x0b"
          "b\x0c"
          "c"},
         rowsOf({"a.........", ".b........", "..c......."}),
         {3, 2}},
        {"BS", {"abc\bX"}, rowsOf({"abX.......", "..........", ".........."}), {3, 0}},
        {"HT", {"a\tb"}, rowsOf({"a.......b.", "..........", ".........."}), {9, 0}},
        {"SO and SI switch between G1 and G0",
         {"\x1b)0q\x0eq\x0fq"},
         rowsOf({"q─q.......", "..........", ".........."}),
         {3, 0}},
        {"NUL, SOH, STX do nothing",
         {std::string("a\0\x01\x02"
                      "b",
                      5)},
         rowsOf({"ab........", "..........", ".........."}),
         {2, 0}},
        {"0x10-0x1F in text are executed, not printed",
         {"a\x10\x11\x18\x1a\x1c\x1f"
          "b"},
         rowsOf({"ab........", "..........", ".........."}),
         {2, 0}},
        {"DEL in text is dropped",
         {"a\x7f"
          "b"},
         rowsOf({"ab........", "..........", ".........."}),
         {2, 0}},
        {"wrap and scroll",
         {"0123456789abcdefghij\r\nxyz"},
         rowsOf({"0123456789\\", "abcdefghij", "xyz......."}),
         {3, 2}},
        {"CSI split in its parameters",
         {"ab\x1b[", "2", "Cc"},
         rowsOf({"ab..c.....", "..........", ".........."}),
         {5, 0}},
        {"CUP split after ESC",
         {"\x1b", "[2;3HX"},
         rowsOf({"..........", "..X.......", ".........."}),
         {3, 1}},
        {"UTF-8 split in two",
         {"\xe2\x82", "\xac"},
         rowsOf({"€.........", "..........", ".........."}),
         {1, 0}},
        {"UTF-8 split in three",
         {"a\xf0\x9f", "\x98",
          "\x80"
          "b"},
         rowsOf({"a😀~b......", "..........", ".........."}),
         {4, 0}},
        {"invalid UTF-8 becomes U+FFFD per maximal subpart",
         {"\xe2\x41\xc0\x80"},
         rowsOf({"�A��......", "..........", ".........."}),
         {4, 0}},
        {"a sequence cut by ESC",
         {"\xe2\x82", "\x1b[2Cx"},
         rowsOf({"�..x......", "..........", ".........."}),
         {4, 0}},
    };
    // Besides the grid and the cursor, each case checks that the screen's internal invariants
    // still hold.
    for (const Case& c : cases) {
        IoFixture f;
        for (const std::string& buffer : c.buffers) f.feed(buffer);
        EXPECT_EQ(renderGrid(*f.terminal), c.grid) << c.name;
        EXPECT_EQ(f.terminal->cursor().x, c.cursor.x) << c.name;
        EXPECT_EQ(f.terminal->cursor().y, c.cursor.y) << c.name;
        const auto violations = screenInvariantViolations(f.terminal->screen());
        EXPECT_TRUE(violations.empty()) << c.name << ": " << (violations.empty() ? "" : violations.front());
    }
}

// An open sequence does nothing until the buffer that completes it, and then acts once.
TEST(TerminalIoText, SplitSequencesActOnceWhenCompleted) {
    // Each case gives the grid and cursor after the first buffer, where the sequence is still
    // open, and after the second buffer, which completes it.
    struct State {
        std::string grid;
        test_support::CursorAt cursor;
    };
    struct Case {
        const char* name;
        std::string first;
        std::string second;
        State afterFirst;
        State afterSecond;
    };
    const std::vector<Case> cases = {
        {"CSI 2 C",
         "ab\x1b[2",
         "C",
         {rowsOf({"ab........", "..........", ".........."}), {2, 0}},
         {rowsOf({"ab........", "..........", ".........."}), {4, 0}}},
        {"CUP",
         "a\x1b[3;",
         "4H",
         {rowsOf({"a.........", "..........", ".........."}), {1, 0}},
         {rowsOf({"a.........", "..........", ".........."}), {3, 2}}},
        {"euro sign",
         "ab\xe2\x82",
         "\xac",
         {rowsOf({"ab........", "..........", ".........."}), {2, 0}},
         {rowsOf({"ab€.......", "..........", ".........."}), {3, 0}}},
    };
    for (const Case& c : cases) {
        IoFixture f;
        for (const auto& [buffer, state] :
             {std::pair{c.first, c.afterFirst}, std::pair{c.second, c.afterSecond}}) {
            f.feed(buffer);
            EXPECT_EQ(renderGrid(*f.terminal), state.grid) << c.name;
            EXPECT_EQ(f.terminal->cursor().x, state.cursor.x) << c.name;
            EXPECT_EQ(f.terminal->cursor().y, state.cursor.y) << c.name;
        }
    }
}

// A read may end anywhere: every split of one output into two buffers gives the screen that the
// whole output gives.
TEST(TerminalIoText, EverySplitIntoTwoBuffersGivesTheSameScreen) {
    // Mixes split-sensitive input: multi-byte and invalid UTF-8, tabs, CR LF, CSI moves, a charset
    // designation with SO/SI, ESC D and an erase. Splitting at every position from 1 to size - 1
    // cuts through each sequence and code point at least once.
    const std::string output =
        "ab\xe2\x82\xac\xf0\x9f\x98\x80\tc\r\n\x1b[2C\xce\xb1\x08\x1b[1;8Hx\x1b)0\x0eq\x0f"
        "\xe2\x41\x1b[3;2H\xed\xa0\x80yz\x1b"
        "D\x1b[2Kw";
    IoFixture whole;
    whole.feed(output);
    const std::string expected = renderGrid(*whole.terminal);
    for (std::size_t split = 1; split < output.size(); ++split) {
        IoFixture f;
        f.feed(std::string_view(output).substr(0, split));
        f.feed(std::string_view(output).substr(split));
        EXPECT_EQ(renderGrid(*f.terminal), expected) << "split at " << split;
        EXPECT_EQ(f.terminal->cursor().x, whole.terminal->cursor().x) << "split at " << split;
        EXPECT_EQ(f.terminal->cursor().y, whole.terminal->cursor().y) << "split at " << split;
    }
}

// 0x10 appears twice and 0x1f once, yet two warnings are expected, one per distinct byte value,
// because the fixture's log-once set suppresses repeats.
TEST(TerminalIoText, ControlsInTextLogTheInvalidControlWarningOncePerByte) {
    IoFixture f;
    LogCapture capture;
    f.feed(
        "\x10"
        "a\x10\x1f");
    const std::vector<LogEntry> expected = {
        {LogLevel::Warning, "stream", "invalid C0 character, ignoring: 0x10"},
        {LogLevel::Warning, "stream", "invalid C0 character, ignoring: 0x1f"},
    };
    EXPECT_EQ(entriesOf(capture, "stream"), expected);
}

// Each BEL posts one RingBell notice and prints nothing, so "ab" is left adjacent.
TEST(TerminalIoText, BellRingsTheSurface) {
    IoFixture f;
    f.feed(
        "a\x07"
        "b\x07");
    int bells = 0;
    while (auto notice = f.notices.pop()) bells += std::holds_alternative<surface_message::RingBell>(*notice);
    EXPECT_EQ(bells, 2);
    EXPECT_EQ(test_support::renderRow(f.terminal->screen(), 0), "ab........");
}

// Line-feed mode changes what typed returns send; output's line feeds keep the column.
TEST(TerminalIoText, LinefeedsNeverReturnTheCarriage) {
    // In both modes: "ab" leaves the column at 2, LF moves down and "cd" ends at column 4, VT
    // moves down and "e" sits at column 4, FF at the bottom row scrolls and "f" sits at column 5.
    // The scroll pushes "ab" off the top, giving the three rows expected.
    for (const bool newLineMode : {false, true}) {
        IoFixture f;
        f.terminal->modes.set(mode::lineFeedNewLine, newLineMode);
        f.feed("ab\ncd\x0b" "e\x0c" "f");
        EXPECT_EQ(renderGrid(*f.terminal), rowsOf({"..cd......", "....e.....", ".....f...."}))
            << "new-line mode " << newLineMode;
    }
}

// How many scrolls at the bottom of a fresh terminal pass before one needs new page memory.
std::size_t scrollsBeforeAllocation(std::uint16_t cols, std::uint16_t rows) {
    // Puts the cursor on the bottom row (row 999 is clamped), then line-feeds until the page
    // memory reports its first allocation and returns how many line feeds passed before it.
    FailingPageMemory memory;
    IoFixture f(cols, rows, memory);
    f.feed("\x1b[999;1H");
    memory.arm(std::numeric_limits<std::uint64_t>::max());
    for (std::size_t scrolls = 0; scrolls < 1'000'000; ++scrolls) {
        f.feed("\n");
        if (memory.count() > 0) return scrolls;
    }
    ADD_FAILURE() << "scrolling never allocated";
    return 0;
}

// The page memory refuses the one allocation that the next scroll needs: each text-path operation
// that hits it logs its failure, and the output after it is still applied.
TEST(TerminalIoText, FailuresAreLoggedAndOutputGoesOn) {
    // Each trigger makes the next scroll the one that needs memory: a full bottom row followed by
    // a letter in the next buffer (print_slice), the same with a euro sign completed in its own
    // buffer (print), or a bare line feed.
    struct Case {
        const char* action;
        std::vector<std::string> trigger;  // run with the next scroll failing
    };
    const std::vector<Case> cases = {
        {"print_slice", {"\r0123456789", "y"}},
        {"print", {"\r0123456789\xe2\x82", "\xac"}},
        {"linefeed", {"\n"}},
    };
    // Measured once on a fresh terminal. Each case then pre-scrolls exactly that many lines, so
    // the trigger's scroll is the one that needs the allocation that arm(0) refuses.
    const std::size_t scrolls = scrollsBeforeAllocation(10, 3);
    for (const Case& c : cases) {
        FailingPageMemory memory;
        IoFixture f(10, 3, memory);
        f.feed("\x1b[999;1H" + std::string(scrolls, '\n'));

        LogCapture capture;
        memory.arm(0);
        for (const std::string& buffer : c.trigger) f.feed(buffer);
        ASSERT_TRUE(memory.failed()) << c.action;
        memory.disarm();
        // After disarming, later output must still work: "ok" lands on the bottom row, and only
        // the single failure warning was logged.
        f.feed("\r\nok");

        const std::vector<LogEntry> expected = {
            {LogLevel::Warning, "io_handler",
             std::string("error handling VT action action=.") + c.action + " err=error.OutOfMemory"}};
        EXPECT_EQ(entriesOf(capture, "io_handler"), expected) << c.action;
        EXPECT_EQ(test_support::renderRow(f.terminal->screen(), 2), "ok........") << c.action;
        EXPECT_TRUE(screenInvariantViolations(f.terminal->screen()).empty()) << c.action;
    }
}

}  // namespace
}  // namespace vessa

namespace vessa {
namespace {


// Real programs' output gives the same screen with an inspector attached as without one, and the
// inspector records their sequences.
TEST(TerminalIoInspector, RecordingsLeaveTheSameScreenAndAreRecorded) {
    // Each recording is fed in 4096-byte chunks to two terminals, one with an inspector and one
    // without; grids, cursors and replies must match.
    for (const char* name : {"ls", "ls_hyperlink", "git_log", "vim", "less", "top", "vim_session", "less_session",
                             "htop_session", "resize_idle"}) {
        SCOPED_TRACE(name);
        const std::string bytes = readRecording(std::string(name) + ".out");
        LogCapture capture;
        IoFixture plain(100, 30);
        IoFixture inspected(100, 30);
        LogOnceSet inspectorLogOnce;
        Stream<InspectorVtHandler> inspectorStream(InspectorVtHandler{}, inspectorLogOnce);
        inspectorStream.setOscAllocator(PageMemory::system());
        InspectorEventRing events;
        ASSERT_TRUE(events.init(PageMemory::system(), 16));
        inspected.io.inspector = InspectorAttachment{&inspectorStream, &events, &PageMemory::system()};
        for (std::size_t i = 0; i < bytes.size(); i += 4096) {
            plain.feed(std::string_view(bytes).substr(i, 4096));
            inspected.feed(std::string_view(bytes).substr(i, 4096));
        }
        EXPECT_EQ(renderGrid(*inspected.terminal), renderGrid(*plain.terminal));
        EXPECT_EQ(inspected.terminal->cursor().x, plain.terminal->cursor().x);
        EXPECT_EQ(inspected.terminal->cursor().y, plain.terminal->cursor().y);
        EXPECT_EQ(inspected.writes, plain.writes);
        // Plain text (top's batch output) gives no events: only sequences are recorded.
        EXPECT_EQ(events.size() > 0, bytes.find('\x1b') != std::string::npos);
        // seq is at least the number of events held, and the inspector ends with no open sequence.
        EXPECT_GE(inspectorStream.handler().seq, events.size());
        EXPECT_FALSE(inspectorStream.handler().context.has_value());
        for (const LogEntry& entry : capture.entries()) {
            EXPECT_EQ(entry.message.find("error handling action manually"), std::string::npos) << entry.message;
        }
        // Events own memory from the allocator given at attach time, so they and the ring are
        // freed with that same allocator.
        auto it = events.iterator();
        while (InspectorVtEvent* event = it.next()) event->deinit(PageMemory::system());
        events.deinit(PageMemory::system());
    }
}

// An inspector that runs out of memory records nothing and warns, and the terminal's screen is
// the one it would have been without an inspector.
TEST(TerminalIoInspector, AllocationFailuresLeaveTheScreenAlone) {
    // The inspector's memory fails from the first armed allocation; its stream still counts
    // sequences (seq > 0), keeps no events, and logs OutOfMemory warnings, while the screen
    // matches a terminal without an inspector.
    const std::string bytes = readRecording("vim.out");
    LogCapture capture;
    IoFixture plain(100, 30);
    IoFixture inspected(100, 30);
    FailingPageMemory failing;
    LogOnceSet logOnce;
    Stream<InspectorVtHandler> inspectorStream(InspectorVtHandler{}, logOnce);
    InspectorEventRing events;
    ASSERT_TRUE(events.init(failing, 4));
    failing.arm(0, true);
    inspected.io.inspector = InspectorAttachment{&inspectorStream, &events, &failing};
    plain.feed(bytes);
    inspected.feed(bytes);
    EXPECT_EQ(renderGrid(*inspected.terminal), renderGrid(*plain.terminal));
    EXPECT_EQ(inspected.terminal->cursor().x, plain.terminal->cursor().x);
    EXPECT_EQ(inspected.terminal->cursor().y, plain.terminal->cursor().y);
    EXPECT_TRUE(events.empty());
    EXPECT_GT(inspectorStream.handler().seq, 0u);
    std::size_t warnings = 0;
    for (const LogEntry& entry : capture.entries()) {
        warnings += entry.message.starts_with("error handling action manually err=error.OutOfMemory action=") ? 1 : 0;
    }
    EXPECT_GT(warnings, 0u);
    events.deinit(failing);
}

// The events carry the cursor as it was before the terminal applied their byte.
TEST(TerminalIoInspector, EventsSnapshotTheCursorBeforeTheTerminalMoves) {
    // "ab" leaves the cursor at 2,0, so the CUP event records 2,0; CUP moves to column 5, row 3
    // (0-based 4,2), and "c" advances to 5,2, which the final ESC [ H records before homing the
    // cursor.
    IoFixture f(10, 3);
    LogOnceSet logOnce;
    Stream<InspectorVtHandler> inspectorStream(InspectorVtHandler{}, logOnce);
    InspectorEventRing events;
    ASSERT_TRUE(events.init(PageMemory::system(), 4));
    f.io.inspector = InspectorAttachment{&inspectorStream, &events, &PageMemory::system()};
    f.feed("ab\x1b[3;5Hc\x1b[H");
    std::vector<std::string> seen;
    auto it = events.iterator();
    while (InspectorVtEvent* event = it.next()) {
        seen.push_back(fmt::format("{} at {},{}", event->text, event->cursor.x, event->cursor.y));
        event->deinit(PageMemory::system());
    }
    events.deinit(PageMemory::system());
    EXPECT_EQ(seen, (std::vector<std::string>{"3;5 H at 2,0", "H at 5,2"}));
    EXPECT_EQ(renderGrid(*f.terminal), rowsOf({"ab........", "..........", "....c....."}));
}

}  // namespace
}  // namespace vessa
