/*
 * Drives IoStreamHandler through a live TerminalIo and checks where each effect lands: replies
 * become io-mailbox messages (inline, borrowed or owned), notices go to the surface mailbox, and
 * the rest shows up as log lines or terminal state. LiveFixture wires a terminal, an io mailbox
 * behind an IoWriter, and a surface mailbox. Its feed takes the terminal mutex as the reader
 * thread does, and drain and takeNotices read messages back in order. Some tests fill a mailbox
 * and drain it from another thread under that mutex, so they finish only if the handler waits for
 * room with the mutex released. The peer tests run vim and tmux on pseudo-terminals; a recorded
 * tmux session replays without tmux.
 */
#include "io/io_stream_handler.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "io/io_mailbox.h"
#include "io/io_writer.h"
#include "io/terminal_io.h"
#include "os/log_capture.h"
#include "os/loop_wakeup_test_support.h"
#include "screen/failing_page_memory.h"
#include "support/child_process.h"
#include "support/screen_text_dump.h"
#include "support/temp_dir.h"
#include "tmux/control/tmux_layout_test_support.h"
#include "tmux/pane_text_test_support.h"
#include "tmux/viewer.h"
#include "terminal/terminal_test_support.h"
#include "io/io_test_support.h"
#include "protocols/graphics_test_support.h"
#include "support/allocation_counter.h"

namespace vessa {
namespace {

using test_support::readRecording;

using test_support::takeNotifications;

// Views the bytes as chars without checking them, so any byte value, including zero and invalid
// UTF-8, reaches the string unchanged.
std::string textOf(std::span<const std::byte> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// One line per message: the form and bytes of a write, the kind and fields of anything else.
std::string describe(const IoMessage& message) {
    using namespace io_message;
    // The prefix names the write's form, so a case can tell inline, borrowed and owned replies
    // apart: the handler stores up to 38 bytes inline and copies longer ones, and program
    // constants are borrowed.
    if (const auto* small = std::get_if<WriteSmall>(&message)) return "small " + textOf(small->bytes());
    if (const auto* stable = std::get_if<WriteStable>(&message)) return "borrowed " + textOf(stable->data);
    if (const auto* owned = std::get_if<WriteAlloc>(&message)) return "owned " + textOf(owned->data.bytes());
    // Messages that carry no bytes are shown by their fields, so that a reply the io thread
    // formats itself (colour scheme, visibility, size, focus) can still be compared by text.
    if (const auto* scheme = std::get_if<ColorSchemeReport>(&message)) {
        return std::string("scheme force=") + (scheme->force ? "1" : "0");
    }
    if (const auto* visibility = std::get_if<VisibilityReport>(&message)) {
        return std::string("visibility visible=") + (visibility->visible ? "1" : "0") +
               " force=" + (visibility->force ? "1" : "0");
    }
    if (const auto* size = std::get_if<io_message::SizeReport>(&message)) {
        return "size style=" + std::to_string(static_cast<int>(size->style));
    }
    if (const auto* focused = std::get_if<Focused>(&message)) {
        return std::string("focused ") + (focused->focused ? "1" : "0");
    }
    if (const auto* linefeed = std::get_if<LinefeedMode>(&message)) {
        return std::string("linefeed ") + (linefeed->enabled ? "1" : "0");
    }
    if (std::holds_alternative<StartSynchronizedOutput>(message)) return "synchronized";
    // Any other alternative prints only its variant index, which still makes an unexpected message
    // fail the comparison.
    return "kind " + std::to_string(message.index());
}

// A live surface's terminal I/O with its io mailbox and surface mailbox in reach of the test.
struct LiveFixture {
    // The default 20 by 12 grid matches the margins used by the cases below; for example,
    // resetting left/right margins expects the right margin at 19.
    explicit LiveFixture(std::uint16_t cols = 20, std::uint16_t rows = 12, PageMemory& memory = PageMemory::system()) {
        TerminalOptions options;
        options.cols = cols;
        options.rows = rows;
        // Both init calls are unwrapped with value(), so a setup failure aborts the test instead
        // of leaving a half-built fixture.
        terminal = std::move(TerminalState::init(memory, options).value());
        mailbox = std::move(IoMailbox::init().value());
        // Replies reach the mailbox only through this writer; tests that set io->writer to null
        // make replies go nowhere.
        writer.mailbox = mailbox.get();
        io = std::make_unique<TerminalIo>(*terminal, mutex, renderer, unusedWakeup, rendererWakeup);
        io->writer = &writer;
        io->surfaceMailbox = &notices;
        // An 800 by 600 surface with 10 by 20 cells and no padding: column switching resizes the
        // grid to 800 / 10 = 80 columns and 600 / 20 = 30 rows.
        io->size = SurfaceSize{800, 600, 10, 20, 0, 0, 0, 0};
    }

    void feed(std::string_view bytes) {
        // The handler expects the terminal mutex held, as on the reader thread; the threaded tests
        // rely on feed holding it so that their drain loops contend for it.
        std::lock_guard lock(mutex);
        io->processOutput(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }

    // Pops until the queue is empty, so each call returns only what was queued since the previous
    // one.
    std::vector<std::string> drain() {
        std::vector<std::string> out;
        while (auto message = mailbox->queue().pop()) out.push_back(describe(*message));
        return out;
    }

    // Pops every notice but keeps only pointer shapes; the other notices are discarded and cannot
    // be read afterwards.
    std::vector<std::uint32_t> shapeNotices() {
        std::vector<std::uint32_t> shapes;
        while (auto notice = notices.pop()) {
            if (const auto* shape = std::get_if<surface_message::MouseShape>(&*notice)) shapes.push_back(shape->shape);
        }
        return shapes;
    }

    std::unique_ptr<TerminalState> terminal;
    std::mutex mutex;
    test_support::QueuedRendererSink renderer;
    // Never signalled by these tests; the renderer wake-up is kept apart so the glyph test can
    // count renderer wake-ups alone.
    LoopWakeup unusedWakeup = std::move(LoopWakeup::init().value());
    LoopWakeup rendererWakeup = std::move(LoopWakeup::init().value());
    std::unique_ptr<IoMailbox> mailbox;
    IoWriter writer;
    // Built with an empty wake-up, so pushing notices never signals anything and the tests read
    // the queue directly.
    SurfaceMailbox notices{SurfaceMailbox::Wakeup{}};
    std::unique_ptr<TerminalIo> io;
};

// Request bytes in → the messages the io thread receives, each with its form.
TEST(IoStreamHandlerReplies, QueriesQueueTheirExactReplies) {
    // Each case runs on a fresh fixture: setup adjusts it, input is fed whole, and queued lists
    // every message expected, in order.
    struct Case {
        const char* name;
        std::function<void(LiveFixture&)> setup;
        std::string input;
        std::vector<std::string> queued;
    };
    const auto none = [](LiveFixture&) {};
    const std::vector<Case> cases = {
        {"operating status", none, "\x1b[5n", {"borrowed \x1b[0n"}},
        {"cursor position at home", none, "\x1b[6n", {"small \x1b[1;1R"}},
        {"cursor position", none, "\x1b[4;7H\x1b[6n", {"small \x1b[4;7R"}},
        {"cursor position relative to the region under origin mode", none,
         "\x1b[3;9r\x1b[?69h\x1b[4;15s\x1b[?6h\x1b[2;3H\x1b[6n", {"small \x1b[2;3R"}},
        {"cursor above and left of the region under origin mode never reports below 1",
         [](LiveFixture& f) {
             // Margins set while origin mode was off leave the cursor in the corner, outside them.
             f.feed("\x1b[?69h\x1b[4;15s\x1b[3;9r");
             // Sets the mode bit directly so origin mode is on without homing the cursor, which
             // stays at the corner above and left of the region; the report is then clamped to
             // 1;1.
             f.terminal->modes.set(mode::origin, true);
         },
         "\x1b[6n", {"small \x1b[1;1R"}},
        {"primary attributes offer the clipboard", none, "\x1b[c", {"borrowed \x1b[?62;22;52c"}},
        {"primary attributes without clipboard writes",
         [](LiveFixture& f) { f.io->config.clipboard_write = config::ClipboardAccess::deny; }, "\x1b[c",
         {"borrowed \x1b[?62;22c"}},
        {"primary attributes when writes are asked",
         [](LiveFixture& f) { f.io->config.clipboard_write = config::ClipboardAccess::ask; }, "\x1b[c",
         {"borrowed \x1b[?62;22;52c"}},
        {"secondary attributes", none, "\x1b[>c", {"borrowed \x1b[>1;10;0c"}},
        {"tertiary attributes answer nothing", none, "\x1b[=c", {}},
        {"name and version", none, "\x1b[>q", {"small \x1bP>|vessa 1.3.2-dev\x1b\\"}},
        {"keyboard flags", none, "\x1b[?u", {"small \x1b[?0u"}},
        {"keyboard flags after a push", none, "\x1b[>5u\x1b[?u", {"small \x1b[?5u"}},
        {"colour scheme is forced", none, "\x1b[?996n", {"scheme force=1"}},
        {"visibility is forced", none, "\x1b[?998n", {"visibility visible=1 force=1"}},
        {"hidden surface", [](LiveFixture& f) { f.terminal->flags.set(TerminalFlags::kStatusReportState, false); },
         "\x1b[?998n", {"visibility visible=0 force=1"}},
        {"size reports go to the io thread", none, "\x1b[14t\x1b[16t\x1b[18t",
         {"size style=1", "size style=2", "size style=3"}},
        {"mode 117 is permanently reset", none, "\x1b[?117$p", {"small \x1b[?117;4$y"}},
        {"an unknown mode is not recognised", none, "\x1b[?9999$p", {"small \x1b[?9999;0$y"}},
        // The stream passes on only the DEC form; the handler answers the ANSI one too.
        {"an ANSI mode has no question mark",
         [](LiveFixture& f) {
             // Calls requestMode on the handler directly under the mutex, because the stream hands
             // it only DEC modes; DECRQM value 2 means reset.
             std::lock_guard lock(f.mutex);
             f.io->stream.handler().requestMode(mode::lineFeedNewLine);
         },
         "", {"small \x1b[20;2$y"}},
        {"a set DEC mode", none, "\x1b[?7$p", {"small \x1b[?7;1$y"}},
        {"visibility reports answer at once when set", none, "\x1b[?2033h\x1b[?2033l",
         {"visibility visible=1 force=1"}},
        {"in-band size reports answer at once when set", none, "\x1b[?2048h\x1b[?2048l", {"size style=0"}},
        {"focus events report the focus when set", none, "\x1b[?1004h\x1b[?1004l", {"focused 1"}},
        {"synchronized output starts its timer when set", none, "\x1b[?2026h\x1b[?2026l", {"synchronized"}},
        {"linefeed mode both ways", none, "\x1b[20h\x1b[20l", {"linefeed 1", "linefeed 0"}},
        {"answerback of 38 bytes travels inline", [](LiveFixture& f) { f.io->answerback = std::string(38, 'a'); },
         "\x05", {"small " + std::string(38, 'a')}},
        {"answerback of 39 bytes travels as a copy", [](LiveFixture& f) { f.io->answerback = std::string(39, 'b'); },
         "\x05", {"owned " + std::string(39, 'b')}},
        {"an empty answerback is an empty write", none, "\x05", {"small "}},
        {"drag-and-drop and kitty clipboard strings are dropped", none,
         "\x1b]72;t=q:i=1\x1b\\\x1b]72;t=P\x1b\\\x1b]5522;type=read;dGV4dC9wbGFpbg==\x1b\\\x1b]5522;type=write\x1b\\", {}},
    };
    // A fresh fixture per case keeps state such as modes and the keyboard flag stack from carrying
    // over.
    for (const Case& c : cases) {
        LiveFixture f;
        c.setup(f);
        f.feed(c.input);
        EXPECT_EQ(f.drain(), c.queued) << c.name;
        // Replies from one feed share a single wake-up of the io thread; a case that queues
        // nothing must not wake it at all.
        EXPECT_EQ(takeNotifications(f.mailbox->wakeup()), c.queued.empty() ? 0u : 1u) << c.name;
    }
}

// Tertiary attributes get no reply (see the case above); this test checks the warning that goes
// out instead.
TEST(IoStreamHandlerReplies, TertiaryAttributesWarnOnce) {
    LiveFixture f;
    LogCapture capture;
    f.feed("\x1b[=c");
    const std::vector<LogEntry> expected = {
        {LogLevel::Warning, "io_handler", "unimplemented device attributes req: .tertiary"}};
    std::vector<LogEntry> logged = capture.entries();
    // Keeps only the handler's own scope, so messages from the stream or parser do not affect the
    // comparison.
    std::erase_if(logged, [](const LogEntry& entry) { return entry.scope != "io_handler"; });
    EXPECT_EQ(logged, expected);
}

TEST(IoStreamHandlerReplies, TitleReportIsASurfaceNotice) {
    LiveFixture f;
    // Asks for the window title report (CSI 21 t); the terminal does not answer on the io mailbox,
    // so the surface gets a ReportTitle notice and drain stays empty.
    f.feed("\x1b[21t");
    EXPECT_TRUE(f.drain().empty());
    const std::optional<SurfaceMessage> notice = f.notices.pop();
    ASSERT_TRUE(notice.has_value());
    EXPECT_TRUE(std::holds_alternative<surface_message::ReportTitle>(*notice));
}

TEST(IoStreamHandlerReplies, ABurstOfReportsWakesTheIoThreadOnceInRequestOrder) {
    // An 80 by 60 terminal leaves room for rows 1 to 50 and columns 1 to 7 (row % 7 + 1); for
    // example, row 9 asks for column 3 and expects "\x1b[9;3R".
    LiveFixture f(80, 60);
    std::string input;
    std::vector<std::string> expected;
    for (int row = 1; row <= 50; ++row) {
        input += fmt::format("\x1b[{};{}H\x1b[6n", row, row % 7 + 1);
        expected.push_back(fmt::format("small \x1b[{};{}R", row, row % 7 + 1));
    }
    f.feed(input);
    // Fifty replies from one buffer still produce a single wake-up, and the replies keep their
    // request order.
    EXPECT_EQ(takeNotifications(f.mailbox->wakeup()), 1u);
    EXPECT_EQ(f.drain(), expected);
}

// More replies than the io mailbox holds: the reader waits for room with the terminal mutex free, and
// everything arrives in order.
TEST(IoStreamHandlerReplies, AFullIoMailboxWaitsWithTheTerminalFree) {
    // 200 rows so that every one of the 150 cursor moves stays on screen; the comment above states
    // that 150 replies exceed the mailbox's room.
    LiveFixture f(80, 200);
    std::string input;
    std::vector<std::string> expected;
    for (int row = 1; row <= 150; ++row) {
        input += fmt::format("\x1b[{};1H\x1b[6n", row);
        expected.push_back(fmt::format("small \x1b[{};1R", row));
    }
    std::vector<std::string> received;
    // Stands in for the io thread; it pops only while it holds the terminal mutex, so the reader
    // must release that mutex while it waits for room, or neither thread makes progress.
    std::thread ioThread([&] {
        // Exits once every expected reply has arrived; if replies were lost, the loop would spin
        // until the test is killed.
        while (received.size() < expected.size()) {
            // As the io thread does: it takes the terminal mutex for some messages.
            std::lock_guard lock(f.mutex);
            while (auto message = f.mailbox->queue().pop()) received.push_back(describe(*message));
        }
    });
    f.feed(input);
    // join is called only after feed returns, and feed returns only after every reply has been
    // queued, so all 150 replies passed through the waiting path.
    ioThread.join();
    EXPECT_EQ(received, expected);
}

// Mode changes → the terminal afterwards, and the notices the surface got.
TEST(IoStreamHandlerModes, SideEffectsReachTheTerminalAndTheSurface) {
    // check inspects the terminal after the feed; shapes lists the pointer-shape notices expected
    // in order (the fixture starts with the text pointer).
    struct Case {
        const char* name;
        std::function<void(LiveFixture&)> setup;
        std::string input;
        std::function<void(LiveFixture&)> check;
        std::vector<std::uint32_t> shapes;
    };
    const auto none = [](LiveFixture&) {};
    // DECSET 1000 twice: the first switches the pointer to default and sends one notice; the
    // second finds it already default and sends nothing.
    const std::vector<Case> cases = {
        {"a mouse mode asks for the default pointer once", none, "\x1b[?1000h\x1b[?1000h",
         [](LiveFixture& f) { EXPECT_EQ(f.terminal->flags.mouseEvent(), 2); }, {MouseShape::default_}},
        {"resetting another mouse mode turns reporting off", none, "\x1b[?1003h\x1b[?9l",
         [](LiveFixture& f) { EXPECT_EQ(f.terminal->flags.mouseEvent(), 0); },
         {MouseShape::default_, MouseShape::text}},
        {"the pointer is already the wanted one", none, "\x1b[?1002l",
         [](LiveFixture& f) { EXPECT_EQ(f.terminal->mouseShape, MouseShape{MouseShape::text}); }, {}},
        {"resetting another mouse format returns to X10", none, "\x1b[?1006h\x1b[?1005l",
         [](LiveFixture& f) { EXPECT_EQ(f.terminal->flags.mouseFormat(), 0); }, {}},
        {"a configured blink keeps the blink bit",
         [](LiveFixture& f) {
             // defaultCursorBlink stands for a configured blinking cursor; with it, ?12l does not
             // clear the blink bit.
             f.terminal->defaultCursorBlink = true;
             f.terminal->modes.set(mode::cursorBlinking, true);
         },
         "\x1b[?12l", [](LiveFixture& f) { EXPECT_TRUE(f.terminal->modes.get(mode::cursorBlinking)); }, {}},
        {"without a configured blink the program sets it", none, "\x1b[?12h\x1b[?12l",
         [](LiveFixture& f) { EXPECT_FALSE(f.terminal->modes.get(mode::cursorBlinking)); }, {}},
        {"reverse video marks the colours changed", none, "\x1b[?5h",
         [](LiveFixture& f) {
             EXPECT_TRUE(f.terminal->modes.get(mode::reverseVideo));
             EXPECT_TRUE(f.terminal->flags.has(TerminalFlags::kReverseColorsDirty));
         },
         {}},
        {"origin mode homes into the region", none, "\x1b[6;11r\x1b[?69h\x1b[4;21s\x1b[9;9H\x1b[?6h",
         [](LiveFixture& f) {
             EXPECT_EQ(f.terminal->cursor().x, 3);
             EXPECT_EQ(f.terminal->cursor().y, 5);
         },
         {}},
        {"leaving origin mode homes to the corner", none, "\x1b[6;11r\x1b[?69h\x1b[4;21s\x1b[?6h\x1b[2;2H\x1b[?6l",
         [](LiveFixture& f) {
             EXPECT_EQ(f.terminal->cursor().x, 0);
             EXPECT_EQ(f.terminal->cursor().y, 0);
         },
         {}},
        {"resetting left/right margins restores the full width", none, "\x1b[?69h\x1b[4;15s\x1b[?69l",
         [](LiveFixture& f) {
             EXPECT_EQ(f.terminal->scrollRegion.left, 0);
             EXPECT_EQ(f.terminal->scrollRegion.right, 19);
         },
         {}},
        {"setting left/right margins changes none", none, "\x1b[?69h",
         [](LiveFixture& f) {
             EXPECT_EQ(f.terminal->scrollRegion.left, 0);
             EXPECT_EQ(f.terminal->scrollRegion.right, 19);
         },
         {}},
        {"column switching resizes to the window's grid", none, "\x1b[?40h",
         [](LiveFixture& f) {
             EXPECT_EQ(f.terminal->cols, 80);
             EXPECT_EQ(f.terminal->rows, 30);
         },
         {}},
        {"and so does resetting it",
         [](LiveFixture& f) { f.io->size = SurfaceSize{400, 200, 10, 20, 20, 20, 40, 60}; }, "\x1b[?40l",
         [](LiveFixture& f) {
             EXPECT_EQ(f.terminal->cols, 30);
             EXPECT_EQ(f.terminal->rows, 8);
         },
         {}},
        {"a screen narrower than its padding gives one column",
         [](LiveFixture& f) { f.io->size = SurfaceSize{100, 600, 10, 20, 0, 0, 60, 60}; }, "\x1b[?40h",
         [](LiveFixture& f) {
             EXPECT_EQ(f.terminal->cols, 1);
             EXPECT_EQ(f.terminal->rows, 30);
         },
         {}},
        {"a zero cell size gives one column and one row",
         [](LiveFixture& f) { f.io->size = SurfaceSize{800, 600, 0, 0, 0, 0, 0, 0}; }, "\x1b[?40h",
         [](LiveFixture& f) {
             EXPECT_EQ(f.terminal->cols, 1);
             EXPECT_EQ(f.terminal->rows, 1);
         },
         {}},
        {"restore runs the side effects of the saved value", none, "\x1b[?1000s\x1b[?1000h\x1b[?1000r",
         [](LiveFixture& f) { EXPECT_EQ(f.terminal->flags.mouseEvent(), 0); },
         {MouseShape::default_, MouseShape::text}},
    };
    for (const Case& c : cases) {
        LiveFixture f;
        c.setup(f);
        f.feed(c.input);
        c.check(f);
        EXPECT_EQ(f.shapeNotices(), c.shapes) << c.name;
        // Mode changes must not queue anything on the io mailbox; their side effects show up only
        // in the terminal and the surface.
        EXPECT_TRUE(f.drain().empty()) << c.name;
    }
}

// A resize that runs out of memory is logged and swallowed; the rest of the buffer still acts.
TEST(IoStreamHandlerModes, AFailedResizeIsLoggedAndOutputGoesOn) {
    // A page memory whose allocations can be made to fail on demand.
    FailingPageMemory memory;
    LiveFixture f(20, 12, memory);
    // A grid far larger than the terminal's pages.
    f.io->size = SurfaceSize{8000, 6000, 10, 20, 0, 0, 0, 0};
    LogCapture capture;
    // Armed just before the feed, so the resize caused by ?40h runs out of memory while the
    // fixture's own setup does not.
    memory.arm(0, true);
    f.feed("\x1b[?40h\x1b[6n");
    memory.disarm();
    // The mode bit stays set even though the resize failed; only the resize is lost.
    EXPECT_TRUE(f.terminal->modes.get(mode::allowColumnSwitch));
    // The DSR after the failed resize is still answered, which shows that the error did not stop
    // the rest of the buffer.
    EXPECT_EQ(f.drain(), std::vector<std::string>{"small \x1b[1;1R"});
    std::vector<LogEntry> logged = capture.entries();
    std::erase_if(logged, [](const LogEntry& entry) { return entry.scope != "io_handler"; });
    const std::vector<LogEntry> expected = {
        {LogLevel::Error, "io_handler", "error updating terminal size: error.OutOfMemory"}};
    EXPECT_EQ(logged, expected);
}

// OSC 0/2 and 22 → what the terminal stores and the notices the surface gets.
TEST(IoStreamHandlerTitles, TitlesAndShapesReachTheSurface) {
    // pwd is stored before the feed when not empty; stored is the terminal's title afterwards, and
    // titleSet is the handler's flag.
    struct Case {
        const char* name;
        std::string pwd;
        std::string input;
        std::vector<std::string> notices;
        std::string stored;
        bool titleSet;
    };
    // 255 bytes is the largest title accepted; 256 is refused whole instead of cut.
    const std::string longest(255, 't');
    const std::string tooLong(256, 'u');
    // Eight scheme bytes plus 292 make a 300-byte directory, too long to become a title, so the
    // empty title notice carries nothing.
    const std::string longPwd = "file:///" + std::string(292, 'p');
    const std::vector<Case> cases = {
        {"a title", "", "\x1b]2;hello\x1b\\", {"title hello"}, "hello", true},
        {"OSC 0 names the window too", "", "\x1b]0;both\x07", {"title both"}, "both", true},
        {"255 bytes fit", "", "\x1b]2;" + longest + "\x07", {"title " + longest}, longest, true},
        {"256 bytes are refused whole", "", "\x1b]2;" + tooLong + "\x07", {}, "", false},
        {"an empty title shows the working directory", "/tmp", "\x1b]2;hello\x07\x1b]2;\x07",
         {"title hello", "title /tmp"}, "", false},
        {"a working directory too long to show gives an empty title", longPwd, "\x1b]2;\x07", {"title "}, "", false},
        {"the same shape twice sends one notice", "", "\x1b]22;pointer\x07\x1b]22;pointer\x07",
         {"shape " + std::to_string(MouseShape::pointer)}, "", false},
    };
    // Only pwd set through setPwd is used here; OSC 7 is tested separately with its own host
    // checks.
    for (const Case& c : cases) {
        LiveFixture f;
        if (!c.pwd.empty()) {
            ASSERT_TRUE(f.terminal->setPwd(c.pwd).has_value());
        }
        f.feed(c.input);
        std::vector<std::string> notices;
        while (auto notice = f.notices.pop()) {
            if (const auto* title = std::get_if<surface_message::SetTitle>(&*notice)) {
                // title.data() is read as a C string, so the notice's buffer must be
                // zero-terminated.
                notices.push_back(std::string("title ") + title->title.data());
            } else if (const auto* shape = std::get_if<surface_message::MouseShape>(&*notice)) {
                notices.push_back("shape " + std::to_string(shape->shape));
            }
        }
        EXPECT_EQ(notices, c.notices) << c.name;
        EXPECT_EQ(f.terminal->title.view(), c.stored) << c.name;
        EXPECT_EQ(f.io->stream.handler().titleSet, c.titleSet) << c.name;
    }
}

TEST(IoStreamHandlerTitles, ARefusedTitleWarnsAndKeepsTheFlag) {
    LiveFixture f;
    // First sets a title that is accepted, so the refusal below can be seen to keep it.
    f.feed("\x1b]2;kept\x07");
    LogCapture capture;
    // 300 bytes is over the 255 limit: the old title and the titleSet flag stay, and only a
    // warning is logged.
    f.feed("\x1b]2;" + std::string(300, 'x') + "\x07");
    EXPECT_EQ(f.terminal->title.view(), "kept");
    EXPECT_TRUE(f.io->stream.handler().titleSet);
    std::vector<LogEntry> logged = capture.entries();
    std::erase_if(logged, [](const LogEntry& entry) { return entry.scope != "io_handler"; });
    const std::vector<LogEntry> expected = {
        {LogLevel::Warning, "io_handler", "change title requested larger than our buffer size, ignoring"}};
    EXPECT_EQ(logged, expected);
}

TEST(IoStreamHandlerModes, ModeReportSeesTheKeptBlinkBit) {
    LiveFixture f;
    // Both the configured blink and the bit are off before the feed, so the bit read by DECRQM
    // depends only on what ?12h did with them.
    f.terminal->defaultCursorBlink = false;
    f.terminal->modes.set(mode::cursorBlinking, false);
    f.feed("\x1b[?12h\x1b[?12$p");
    // DECRQM value 2 means reset: after ?12h, the report reads the bit as the mode side effect
    // left it, not the value that was asked for.
    EXPECT_EQ(f.drain(), std::vector<std::string>{"small \x1b[?12;2$y"});
}

// The surface drains its mailbox only after it got the terminal mutex: the reader must wait for room
// without holding it.
TEST(IoStreamHandlerModes, AFullSurfaceMailboxDoesNotHoldTheTerminal) {
    LiveFixture f;
    std::size_t filled = 0;
    while (f.notices.push(surface_message::RingBell{}, PushTimeout::instant()) != 0) ++filled;
    ASSERT_GT(filled, 0u);

    // Mode 1000 wants a pointer-shape notice, which can only go out once the mailbox has room, so
    // the reader thread blocks inside feed.
    std::thread reader([&] { f.feed("\x1b[?1000h"); });
    std::size_t drained = 0;
    std::vector<std::uint32_t> shapes;
    while (shapes.empty()) {
        // The surface takes the terminal mutex before it drains; the drain can only succeed if the
        // blocked reader released that mutex.
        std::lock_guard lock(f.mutex);
        while (auto notice = f.notices.pop()) {
            ++drained;
            if (const auto* shape = std::get_if<surface_message::MouseShape>(&*notice)) shapes.push_back(shape->shape);
        }
    }
    reader.join();
    // Every bell plus exactly one shape: the waiting push sent its notice once and nothing was
    // dropped.
    EXPECT_EQ(drained, filled + 1);
    EXPECT_EQ(shapes, std::vector<std::uint32_t>{MouseShape::default_});
}

// One line per notice: its kind and fields, a text with the form it travels in.
std::string describeNotice(const SurfaceMessage& notice) {
    using namespace surface_message;
    // A SurfaceText is an inline buffer of up to 255 bytes, a borrowed view, or an owned copy; the
    // prefix shows which form the handler picked.
    const auto text = [](const SurfaceText& text) {
        if (const auto* small = std::get_if<InlineText<255>>(&text)) return "small " + std::string(small->text());
        if (const auto* borrowed = std::get_if<std::string_view>(&text)) return "borrowed " + std::string(*borrowed);
        return "owned " + textOf(std::get<OwnedBytes>(text).bytes());
    };
    if (const auto* title = std::get_if<SetTitle>(&notice)) return std::string("title ") + title->title.data();
    if (const auto* color = std::get_if<surface_message::ColorChange>(&notice)) {
        // targetTag tells the kind of colour: in the cases below palette entries show 0, OSC 5
        // special colours 1, and dynamic colours such as OSC 10 to 13 show 2.
        return fmt::format("color {}:{} {:02x}{:02x}{:02x}", color->targetTag, color->targetValue, color->color.r,
                           color->color.g, color->color.b);
    }
    if (const auto* read = std::get_if<ClipboardRead>(&notice)) return fmt::format("read {}", read->location);
    if (const auto* write = std::get_if<ClipboardWrite>(&notice)) {
        return fmt::format("write {} {}", write->location, text(write->data));
    }
    if (const auto* pwd = std::get_if<surface_message::WorkingDirectory>(&notice)) return "pwd " + text(pwd->path);
    if (std::holds_alternative<CommandStarted>(notice)) return "started";
    if (const auto* finished = std::get_if<CommandFinished>(&notice)) {
        return fmt::format("finished {} present={}", finished->exitCode, finished->present ? 1 : 0);
    }
    if (std::holds_alternative<RingBell>(notice)) return "bell";
    if (const auto* shape = std::get_if<surface_message::MouseShape>(&notice)) return fmt::format("shape {}", shape->shape);
    if (const auto* progress = std::get_if<surface_message::ProgressReport>(&notice)) {
        // The three bytes of a progress notice, printed as numbers; for OSC 9;4;1;50 they read 1
        // 50 1.
        return fmt::format("progress {} {} {}", progress->bytes[0], progress->bytes[1], progress->bytes[2]);
    }
    if (const auto* shown = std::get_if<surface_message::DesktopNotification>(&notice)) {
        return fmt::format("notify [{}] [{}]", shown->title.data(), shown->body.data());
    }
    // Unknown kinds print only their kind number, so a notice that was not expected still fails
    // the comparison.
    return "kind " + std::to_string(surfaceMessageKind(notice));
}

std::vector<std::string> takeNotices(LiveFixture& f) {
    std::vector<std::string> out;
    while (auto notice = f.notices.pop()) out.push_back(describeNotice(*notice));
    return out;
}

std::vector<LogEntry> handlerLog(const LogCapture& capture) {
    std::vector<LogEntry> logged = capture.entries();
    std::erase_if(logged, [](const LogEntry& entry) { return entry.scope != "io_handler"; });
    return logged;
}

// These palette entries answer as cd/00/00 in the 8-bit format and as cdcd/0000/0000 in the 16-bit
// format, where each byte is written twice.
constexpr Rgb kRed3{205, 0, 0};
constexpr Rgb kGreen3{0, 205, 0};

// The colours of a configured terminal: palette 1 and 2 as xterm's, white on black, no cursor colour.
void configureColors(LiveFixture& f, config::OscColorReportFormat format) {
    TerminalColors& colors = f.terminal->colors;
    // Setting both the palette and its default makes a reset of entry 1 or 2 come back to the same
    // xterm colour.
    colors.palette[1] = colors.defaultPalette[1] = kRed3;
    colors.palette[2] = colors.defaultPalette[2] = kGreen3;
    colors.foreground.defaultValue = Rgb{255, 255, 255};
    colors.background.defaultValue = Rgb{0, 0, 0};
    // The report format decides whether palette and dynamic colour queries get an answer at all
    // (none answers nothing) and how many hex digits each channel uses.
    f.io->config.osc_color_report_format = format;
}

// Colour commands → the writes the io thread receives and the notices the surface gets.
TEST(IoStreamHandlerColors, RepliesAndNoticesInRequestOrder) {
    using Format = config::OscColorReportFormat;
    struct Case {
        const char* name;
        Format format;
        std::string input;
        std::vector<std::string> queued;
        std::vector<std::string> notices;
    };
    // queued holds the io writes and notices holds the colour-change notices; all replies of one
    // OSC command leave as a single write.
    const std::vector<Case> cases = {
        {"two palette queries in one write", Format::v16_bit, "\x1b]4;1;?;2;?\x07",
         {"owned \x1b]4;1;rgb:cdcd/0000/0000\x07\x1b]4;2;rgb:0000/cdcd/0000\x07"}, {}},
        {"foreground in 8 bits, ended as asked", Format::v8_bit, "\x1b]10;?\x1b\\", {"small \x1b]10;rgb:ff/ff/ff\x1b\\"}, {}},
        {"background", Format::v16_bit, "\x1b]11;?\x07", {"small \x1b]11;rgb:0000/0000/0000\x07"}, {}},
        {"no report format answers nothing", Format::none, "\x1b]4;1;?\x07\x1b]10;?\x07\x1b]13;?\x07\x1b]5;0;?\x07", {}, {}},
        {"a query before a set answers the old colour", Format::v8_bit, "\x1b]4;1;?;1;red\x07",
         {"small \x1b]4;1;rgb:cd/00/00\x07"}, {"color 0:1 ff0000"}},
        {"the cursor without a colour answers the foreground", Format::v8_bit, "\x1b]12;?\x07",
         {"small \x1b]12;rgb:ff/ff/ff\x07"}, {}},
        {"a set cursor colour answers itself", Format::v8_bit, "\x1b]12;#102030\x07\x1b]12;?\x07",
         {"small \x1b]12;rgb:10/20/30\x07"}, {"color 2:12 102030"}},
        {"an overridden foreground", Format::v8_bit, "\x1b]10;#010203\x07\x1b]10;?\x07",
         {"small \x1b]10;rgb:01/02/03\x07"}, {"color 2:10 010203"}},
        {"a dynamic colour not kept is still told", Format::v8_bit, "\x1b]13;red\x07", {}, {"color 2:13 ff0000"}},
        {"a special colour not kept is still told", Format::v8_bit, "\x1b]5;0;red\x07", {}, {"color 1:0 ff0000"}},
        {"resetting an entry never changed tells its default", Format::v8_bit, "\x1b]104;2\x07", {},
         {"color 0:2 00cd00"}},
        {"resetting the foreground tells its default", Format::v8_bit, "\x1b]10;red\x07\x1b]110\x07\x1b]10;?\x07",
         {"small \x1b]10;rgb:ff/ff/ff\x07"}, {"color 2:10 ff0000", "color 2:10 ffffff"}},
        {"resetting a cursor without a configured colour tells nothing", Format::v8_bit, "\x1b]112\x07", {}, {}},
        {"38 bytes travel inline", Format::v8_bit, "\x1b]4;1;?;2;?\x07",
         {"small \x1b]4;1;rgb:cd/00/00\x07\x1b]4;2;rgb:00/cd/00\x07"}, {}},
        {"39 bytes travel as a copy", Format::v8_bit, "\x1b]4;1;?;10;?\x07",
         {"owned \x1b]4;1;rgb:cd/00/00\x07\x1b]4;10;rgb:00/00/00\x07"}, {}},
        // OSC 21: always one owned write, two digits a channel whatever the report format, and no notice.
        {"kitty: palette, set background and missing cursor", Format::v16_bit,
         "\x1b]21;1=?;background=?;cursor=?\x1b\\",
         {"owned \x1b]21;1=rgb:cd/00/00;background=rgb:00/00/00;cursor=\x1b\\"}, {}},
        {"kitty: an unsupported key alone gets the bare reply", Format::v16_bit, "\x1b]21;selection_foreground=?\x07",
         {"owned \x1b]21\x07"}, {}},
        {"kitty: answered without a report format", Format::none, "\x1b]21;2=?\x07",
         {"owned \x1b]21;2=rgb:00/cd/00\x07"}, {}},
        {"kitty: a set before a query answers the new colour", Format::v8_bit, "\x1b]21;5=#010203;5=?\x07",
         {"owned \x1b]21;5=rgb:01/02/03\x07"}, {}},
        {"kitty: sets and resets answer and tell nothing", Format::v8_bit,
         "\x1b]21;foreground=#102030;3=#040506;1=\x07", {}, {}},
    };
    // Each case gets a fresh, configured fixture, so a colour set in one case cannot leak into the
    // next.
    for (const Case& c : cases) {
        LiveFixture f;
        configureColors(f, c.format);
        f.feed(c.input);
        EXPECT_EQ(f.drain(), c.queued) << c.name;
        EXPECT_EQ(takeNotices(f), c.notices) << c.name;
    }
}

TEST(IoStreamHandlerColors, ResettingThePaletteTellsEachChangedEntryInOrder) {
    LiveFixture f;
    configureColors(f, config::OscColorReportFormat::v8_bit);
    // Changes entries 200, 7 and 1 in that order; the reset below tells them in index order 1, 7,
    // 200, whatever order they were changed in.
    f.feed("\x1b]4;200;#000001;7;#000002;1;#000003\x07");
    (void)takeNotices(f);
    // The dirty flag is cleared by hand, so seeing it set again proves that the reset itself
    // marked the palette.
    f.terminal->flags.set(TerminalFlags::kPaletteDirty, false);
    f.feed("\x1b]104\x07");
    // Entry 1 goes back to its configured cd0000; 7 and 200 have no configured default and go back
    // to black.
    EXPECT_EQ(takeNotices(f), (std::vector<std::string>{"color 0:1 cd0000", "color 0:7 000000", "color 0:200 000000"}));
    // The changed set is 4 × 64 bits, one per palette entry, and the reset clears all of it.
    EXPECT_EQ(f.terminal->colors.changed, (std::array<std::uint64_t, 4>{}));
    EXPECT_EQ(f.terminal->colors.palette[1], kRed3);
    EXPECT_TRUE(f.terminal->flags.has(TerminalFlags::kPaletteDirty));
    // Nothing changed any more: a second reset tells nothing.
    f.feed("\x1b]104\x07");
    EXPECT_TRUE(takeNotices(f).empty());
}

TEST(IoStreamHandlerColors, ColoursKeptNowhereAreLoggedByName) {
    LiveFixture f;
    configureColors(f, config::OscColorReportFormat::v8_bit);
    LogCapture capture;
    // Pointer colours, the highlight background and special colours have no storage: each is
    // logged by name at the level listed, and none of them gets a reply.
    f.feed("\x1b]13;red\x07\x1b]14;?\x07\x1b]117\x07\x1b]5;1;?\x07\x1b]104;257\x07");
    const std::vector<LogEntry> expected = {
        {LogLevel::Info, "io_handler", "setting dynamic color pointer_foreground not implemented"},
        {LogLevel::Info, "io_handler", "reporting dynamic color pointer_background not implemented"},
        {LogLevel::Warning, "io_handler", "resetting dynamic color highlight_background not implemented"},
        {LogLevel::Info, "io_handler", "reporting special colors not implemented"},
        {LogLevel::Info, "io_handler", "resetting special colors not implemented"},
    };
    EXPECT_EQ(handlerLog(capture), expected);
    EXPECT_TRUE(f.drain().empty());
}

// OSC 21 changes the terminal's colours, and names each key it does not keep.
TEST(IoStreamHandlerColors, KittyColourProtocolChanges) {
    LiveFixture f;
    configureColors(f, config::OscColorReportFormat::v8_bit);
    // Gives entry 1 and the cursor values of their own, so that the empty values below can be seen
    // to reset them.
    f.feed("\x1b]21;1=#ffffff;cursor=#ffffff\x07");
    LogCapture capture;
    // An empty value resets: entry 1 goes back to its default and stops counting as changed, and
    // the cursor loses its override.
    f.feed("\x1b]21;foreground=#102030;3=#040506;1=;cursor=;cursor_text=#000000\x07");
    EXPECT_EQ(f.terminal->colors.foreground.override, (Rgb{0x10, 0x20, 0x30}));
    EXPECT_EQ(f.terminal->colors.palette[3], (Rgb{4, 5, 6}));
    EXPECT_TRUE(paletteColorChanged(f.terminal->colors, 3));
    EXPECT_EQ(f.terminal->colors.palette[1], kRed3);
    EXPECT_FALSE(paletteColorChanged(f.terminal->colors, 1));
    EXPECT_FALSE(f.terminal->colors.cursor.override.has_value());
    const std::vector<LogEntry> expected = {
        {LogLevel::Warning, "io_handler", "ignoring unsupported kitty color protocol key: cursor_text"}};
    EXPECT_EQ(handlerLog(capture), expected);
}

// OSC 52 and OSC 133 → the notices the surface gets, in order.
TEST(IoStreamHandlerNotices, ClipboardAndPromptMarks) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> notices;
    };
    const std::string small(255, 'Q');
    const std::string large(256, 'R');
    // Selectors map c to 0, s to 1 and p to 2; anything else falls back to the standard clipboard
    // (0).
    const std::vector<Case> cases = {
        {"a read of the standard clipboard", "\x1b]52;c;?\x07", {"read 0"}},
        {"a read of the primary clipboard", "\x1b]52;p;?\x07", {"read 2"}},
        {"a read of the selection", "\x1b]52;s;?\x07", {"read 1"}},
        {"an unexpected selector reads the standard clipboard", "\x1b]52;x;?\x07", {"read 0"}},
        {"a write passes the text still encoded", "\x1b]52;c;aGVsbG8=\x07", {"write 0 small aGVsbG8="}},
        {"255 bytes travel inline", "\x1b]52;p;" + small + "\x07", {"write 2 small " + small}},
        {"256 bytes travel as a copy", "\x1b]52;c;" + large + "\x07", {"write 0 owned " + large}},
        {"an empty write", "\x1b]52;c;\x07", {"write 0 small "}},
        {"command started", "\x1b]133;C\x07", {"started"}},
        {"exit code 0", "\x1b]133;D;0\x07", {"finished 0 present=1"}},
        {"exit code before a ';'", "\x1b]133;D;1;\x07", {"finished 1 present=1"}},
        {"an exit code over 255", "\x1b]133;D;300\x07", {"finished 1 present=1"}},
        {"a negative exit code", "\x1b]133;D;-1\x07", {"finished 1 present=1"}},
        {"an exit code that is no number", "\x1b]133;D;abc\x07", {"finished 0 present=1"}},
        {"no exit code", "\x1b]133;D\x07", {"finished 0 present=1"}},
        {"underscores between digits", "\x1b]133;D;1_0\x07", {"finished 10 present=1"}},
        {"a leading underscore", "\x1b]133;D;_1\x07", {"finished 0 present=1"}},
        {"a plus sign", "\x1b]133;D;+7;aid=1\x07", {"finished 7 present=1"}},
        {"beyond 32 bits", "\x1b]133;D;4294967297\x07", {"finished 0 present=1"}},
        {"other marks tell the surface nothing", "\x1b]133;A\x07\x1b]133;B\x07", {}},
    };
    for (const Case& c : cases) {
        LiveFixture f;
        f.feed(c.input);
        EXPECT_EQ(takeNotices(f), c.notices) << c.name;
        EXPECT_TRUE(f.drain().empty()) << c.name;
    }
}

// The notice goes first, but the terminal still records the mark.
TEST(IoStreamHandlerNotices, PromptMarksReachTheTerminalToo) {
    LiveFixture f;
    // A and B surround the prompt "$ ", and text after B is input, so the cursor's semantic
    // content becomes Input.
    f.feed("\x1b]133;A\x07$ \x1b]133;B\x07ls");
    EXPECT_EQ(f.terminal->cursor().semanticContent, Cell::SemanticContent::Input);
    // C starts the command: the surface hears about it, and the terminal still marks what follows
    // as output.
    f.feed("\x1b]133;C\x07");
    EXPECT_EQ(takeNotices(f), std::vector<std::string>{"started"});
    EXPECT_EQ(f.terminal->cursor().semanticContent, Cell::SemanticContent::Output);
}

// OSC 7 with a machine named "workhorse" → the stored directory, the notices, and the title.
TEST(IoStreamHandlerPwd, WorkingDirectoryReports) {
    struct Case {
        const char* name;
        std::string input;
        std::string stored;
        std::vector<std::string> notices;
        std::string warning;
    };
    const std::string longPath = "/" + std::string(299, 'd');
    // The host reader below fills in "workhorse", so both localhost and that name count as this
    // machine.
    const std::vector<Case> cases = {
        {"a decoded file URL", "\x1b]7;file://localhost/tmp/a%20b\x07", "/tmp/a b",
         {"pwd small /tmp/a b", "title /tmp/a b"}, ""},
        {"the kitty form is literal to the end", "\x1b]7;kitty-shell-cwd://localhost/tmp/a%20b?x#y\x07",
         "/tmp/a%20b?x#y", {"pwd small /tmp/a%20b?x#y", "title /tmp/a%20b?x#y"}, ""},
        {"the machine's own name", "\x1b]7;file://workhorse/srv\x07", "/srv", {"pwd small /srv", "title /srv"}, ""},
        {"an encoded host", "\x1b]7;file://local%68ost/x\x07", "/x", {"pwd small /x", "title /x"}, ""},
        {"user and port are ignored", "\x1b]7;file://me:pw@localhost:22/x\x07", "/x", {"pwd small /x", "title /x"}, ""},
        {"a '%' without two hex digits stays", "\x1b]7;file://localhost/a%2\x07", "/a%2",
         {"pwd small /a%2", "title /a%2"}, ""},
        {"and so does '%zz'", "\x1b]7;file://localhost/a%zz\x07", "/a%zz", {"pwd small /a%zz", "title /a%zz"}, ""},
        {"no host", "\x1b]7;file:///tmp\x07", "", {}, "OSC 7 uri must contain a hostname: error.UriMissingHost"},
        {"no host at all", "\x1b]7;file:/tmp\x07", "", {}, "OSC 7 uri must contain a hostname: error.UriMissingHost"},
        {"an empty host", "\x1b]7;file://:22/tmp\x07", "", {}, "invalid url in OSC 7: error.InvalidFormat"},
        {"host names compare case and all", "\x1b]7;file://LOCALHOST/tmp\x07", "", {},
         "OSC 7 host (LOCALHOST) must be local"},
        {"another machine", "\x1b]7;file://workhorse2/tmp\x07", "", {}, "OSC 7 host (workhorse2) must be local"},
        {"a port beyond 16 bits", "\x1b]7;file://localhost:99999/tmp\x07", "", {},
         "invalid url in OSC 7: error.InvalidPort"},
        {"another scheme", "\x1b]7;ssh://localhost/tmp\x07", "", {},
         "OSC 7 scheme must be file or kitty-shell-cwd, got: ssh"},
        {"no scheme", "\x1b]7;tmp\x07", "", {}, "invalid url in OSC 7: error.InvalidFormat"},
        {"a scheme starting with a digit", "\x1b]7;1file://x/y\x07", "", {},
         "invalid url in OSC 7: error.UnexpectedCharacter"},
        {"a zero byte is refused", "\x1b]7;file://localhost/tmp%00/x\x07", "", {},
         "invalid url in OSC 7: error.InvalidCharacter"},
        {"a long path travels as a copy, and is too long for a title",
         "\x1b]7;file://localhost" + longPath + "\x07", longPath, {"pwd owned " + longPath},
         "change title requested larger than our buffer size, ignoring"},
        {"a path that is not UTF-8 stays out of the title", "\x1b]7;file://localhost/a%ff\x07", "/a\xff",
         {"pwd small /a\xff"}, ""},
        {"and so does one with control bytes", "\x1b]7;file://localhost/a%1b%5b1c%0a\x07", "/a\x1b[1c\n",
         {"pwd small /a\x1b[1c\n"}, ""},
        {"other UTF-8 names the window", "\x1b]7;file://localhost/%c3%a9t%c3%a9\x07", "/\xc3\xa9t\xc3\xa9",
         {"pwd small /\xc3\xa9t\xc3\xa9", "title /\xc3\xa9t\xc3\xa9"}, ""},
    };
    for (const Case& c : cases) {
        LiveFixture f;
        // Copies ten bytes including a trailing zero, so the name read is "workhorse" followed by
        // its terminator.
        f.io->stream.handler().readHostName = [](std::span<char> buffer) -> std::expected<void, Error> {
            std::string_view("workhorse\0", 10).copy(buffer.data(), buffer.size());
            return {};
        };
        LogCapture capture;
        f.feed(c.input);
        EXPECT_EQ(f.terminal->pwd.view(), c.stored) << c.name;
        EXPECT_EQ(takeNotices(f), c.notices) << c.name;
        std::vector<LogEntry> expected;
        if (!c.warning.empty()) expected.push_back({LogLevel::Warning, "io_handler", c.warning});
        EXPECT_EQ(handlerLog(capture), expected) << c.name;
        // A report never marks the title as the application's own.
        EXPECT_FALSE(f.io->stream.handler().titleSet) << c.name;
    }
}

TEST(IoStreamHandlerPwd, TheApplicationsTitleWins) {
    LiveFixture f;
    // Once the application sets "mine", the report for /b changes the directory notice but not the
    // title.
    f.feed("\x1b]7;file://localhost/a\x07\x1b]2;mine\x07\x1b]7;file://localhost/b\x07");
    EXPECT_EQ(takeNotices(f), (std::vector<std::string>{"pwd small /a", "title /a", "title mine", "pwd small /b"}));
    EXPECT_EQ(f.terminal->title.view(), "mine");
    // An empty title gives the window back to the reports.
    f.feed("\x1b]2;\x07\x1b]7;file://localhost/c\x07");
    // The empty title gives the window back to the current directory /b at once, and later reports
    // name it again.
    EXPECT_EQ(takeNotices(f), (std::vector<std::string>{"title /b", "pwd small /c", "title /c"}));
    // An empty report clears the directory, and with it the title.
    f.feed("\x1b]7;\x07");
    EXPECT_EQ(f.terminal->pwd.view(), "");
    // An empty report clears the directory; the title notice goes first, then an empty borrowed
    // pwd notice.
    EXPECT_EQ(takeNotices(f), (std::vector<std::string>{"title ", "pwd borrowed "}));
}

TEST(IoStreamHandlerPwd, AnUnreadableHostNameRefusesTheReport) {
    struct Case {
        Error error;
        const char* warning;
    };
    const Case cases[] = {
        {Error::PermissionDenied, "failed to get hostname for OSC 7 validation: error.PermissionDenied"},
        {Error::Unexpected, "failed to get hostname for OSC 7 validation: error.Unexpected"},
    };
    for (const Case& c : cases) {
        LiveFixture f;
        // The reader fails every time, so any host except localhost is refused with the error in
        // the warning.
        f.io->stream.handler().readHostName = [&c](std::span<char>) -> std::expected<void, Error> {
            return std::unexpected(c.error);
        };
        LogCapture capture;
        // localhost needs no name.
        f.feed("\x1b]7;file://box/tmp\x07\x1b]7;file://localhost/ok\x07");
        EXPECT_EQ(f.terminal->pwd.view(), "/ok");
        const std::vector<LogEntry> expected = {{LogLevel::Warning, "io_handler", c.warning}};
        EXPECT_EQ(handlerLog(capture), expected);
    }
}

// A name that fills the whole buffer has no zero byte after it.
TEST(IoStreamHandlerPwd, AHostNameOfTheWholeBuffer) {
    LiveFixture f;
    const std::string name(72, 'n');
    // Copies as many bytes as fit and never writes a terminating zero, so the handler has to bound
    // the name by the buffer's length.
    f.io->stream.handler().readHostName = [&name](std::span<char> buffer) -> std::expected<void, Error> {
        name.copy(buffer.data(), buffer.size());
        return {};
    };
    f.feed("\x1b]7;file://" + name + "/x\x07");
    EXPECT_EQ(f.terminal->pwd.view(), "/x");
}

// Strings fed straight to the handler, so that only its own wake-ups count.
struct StringFixture : LiveFixture {
    IoStreamHandler& handler() { return io->stream.handler(); }
    // Calls the APC hooks in order (start, slice, end) without going through the stream, so the
    // only wake-ups are the handler's own.
    void apc(std::string_view payload) {
        std::lock_guard lock(mutex);
        handler().apcStart();
        handler().apcPutSlice(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
        handler().apcEnd(true);
    }
};

TEST(IoStreamHandlerStrings, GlyphChangesWakeTheRendererBeforeTheReply) {
    struct Case {
        const char* name;
        std::string payload;
        std::uint64_t wakeups;
        bool replied;
    };
    // Queries answer without touching the registry, so they wake nothing; clear and register
    // change it, and even a failed register does.
    const std::vector<Case> cases = {
        {"support query", "25a1;s", 0, true},
        {"query", "25a1;q;cp=e000", 0, true},
        {"clear", "25a1;c", 1, true},
        {"a failed register still changes the registry", "25a1;r;cp=e000;!!", 1, true},
        {"another APC string leaves no trace", "Xyz", 0, false},
    };
    for (const Case& c : cases) {
        StringFixture f;
        (void)takeNotifications(f.rendererWakeup);
        f.apc(c.payload);
        EXPECT_EQ(takeNotifications(f.rendererWakeup), c.wakeups) << c.name;
        const std::vector<std::string> queued = f.drain();
        EXPECT_EQ(queued.size(), c.replied ? 1u : 0u) << c.name;
        if (c.replied) {
            // A reply starts with the same prefix as the command it answers.
            EXPECT_NE(queued.front().find("\x1b_25a1;"), std::string::npos) << c.name;
        }
        EXPECT_TRUE(takeNotices(f).empty()) << c.name;
    }
}

// Image bombs as a program writes them: each is refused (or cut, for a frame) without the terminal
// inflating or allocating more than the image it declares, or, without a size, than the store keeps.
TEST(IoStreamHandlerStrings, ImageBombsStopAtTheirDeclaredSize) {
    using namespace test_support::graphics;
    struct Case {
        const char* name;
        std::uint64_t storageLimit;
        std::vector<std::string> commands;  // control data, raw payload
        std::vector<std::string> replies;
        std::size_t mostAllocated;  // the largest single allocation allowed
    };
    // Each case declares its pixel size in its control data; the store's limit is the default
    // except where the case lowers it.
    constexpr std::uint64_t kStore = ImageStorage::kDefaultLimit;
    constexpr std::size_t kMiB = 1 << 20;
    // 64 MiB of zeros compresses to a small payload: the size of an inflation bomb as a program
    // would send it.
    const std::string zeros64MiB = zlibOf(std::string(64 * kMiB, '\0'));
    const Case cases[] = {
        {"10 x 10 RGBA declared, 64 MiB inflated", kStore, {apc("a=t,f=32,s=10,v=10,o=z,i=1", zeros64MiB)},
         {reply("i=1", "EINVAL: invalid data")}, kMiB},
        {"100 x 100 RGB declared, one byte more", kStore,
         {apc("a=t,f=24,s=100,v=100,o=z,i=1", zlibOf(std::string(30'001, '\0')))},
         {reply("i=1", "EINVAL: invalid data")}, kMiB},
        {"exactly the declared size is stored", kStore,
         {apc("a=t,f=32,s=1000,v=1000,o=z,i=1", zlibOf(std::string(4'000'000, '\1')))}, {reply("i=1", "OK")},
         4'000'000},
        {"a declared size the store cannot keep is inflated without keeping it", kMiB,
         {apc("a=t,f=32,s=1000,v=1000,o=z,i=1", zlibOf(std::string(4'000'000, '\0')))},
         {reply("i=1", "ENOMEM: out of memory")}, 64 * 1024},
        {"a PNG the store cannot keep is decoded a row at a time", kStore,
         {apc("a=t,f=100,i=1", pngHeaderOnly(10'000, 10'000))}, {reply("i=1", "EINVAL: invalid data")}, 64 * 1024},
        {"a PNG header wider than any image is not decoded", kStore, {apc("a=t,f=100,i=1", pngHeaderOnly(10'001, 9'000))},
         {reply("i=1", "EINVAL: dimensions too large")}, 64 * 1024},
        {"a zlib PNG stops at what the store can keep", kMiB, {apc("a=t,f=100,o=z,i=1", zeros64MiB)},
         {reply("i=1", "EINVAL: decompression failed")}, 2 * kMiB},
        {"an animation frame's extra data is cut, not inflated", kStore,
         {apc("a=t,f=32,s=2,v=2,i=1", k4Rgba), apc("a=f,f=32,s=2,v=2,o=z,i=1", zeros64MiB)},
         {reply("i=1", "OK"), reply("i=1,r=2", "OK")}, kMiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StringFixture f;
        f.terminal->screen().images.totalLimit = c.storageLimit;
        std::string bytes;
        for (const std::string& command : c.commands) bytes += "\x1b_G" + command + "\x1b\\";
        // Counts only the allocations made while feeding; largest then takes the biggest of those.
        wendlow::test_support::start_counting_allocations();
        f.feed(bytes);
        wendlow::test_support::stop_counting_allocations();
        std::vector<std::string> replies;
        // Drops the form prefix, so the check is on reply text only and not on how each reply
        // travels.
        for (const std::string& queued : f.drain()) replies.push_back(queued.substr(queued.find(' ') + 1));
        EXPECT_EQ(replies, c.replies);
        std::size_t largest = 0;
        for (const std::size_t size : wendlow::test_support::large_allocations()) largest = std::max(largest, size);
        EXPECT_LE(largest, c.mostAllocated);
    }
}

// A raw image sent in chunks fills one buffer of its declared size, which becomes the stored
// image: its pixels are never copied to a bigger or a smaller block.
TEST(IoStreamHandlerStrings, AChunkedImageFillsOneBuffer) {
    using namespace test_support::graphics;
    StringFixture f;
    const std::string pixels(4'000'000, '\x33');
    // The first chunk carries the control data and m=1 (more to come); the chunks after it carry
    // only m.
    std::string bytes = "\x1b_G" + apc("a=t,f=32,s=1000,v=1000,i=1,m=1", pixels.substr(0, 3'000)) + "\x1b\\";
    for (std::size_t at = 3'000; at < pixels.size(); at += 3'000) {
        // Chunks start every 3,000 bytes; at 3,999,000 the chunk is 1,000 bytes with m=0, since
        // 3,999,000 + 3,000 ≥ 4,000,000.
        const bool last = at + 3'000 >= pixels.size();
        bytes += "\x1b_G" + apc(last ? "m=0" : "m=1", pixels.substr(at, 3'000)) + "\x1b\\";
    }
    const std::string_view view(bytes);
    wendlow::test_support::start_counting_allocations();
    // Fed in 65,536-byte slices, so chunks are cut at points with no relation to the command
    // boundaries.
    for (std::size_t at = 0; at < view.size(); at += 65'536) f.feed(view.substr(at, 65'536));
    wendlow::test_support::stop_counting_allocations();
    EXPECT_EQ(f.drain(), std::vector<std::string>{"small \x1b_Gi=1;OK\x1b\\"});
    // The only large allocation is the declared 4,000,000 bytes, and it becomes the stored image's
    // data unchanged.
    EXPECT_EQ(wendlow::test_support::large_allocations(), std::vector<std::size_t>{4'000'000});
    EXPECT_EQ(f.terminal->screen().images.images.at(1).data.capacity(), 4'000'000u);
}

TEST(IoStreamHandlerStrings, GraphicsRepliesUnderThreeBytesAreNotSent) {
    struct Case {
        const char* name;
        GraphicsResponse response;
        std::vector<std::string> queued;
    };
    const std::string longError = "EINVAL: the placement names a parent that does not exist";
    // A default response encodes to less than 3 bytes and is not sent; a long error is sent as an
    // owned copy.
    const std::vector<Case> cases = {
        {"no image named", GraphicsResponse{}, {}},
        {"an image id", GraphicsResponse{"OK", 7}, {"small \x1b_Gi=7;OK\x1b\\"}},
        {"a long error", GraphicsResponse{longError, 7}, {"owned \x1b_Gi=7;" + longError + "\x1b\\"}},
    };
    for (const Case& c : cases) {
        StringFixture f;
        {
            std::lock_guard lock(f.mutex);
            f.handler().queueGraphicsReply(c.response);
        }
        EXPECT_EQ(f.drain(), c.queued) << c.name;
    }
}

// DECRQSS and XTGETTCAP answered on the live surface, however the string is cut into buffers.
TEST(IoStreamHandlerStrings, ADcsStringSplitAcrossBuffersIsAnsweredOnce) {
    // A DECRQSS for SGR followed by an XTGETTCAP of two names: three writes, one of them the SGR
    // setting report and one for each name.
    const std::string requests = "\x1bP$qm\x1b\\\x1bP+q636F6C73;6B6273\x1b\\";
    LiveFixture whole;
    whole.feed(requests);
    const std::vector<std::string> expected = whole.drain();
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_EQ(expected[0], "small \x1bP1$r0m\x1b\\");
    EXPECT_EQ(expected[1], "borrowed \x1bP1+r636F6C73=3830\x1b\\");
    for (std::size_t cut = 1; cut < requests.size(); ++cut) {
        LiveFixture split;
        split.feed(requests.substr(0, cut));
        split.feed(requests.substr(cut));
        EXPECT_EQ(split.drain(), expected) << cut;
    }
}

// A notice that owns a copy is refused whole by a full mailbox: the copy is made again for the waiting push,
// and the surface gets the text complete.
TEST(IoStreamHandlerNotices, OwnedNoticesSurviveAFullMailbox) {
    LiveFixture f;
    std::size_t filled = 0;
    while (f.notices.push(surface_message::RingBell{}, PushTimeout::instant()) != 0) ++filled;
    const std::string data(300, 'Z');
    const std::string path = "/" + std::string(280, 'p');
    // A 300-byte clipboard write and a 281-byte path: both are over the 255-byte inline limit, so
    // each notice owns a copy.
    std::thread reader([&] { f.feed("\x1b]52;c;" + data + "\x07\x1b]7;file://localhost" + path + "\x07"); });
    std::vector<std::string> received;
    // Drains under the mutex until both notices have arrived after the bells.
    while (received.size() < filled + 2) {
        std::lock_guard lock(f.mutex);
        while (auto notice = f.notices.pop()) received.push_back(describeNotice(*notice));
    }
    reader.join();
    const std::vector<std::string> expected = {"write 0 owned " + data, "pwd owned " + path};
    // Skips the bells and compares the two owned notices: a full mailbox frees a refused copy, so
    // the handler must build it again to send the full text.
    EXPECT_EQ(std::vector<std::string>(received.begin() + static_cast<std::ptrdiff_t>(filled), received.end()),
              expected);
}

// A real vim in a pseudo-terminal asks for the background colour; the live handler's answer reaches it.
TEST(IoStreamHandlerPeers, VimHearsTheBackgroundColour) {
    using namespace std::chrono_literals;
    // Skips rather than fails on machines without vim.
    if (::access("/usr/bin/vim", X_OK) != 0) GTEST_SKIP() << "vim is not installed";
    wendlow::test_support::TempDir temp;
    const std::string answer = (temp.path() / "answer").string();
    LiveFixture f(80, 24);
    // With no writer, replies reach the child through ptyWrite, set below.
    f.io->writer = nullptr;
    configureColors(f, config::OscColorReportFormat::v16_bit);
    // Chosen so the 16-bit reply is easy to recognise: each byte is written twice, giving
    // 1212/3434/5656.
    f.terminal->colors.background.defaultValue = Rgb{0x12, 0x34, 0x56};
    wendlow::test_support::PtyChild vim({"/usr/bin/vim", "-N", "-u", "NONE", "-i", "NONE", "-n"},
                                   {{"TERM", "xterm-256color"}, {"HOME", temp.path().string()}}, 24, 80);
    f.io->ptyWrite = [&vim](std::string_view bytes) { vim.write(bytes); };
    // Output goes through the terminal as it arrives, so that vim's queries are answered while it waits.
    std::size_t fed = 0;
    // Waits up to 100 ms for `until` in vim's output and feeds what came; true when it came.
    const auto pump_once = [&](std::string_view until) {
        const bool found = vim.wait_for(until, 100ms, fed);
        const std::string fresh = vim.output().substr(fed);
        fed += fresh.size();
        f.feed(fresh);
        return found;
    };
    const auto pump = [&](std::string_view until) {
        // Up to 300 rounds of 100 ms each, about 30 seconds, before giving up.
        for (int round = 0; round < 300; ++round) {
            if (pump_once(until)) return true;
        }
        return false;
    };
    // Waits until vim sends the background query; the fed bytes make the handler write the answer
    // to vim.
    ASSERT_TRUE(pump("\x1b]11;?")) << vim.output();
    // The answer was written before this command, so vim has read it by the time the command runs.
    vim.write("\x1b:call writefile([v:termrbgresp], '" + answer + "')\r");
    // Wait for the file itself: vim may echo the typed command in pieces, with cursor moves between them.
    const auto written = [&answer] {
        std::error_code error;
        const auto size = std::filesystem::file_size(answer, error);
        return !error && size > 0;
    };
    // Keeps feeding while waiting, so vim's further queries are still answered and it never
    // stalls.
    for (int round = 0; round < 300 && !written(); ++round) (void)pump_once("\x1b[?1049l");
    ASSERT_TRUE(written()) << vim.output();
    vim.write(":qa!\r");
    (void)pump("\x1b[?1049l");
    std::ifstream in(answer);
    std::string line;
    std::getline(in, line);
    // The line vim wrote is the exact reply, including its BEL terminator.
    EXPECT_EQ(line, "\x1b]11;rgb:1212/3434/5656\x07");
}


// Control-mode text inside its DCS string: each line ends CR LF, as tmux writes it to a terminal.
std::string controlLines(std::initializer_list<std::string_view> lines) {
    // Adds CR LF after each line, including the last one.
    std::string out;
    for (const std::string_view line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

std::vector<std::string> ioHandlerLines(const LogCapture& capture) {
    std::vector<std::string> lines;
    for (const LogEntry& entry : capture.entries())
        if (entry.scope == "io_handler" || entry.scope == "terminal_tmux_viewer") lines.push_back(entry.message);
    return lines;
}

TEST(IoStreamHandlerDcs, RequestsAndTheirWrites) {
    // Each XTGETTCAP answer for a known name is a borrowed constant; unknown names, odd-length hex
    // and over-long names get no write at all.
    const std::string tn = "borrowed \x1bP1+r544E=787465726D2D7665737361\x1b\\";
    const std::string co = "borrowed \x1bP1+r436F=323536\x1b\\";
    const std::string rgb = "borrowed \x1bP1+r524742=38\x1b\\";
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> queued;
    };
    const Case cases[] = {
        {"the terminal's name", "\x1bP+q544E\x1b\\", {tn}},
        {"lower-case hex", "\x1bP+q544e\x1b\\", {tn}},
        {"two known names and an unknown one, in order", "\x1bP+q436F;524742;756E6B6E6F776E\x1b\\", {co, rgb}},
        {"an empty part", "\x1bP+q436F;;524742\x1b\\", {co, rgb}},
        {"an odd length", "\x1bP+q436;4\x1b\\", {}},
        {"too long a name", "\x1bP+q" + std::string(16, 'A') + "\x1b\\", {}},
        {"an unknown setting", "\x1bP$qx\x1b\\", {"small \x1bP0$r\x1b\\"}},
        {"the scroll region", "\x1bP$qr\x1b\\", {"small \x1bP1$r1;12r\x1b\\"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveFixture fixture;
        fixture.feed(c.input);
        EXPECT_EQ(fixture.drain(), c.queued);
        // The io thread was told once if anything was queued.
        EXPECT_FALSE(fixture.io->messageQueued);
    }
}

TEST(IoStreamHandlerDcs, AControlModeSessionWritesItsCommands) {
    LiveFixture fixture;
    LogCapture capture;
    // DCS 1000p enters control mode; the empty first block and the session change move the viewer
    // to running and make it send its first command.
    fixture.feed("\x1bP1000p" + controlLines({"%begin 1 1 0", "%end 1 1 0", "%session-changed $1 main"}));
    IoStreamHandler& handler = fixture.io->stream.handler();
    ASSERT_NE(handler.viewer, nullptr);
    EXPECT_EQ(handler.viewer->state(), tmux::Viewer::State::running);
    // 32 bytes travel inside the message.
    EXPECT_EQ(fixture.drain(), std::vector<std::string>{"small display-message -p '#{version}'\n"});
    // The version answer makes the viewer ask for the windows; that command is longer than 38
    // bytes and goes as an owned copy.
    fixture.feed(controlLines({"%begin 2 2 1", "3.3a", "%end 2 2 1"}));
    EXPECT_EQ(fixture.drain(),
              std::vector<std::string>{
                  "owned list-windows -F '#{session_id} #{window_id} #{window_width} #{window_height} #{window_layout}'\n"});
    // Pane output is logged by its size only.
    capture.clear();
    // A pane the viewer has not seen yet: the log shows the data only as "6 bytes" and never its
    // text.
    fixture.feed(controlLines({"%output %1 secret"}));
    EXPECT_EQ(ioHandlerLines(capture),
              (std::vector<std::string>{
                  "tmux control mode event cmd=terminal.tmux.control.Notification{ .output = .{ .pane_id = 1, .data = 6 bytes } }",
                  "received output for untracked pane id=1"}));
    // The end of the string releases the viewer; the screen shows nothing of the protocol.
    fixture.feed("\x1b\\");
    EXPECT_EQ(handler.viewer, nullptr);
    EXPECT_EQ(fixture.terminal->screen().cursor.x, 0);
    EXPECT_EQ(fixture.terminal->screen().cursor.y, 0);
}

TEST(IoStreamHandlerDcs, ViewerLifetimes) {
    const auto enter = [](IoStreamHandler& handler) {
        // Calls handleDcsCommand directly with Enter, as the stream would at a string's start.
        DcsRequest request = tmux::Notification{tmux::Notification::Enter{}};
        return handler.handleDcsCommand(request);
    };
    const auto exit = [](IoStreamHandler& handler) {
        DcsRequest request = tmux::Notification{tmux::Notification::Exit{}};
        return handler.handleDcsCommand(request);
    };
    {
        // An enter while a viewer with pane terminals exists (its string was abandoned at the
        // size limit): the old viewer is released, not leaked.
        LiveFixture fixture;
        // A full startup that ends with one window listing one pane, so the viewer owns a pane
        // terminal before the second Enter.
        fixture.feed("\x1bP1000p" + controlLines({"%begin 1 1 0", "%end 1 1 0", "%session-changed $1 main",
                                                  "%begin 2 2 1", "3.3a", "%end 2 2 1", "%begin 3 3 1",
                                                  "$1 @1 20 4 e95e,20x4,0,0,1", "%end 3 3 1"}));
        IoStreamHandler& handler = fixture.io->stream.handler();
        ASSERT_NE(handler.viewer, nullptr);
        ASSERT_EQ(handler.viewer->panes().size(), 1u);
        // A second Enter replaces the viewer with a fresh one awaiting its first block, without
        // the old pane.
        ASSERT_TRUE(enter(handler));
        ASSERT_NE(handler.viewer, nullptr);
        EXPECT_EQ(handler.viewer->state(), tmux::Viewer::State::awaiting_block);
        EXPECT_EQ(handler.viewer->panes().size(), 0u);
        // The teardown releases a viewer still present.
    }
    {
        // exit twice: an early one from a line without '%', then the string's end.
        LiveFixture fixture;
        LogCapture capture;
        // A line without '%' ends control mode at once, before the string's terminator.
        fixture.feed("\x1bP1000pnot a notification\r\n");
        IoStreamHandler& handler = fixture.io->stream.handler();
        EXPECT_EQ(handler.viewer, nullptr);
        fixture.feed("\x1b\\");
        EXPECT_EQ(handler.viewer, nullptr);
        // Exit with no viewer is accepted and queues nothing.
        ASSERT_TRUE(exit(handler));
        EXPECT_EQ(fixture.drain(), std::vector<std::string>{});
    }
    {
        // A defunct viewer: every later notification is logged twice, by the handler and by the viewer.
        LiveFixture fixture;
        LogCapture capture;
        // A version answer the viewer cannot use makes it defunct; it stays in place and ignores
        // everything after that.
        fixture.feed("\x1bP1000p" + controlLines({"%begin 1 1 0", "%end 1 1 0", "%session-changed $1 main",
                                                  "%begin 2 2 1", "3.3a next", "%end 2 2 1"}));
        IoStreamHandler& handler = fixture.io->stream.handler();
        ASSERT_NE(handler.viewer, nullptr);
        EXPECT_EQ(handler.viewer->state(), tmux::Viewer::State::defunct);
        capture.clear();
        fixture.feed(controlLines({"%sessions-changed"}));
        EXPECT_EQ(ioHandlerLines(capture),
                  (std::vector<std::string>{
                      "tmux control mode event cmd=terminal.tmux.control.Notification{ .sessions_changed = void }",
                      "received notification in defunct state, ignoring"}));
    }
    {
        // Without a viewer, block text prints as its size.
        LiveFixture fixture;
        LogCapture capture;
        IoStreamHandler& handler = fixture.io->stream.handler();
        // The block text "captured\r\nscreen" is 8 + 2 + 6 = 16 bytes, and the log shows only that
        // size.
        DcsRequest request = tmux::Notification{tmux::Notification::BlockEnd{"captured\r\nscreen"}};
        ASSERT_TRUE(handler.handleDcsCommand(request));
        EXPECT_EQ(ioHandlerLines(capture),
                  (std::vector<std::string>{
                      "tmux control mode event cmd=terminal.tmux.control.Notification{ .block_end = 16 bytes }",
                      "received tmux control mode command without viewer: "
                      "terminal.tmux.control.Notification{ .block_end = 16 bytes }"}));
    }
}


// tmux -CC on a pseudo-terminal, read into a live terminal under its lock, the terminal's writes
// drained by a thread into the master, as the io thread does. The server runs on a socket in a
// private directory and is killed at the end; other clients on it change the session.
class LiveTmux {
  public:
    // socket_ is built from directory_, which is declared first and so constructed before it;
    // fixture_ is 80 by 24 to match the sessions started.
    LiveTmux() : socket_(directory_.file("socket")), fixture_(80, 24) {
        // 800 / 10 by 480 / 20 gives an 80 by 24 grid, the same size as the sessions.
        fixture_.io->size = SurfaceSize{800, 480, 10, 20, 0, 0, 0, 0};
    }

    // Starts the control-mode client with `args` after its server options.
    void attach(const std::vector<std::string>& args) {
        // Every client uses the same private socket and an empty configuration, so no user
        // settings affect the server.
        std::vector<std::string> argv{"tmux", "-u", "-S", socket_, "-f", "/dev/null", "-CC"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> pointers;
        for (std::string& arg : argv) pointers.push_back(arg.data());
        pointers.push_back(nullptr);
        child_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        // Child side: sets the pane environment, drops TMUX so tmux does not see itself as nested,
        // and execs; 127 is the exit status if exec fails.
        if (child_ == 0) {
            for (const auto& [name, value] : environment()) ::setenv(name.c_str(), value.c_str(), 1);
            ::unsetenv("TMUX");
            ::execvp("tmux", pointers.data());
            ::_exit(127);
        }
        // The drainer sends the terminal's replies to tmux as they are queued, so tmux's queries
        // are answered without waiting for pump.
        drainer_ = std::thread([this] { drain(); });
    }

    ~LiveTmux() {
        (void)tmux({"kill-server"});
        stop_ = true;
        if (drainer_.joinable()) drainer_.join();
        if (master_ >= 0) ::close(master_);
        if (child_ > 0) ::waitpid(child_, nullptr, 0);
    }

    // Another client's command on the same server (the first one starts the server).
    wendlow::test_support::ChildResult tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/tmux", "-u", "-S", socket_, "-f", "/dev/null"});
        auto set = environment();
        // An empty TMUX makes the extra client run as a separate command, not as one nested in the
        // session.
        set["TMUX"] = "";
        return wendlow::test_support::run_child(args, set);
    }

    // Feeds what tmux has written, waiting up to `timeout` for the first bytes: the number of bytes
    // read, or -1 once the pseudo-terminal has closed.
    long pump(std::chrono::milliseconds timeout) {
        char buffer[65536];
        long total = 0;
        // Only the first poll waits for timeout; after that wait is 0, so the loop reads what is
        // already there and returns once tmux is quiet.
        for (int wait = static_cast<int>(timeout.count());; wait = 0) {
            pollfd ready{master_, POLLIN, 0};
            if (::poll(&ready, 1, wait) <= 0) return total;
            const ssize_t length = ::read(master_, buffer, sizeof buffer);
            // A read of zero or an error means tmux closed; -1 is returned only if nothing was
            // read in this call, so bytes already fed are still counted.
            if (length <= 0) return total > 0 ? total : -1;
            fixture_.feed(std::string_view(buffer, static_cast<std::size_t>(length)));
            read.append(buffer, static_cast<std::size_t>(length));
            total += length;
        }
    }

    // Feeds what tmux writes until `done` holds (asked under the terminal's lock) or the deadline
    // passes; what `done` says last.
    bool feedUntil(const std::function<bool()>& done) {
        // Gives up after 20 seconds, or sooner once the pseudo-terminal closes; either way done is
        // checked one last time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            {
                std::lock_guard lock(fixture_.mutex);
                // done runs under the terminal mutex, so it can look at the handler's viewer.
                if (done()) return true;
            }
            if (std::chrono::steady_clock::now() > deadline || pump(std::chrono::milliseconds(50)) < 0) break;
        }
        std::lock_guard lock(fixture_.mutex);
        return done();
    }

    // Feeds what tmux writes until nothing came for a while and nothing is in flight. False when the
    // pseudo-terminal closed.
    bool settle() {
        using namespace std::chrono;
        // Quiet means no output for more than 300 ms and an empty viewer command queue; after 10
        // seconds it returns true anyway and lets the comparison decide.
        const auto deadline = steady_clock::now() + seconds(10);
        auto lastOutput = steady_clock::now();
        while (steady_clock::now() < deadline) {
            const long got = pump(milliseconds(20));
            if (got < 0) return false;
            if (got > 0) {
                lastOutput = steady_clock::now();
                continue;
            }
            std::lock_guard lock(fixture_.mutex);
            tmux::Viewer* viewer = handler().viewer.get();
            // With no viewer the session is never idle, so settle waits until its deadline.
            const bool idle = viewer && viewer->commandQueue().empty();
            if (idle && steady_clock::now() - lastOutput > milliseconds(300)) return true;
        }
        return true;
    }

    IoStreamHandler& handler() { return fixture_.io->stream.handler(); }
    LiveFixture& fixture() { return fixture_; }
    const wendlow::test_support::TempDir& directory() const { return directory_; }
    std::string written() {
        std::lock_guard lock(writtenMutex_);
        return written_;
    }
    // Everything tmux wrote so far.
    std::string read;
    std::mutex& mutex() { return fixture_.mutex; }

  private:
    // What the panes' shells run with.
    static std::map<std::string, std::string> environment() {
        return {{"SHELL", "/bin/sh"}, {"PS1", "$ "}, {"ENV", "/dev/null"}, {"LANG", "C.UTF-8"}, {"TERM", "xterm-256color"}};
    }

    void drain() {
        // Polls every millisecond until the destructor sets stop_; bytes left over are dropped.
        while (!stop_) {
            while (auto message = fixture_.mailbox->queue().pop()) {
                std::span<const std::byte> bytes;
                if (const auto* small = std::get_if<io_message::WriteSmall>(&*message)) bytes = small->bytes();
                if (const auto* stable = std::get_if<io_message::WriteStable>(&*message)) bytes = stable->data;
                if (const auto* owned = std::get_if<io_message::WriteAlloc>(&*message)) bytes = owned->data.bytes();
                // Messages that are not writes carry no bytes and are skipped.
                if (bytes.empty()) continue;
                (void)!::write(master_, bytes.data(), bytes.size());
                std::lock_guard lock(writtenMutex_);
                written_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Declared before socket_ and fixture_, because both are built from it in the constructor.
    wendlow::test_support::TempDir directory_;
    std::string socket_;
    LiveFixture fixture_;
    int master_ = -1;
    pid_t child_ = -1;
    // Atomic because the destructor sets it while the drainer thread reads it.
    std::atomic<bool> stop_ = false;
    std::mutex writtenMutex_;
    std::string written_;
    // Declared last, so it is destroyed first; the destructor has already joined it by then.
    std::thread drainer_;
};

// Splits on '\n' with no empty entry after a final newline: "a\nb\n" gives {"a", "b"}, while
// "a\n\nb" keeps the empty middle line.
std::vector<std::string> outputLines(const std::string& out) {
    std::vector<std::string> lines;
    std::string_view rest = out;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        lines.emplace_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    return lines;
}

std::vector<std::string> withoutTrailingBlankRows(std::vector<std::string> rows) {
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

// The session as the viewer mirrors it and as tmux shows it, in one text each: windows, panes,
// and each pane that kept its first size by its text and cursor. Panes seen at another size than
// their terminal's are remembered in `resized`.
struct MirrorViews {
    std::string viewer;
    std::string tmux;
};

// tmux is asked first, without the terminal mutex, because it may need answers from the viewer;
// the mutex is held only while reading the viewer.
MirrorViews mirrorViews(LiveTmux& live, std::set<std::string>& resized) {
    const std::string tmuxWindows = live.tmux({"list-windows", "-F", "#{window_id} #{window_layout}"}).out;
    const std::vector<std::string> tmuxPanes =
        outputLines(live.tmux({"list-panes", "-a", "-F", "%#{pane_id} #{pane_width}x#{pane_height}"}).out);
    std::map<std::string, std::string> tmuxContent;
    for (const std::string& line : tmuxPanes) {
        // Each line has one leading character and then the pane id; the leading character is
        // dropped, leaving an id such as %3.
        const std::string id = line.substr(1, line.find(' ') - 1);
        tmuxContent[id] = fmt::format(
            "{}\n{}", fmt::join(withoutTrailingBlankRows(outputLines(live.tmux({"capture-pane", "-p", "-t", id}).out)), "\n"),
            live.tmux({"display-message", "-p", "-t", id, "#{cursor_x},#{cursor_y}"}).out);
    }
    MirrorViews views;
    std::lock_guard lock(live.mutex());
    tmux::Viewer* viewer = live.handler().viewer.get();
    // With no viewer the two texts differ, so expectMirror keeps retrying until it fails.
    if (!viewer) return {"no viewer", ""};
    views.viewer = fmt::format("state {}\n", static_cast<int>(viewer->state()));
    // The tmux side always claims running, so a viewer in any other state gives a mismatch.
    views.tmux = fmt::format("state {}\n", static_cast<int>(tmux::Viewer::State::running));
    for (const tmux::Viewer::Window& window : viewer->windows())
        views.viewer += fmt::format("@{} {}\n", window.id, tmux::test_support::withChecksum(tmux::test_support::bodyOf(window.layout)));
    views.tmux += tmuxWindows;
    std::set<std::string> ids;
    for (const tmux::PaneMap::Entry& entry : viewer->panes().entries()) ids.insert(fmt::format("%{}", entry.id));
    views.viewer += fmt::format("panes {}\n", fmt::join(ids, " "));
    ids.clear();
    for (const auto& [id, content] : tmuxContent) ids.insert(id);
    views.tmux += fmt::format("panes {}\n", fmt::join(ids, " "));
    for (const std::string& line : tmuxPanes) {
        const std::string id = line.substr(1, line.find(' ') - 1);
        // Drops the '%' of the id to look the pane up by number; panes tmux has but the viewer
        // does not are skipped here, but show in the panes line.
        const tmux::PaneMap::Entry* entry = viewer->panes().find(std::stoull(id.substr(1)));
        if (!entry) continue;
        TerminalState& pane = *entry->terminal;
        // A pane whose size differs from its terminal is remembered for good and its text is no
        // longer compared.
        if (line.substr(line.find(' ') + 1) != fmt::format("{}x{}", pane.cols, pane.rows)) resized.insert(id);
        if (resized.contains(id)) continue;
        views.viewer += fmt::format("{}:\n{}\n{},{}\n", id,
                                    fmt::join(withoutTrailingBlankRows(tmux::test_support::activeRows(pane.screen())), "\n"),
                                    pane.screen().cursor.x, pane.screen().cursor.y);
        views.tmux += fmt::format("{}:\n{}", id, tmuxContent[id]);
    }
    return views;
}

// Once quiet, the viewer must mirror tmux. A shell may print its prompt after a quiet spell (on a
// loaded machine), so a difference is looked at again after the next quiet spell.
void expectMirror(LiveTmux& live, std::set<std::string>& resized) {
    MirrorViews views;
    // Up to five quiet spells, because a shell may print its prompt after one of them; only the
    // last difference is reported.
    for (int attempt = 0; attempt < 5; ++attempt) {
        ASSERT_TRUE(live.settle());
        views = mirrorViews(live, resized);
        if (views.viewer == views.tmux) return;
    }
    EXPECT_EQ(views.viewer, views.tmux);
}

// Every pane's id, size, cursor and rows (trailing blank ones dropped), in the viewer's order.
std::string paneDump(tmux::Viewer& viewer) {
    std::string out;
    for (const tmux::PaneMap::Entry& entry : viewer.panes().entries()) {
        Screen& screen = entry.terminal->screen();
        out += fmt::format("%{} {}x{} cursor {},{}\n", entry.id, entry.terminal->cols, entry.terminal->rows,
                           screen.cursor.x, screen.cursor.y);
        for (const std::string& row : withoutTrailingBlankRows(tmux::test_support::activeRows(screen))) out += "|" + row + "\n";
    }
    return out;
}

// A recorded live session (tmux writes, then the terminal's commands, then the panes) replays to
// the same commands in the same order and the same panes, however the bytes are cut.
TEST(IoStreamHandlerDcs, ARecordedTmuxSessionReplays) {
    const auto file = [](std::string_view name) {
        // The recordings live in a directory fixed at build time.
        std::ifstream in(std::string(TMUX_RECORDINGS_DIR) + "/" + std::string(name), std::ios::binary);
        EXPECT_TRUE(in) << name;
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string session = file("live_session.bin");
    const std::string commands = file("live_session.commands");
    const std::string panes = file("live_session.panes");
    // 1 MiB feeds the whole session at once; 4096 and 61 cut it inside messages and escape
    // sequences.
    for (const std::size_t cut : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{61}}) {
        SCOPED_TRACE(cut);
        LiveFixture fixture(80, 24);
        std::string written;
        for (std::size_t at = 0; at < session.size(); at += cut) {
            fixture.feed(std::string_view(session).substr(at, cut));
            // Collects inline and owned writes only, matching the commands the viewer sends during
            // this session.
            while (auto message = fixture.mailbox->queue().pop()) {
                std::span<const std::byte> bytes;
                if (const auto* small = std::get_if<io_message::WriteSmall>(&*message)) bytes = small->bytes();
                if (const auto* owned = std::get_if<io_message::WriteAlloc>(&*message)) bytes = owned->data.bytes();
                written += textOf(bytes);
            }
        }
        EXPECT_EQ(written, commands);
        tmux::Viewer* viewer = fixture.io->stream.handler().viewer.get();
        ASSERT_NE(viewer, nullptr);
        // The pane contents the viewer builds must match the recording's rows, whatever the cut.
        EXPECT_EQ(paneDump(*viewer), panes);
    }
}

TEST(IoStreamHandlerPeers, ALiveTmuxSessionIsMirrored) {
    LiveTmux live;
    live.attach({"new-session", "-x", "80", "-y", "24", "/bin/sh"});
    std::set<std::string> resized;
    {
        SCOPED_TRACE("start");
        expectMirror(live, resized);
    }
    // Each step is one command from another client; after each, the mirror must settle to what
    // tmux shows.
    const std::vector<std::pair<const char*, std::vector<std::string>>> steps = {
        {"split", {"split-window", "-h", "-t", "%0"}},
        {"colours, UTF-8 and wide characters",
         {"send-keys", "-t", "%1", R"(printf "\033[31mred\033[0m caf\303\251 \344\270\255\346\226\207 end\n")", "Enter"}},
        {"a new window", {"new-window"}},
        {"a split in it", {"split-window", "-v"}},
        {"output in the new pane", {"send-keys", "-t", "%3", "seq 1 30", "Enter"}},
        {"tiled", {"select-layout", "-t", "%0", "tiled"}},
        {"a resized window", {"resize-window", "-t", "%2", "-x", "100", "-y", "30"}},
        {"a killed pane", {"kill-pane", "-t", "%1"}},
    };
    // A failing command stops the test, since later steps depend on the panes it creates.
    for (const auto& [name, command] : steps) {
        SCOPED_TRACE(name);
        const auto result = live.tmux(command);
        ASSERT_EQ(result.status, 0) << result.err;
        expectMirror(live, resized);
    }
    // WENDLOW_RECORD_TMUX=DIR records the session for the replay test: what tmux wrote, what the
    // terminal wrote back, and the panes' rows at the end.
    if (const char* directory = std::getenv("WENDLOW_RECORD_TMUX")) {
        std::lock_guard lock(live.mutex());
        std::ofstream(std::string(directory) + "/live_session.bin", std::ios::binary) << live.read;
        std::ofstream(std::string(directory) + "/live_session.commands", std::ios::binary) << live.written();
        std::ofstream(std::string(directory) + "/live_session.panes", std::ios::binary)
            << paneDump(*live.handler().viewer);
    }
    // The server goes: %exit and the string's end release the viewer, and no protocol text
    // reaches the live screen.
    ASSERT_EQ(live.tmux({"kill-server"}).status, 0);
    EXPECT_TRUE(live.feedUntil([&] { return live.handler().viewer == nullptr; }));
    std::lock_guard lock(live.mutex());
    EXPECT_EQ(withoutTrailingBlankRows(tmux::test_support::activeRows(live.fixture().terminal->screen())),
              std::vector<std::string>{});
}

// Every pane as tmux prints it and as the viewer mirrors it, one row per property: size, the
// shown screen's text, the other screen's text, cursor (and, on the alternate screen, the saved
// primary cursor), modes, scroll region and scrollback. Rows of text are joined by "|". (tmux
// 3.3a has no format for bracketed paste.)
struct PaneTables {
    std::string viewer;
    std::string tmux;
};

// Drops trailing blank rows before joining, so a screen that has simply not scrolled there yet
// still compares equal.
std::string joinedRows(std::vector<std::string> rows) { return fmt::format("{}", fmt::join(withoutTrailingBlankRows(std::move(rows)), "|")); }

PaneTables paneTables(LiveTmux& live) {
    PaneTables tables;
    const std::vector<std::string> ids = outputLines(live.tmux({"list-panes", "-a", "-F", "#{pane_id}"}).out);
    for (const std::string& id : ids) {
        const auto capture = [&](std::vector<std::string> options) {
            options.insert(options.begin(), "capture-pane");
            options.insert(options.end(), {"-t", id});
            return joinedRows(outputLines(live.tmux(options).out));
        };
        // One display-message gives seven lines: size, cursor, alternate flag, saved cursor,
        // modes, scroll region and history size.
        const std::vector<std::string> state = outputLines(live.tmux(
            {"display-message", "-p", "-t", id,
             "#{pane_width}x#{pane_height}\n#{cursor_x},#{cursor_y}\n#{alternate_on}\n"
             "#{alternate_saved_x},#{alternate_saved_y}\n#{keypad_cursor_flag} #{origin_flag} #{insert_flag} "
             "#{wrap_flag} #{keypad_flag} #{cursor_flag} #{mouse_all_flag}#{mouse_button_flag}"
             "#{mouse_standard_flag}#{mouse_sgr_flag}\n#{scroll_region_upper},#{scroll_region_lower}\n#{history_size}"}).out);
        // A pane that vanished between list-panes and this query prints fewer lines and is shown
        // as gone.
        if (state.size() != 7) {
            tables.tmux += fmt::format("{} gone\n", id);
            continue;
        }
        // tmux prints alternate_on as "1" when the pane shows its alternate screen.
        const bool alternate = state[2] == "1";
        // With no history tmux prints the top visible row.
        const std::string history = state[6] == "0" ? "" : capture({"-p", "-S", "-", "-E", "-1"});
        tables.tmux += fmt::format("{0} size {1}\n{0} shown {2}\n{0} other {3}\n{0} cursor {4}{5}\n{0} modes alt={6} {7}\n"
                                   "{0} region {8}\n{0} scrollback {9}\n",
                                   id, state[0], capture({"-p"}), capture({"-p", "-a", "-q"}), state[1],
                                   alternate ? " saved " + state[3] : "", state[2], state[4], state[5], history);
    }
    std::lock_guard lock(live.mutex());
    tmux::Viewer* viewer = live.handler().viewer.get();
    for (const std::string& id : ids) {
        // With no viewer every pane reads as not mirrored, so the tables differ.
        const tmux::PaneMap::Entry* entry = viewer ? viewer->panes().find(std::stoull(id.substr(1))) : nullptr;
        if (!entry) {
            tables.viewer += fmt::format("{} not mirrored\n", id);
            continue;
        }
        TerminalState& pane = *entry->terminal;
        const bool alternate = pane.activeKey == ScreenKey::Alternate;
        // The other screen may not exist, in which case an empty text stands for it.
        TerminalScreen* other = pane.screenFor(alternate ? ScreenKey::Primary : ScreenKey::Alternate);
        Screen& primary = *pane.screenFor(ScreenKey::Primary)->screen;
        // Writes each mode as 1 or 0, in the same order as the flags in tmux's format line.
        const auto flag = [&](ModeTag tag) { return pane.modes.get(tag) ? 1 : 0; };
        tables.viewer += fmt::format(
            "{0} size {1}x{2}\n{0} shown {3}\n{0} other {4}\n{0} cursor {5},{6}{7}\n"
            "{0} modes alt={8} {9} {10} {11} {12} {13} {14} {15}{16}{17}{18}\n{0} region {19},{20}\n"
            "{0} scrollback {21}\n",
            id, pane.cols, pane.rows, joinedRows(tmux::test_support::activeRows(pane.screen())),
            other ? joinedRows(tmux::test_support::activeRows(*other->screen)) : "", pane.screen().cursor.x,
            pane.screen().cursor.y, alternate ? fmt::format(" saved {},{}", primary.cursor.x, primary.cursor.y) : "",
            alternate ? 1 : 0, flag(mode::cursorKeys), flag(mode::origin), flag(mode::insert), flag(mode::wraparound),
            flag(mode::keypadApplication), flag(mode::cursorVisible), flag(mode::mouseAny),
            flag(mode::mouseButton), flag(mode::mouseNormal), flag(mode::mouseFormatSgr), pane.scrollRegion.top,
            pane.scrollRegion.bottom, fmt::join(tmux::test_support::historyRows(primary), "|"));
    }
    return tables;
}

// Feeds tmux's output until every pane's table matches, looking again whenever more output came
// and nothing is in flight.
void expectPanesMatch(LiveTmux& live) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    PaneTables tables;
    bool fresh = true;
    // fresh is set by new output and cleared by a comparison, so tables are built again only after
    // new output arrived and the viewer's queue is empty.
    while (std::chrono::steady_clock::now() < deadline) {
        const long got = live.pump(std::chrono::milliseconds(50));
        ASSERT_GE(got, 0) << "tmux closed the pseudo-terminal";
        if (got > 0) fresh = true;
        // Keeps pumping while output arrives and, once quiet, compares only if something new came
        // since the last comparison.
        if (got > 0 || !fresh) continue;
        {
            std::lock_guard lock(live.mutex());
            tmux::Viewer* viewer = live.handler().viewer.get();
            if (!viewer || !viewer->commandQueue().empty()) continue;
        }
        fresh = false;
        tables = paneTables(live);
        if (tables.viewer == tables.tmux) return;
    }
    EXPECT_EQ(tables.viewer, tables.tmux);
}

// Waits for tmux to print `expected` for `format` of a pane.
void awaitTmux(LiveTmux& live, const std::string& pane, const std::string& format, const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string got;
    while (std::chrono::steady_clock::now() < deadline) {
        got = live.tmux({"display-message", "-p", "-t", pane, format}).out;
        // display-message ends its output with a newline.
        if (got == expected + "\n") return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << pane << " " << format << " is " << got << ", not " << expected;
}

// A session prepared before the viewer attaches: a window that is not current, whose pane has a
// history, application cursor keys, button-event mouse reports and a scroll region; a current
// window with a pager on its alternate screen above a pane without history. Then a horizontal
// split of the pane without history and a resize of the new pair while attached. Every pane
// matches tmux after each step.
TEST(IoStreamHandlerPeers, EveryPaneOfAnAttachedSessionMatchesTmux) {
    LiveTmux live;
    const std::string file = live.directory().file("lines");
    {
        std::ofstream out(file);
        for (int i = 1; i <= 100; ++i) out << "line " << i << "\n";
    }
    const auto run = [&](std::vector<std::string> command) {
        const auto result = live.tmux(std::move(command));
        ASSERT_EQ(result.status, 0) << result.err;
    };
    run({"new-session", "-d", "-s", "w", "-x", "80", "-y", "24", "/bin/sh"});
    // Leaves history and turns on cursor keys (?1), button mouse (?1002) and rows 4 to 20 as the
    // scroll region in pane %0.
    run({"send-keys", "-t", "%0", R"(seq 1 30; printf '\033[?1h\033[?1002h\033[4;20r')", "Enter"});
    // Expects 1 1 3 2: both flags on, the region's top row at 3 counted from 0, and the cursor
    // after the two-character prompt.
    awaitTmux(live, "%0", "#{keypad_cursor_flag} #{mouse_button_flag} #{scroll_region_upper} #{cursor_x}", "1 1 3 2");
    run({"new-window", "-t", "w", "/bin/sh"});
    run({"split-window", "-v", "-t", "%1", "/bin/sh"});
    awaitTmux(live, "%2", "#{cursor_x} #{history_size}", "2 0");
    // The pager starts at the pane's final size: tmux keeps the screen behind it at the size it
    // had when the pager started.
    run({"send-keys", "-t", "%1", "seq 1 30 | sed s/^/h/; less " + file, "Enter"});
    // Waits until less has taken the alternate screen of the current window.
    awaitTmux(live, "%1", "#{window_active} #{alternate_on}", "1 1");
    {
        SCOPED_TRACE("at attach");
        // Attaches only now, so the viewer must rebuild every pane, including history, modes and
        // the alternate screen, from tmux's answers.
        live.attach({"attach-session", "-t", "w"});
        expectPanesMatch(live);
    }
    {
        SCOPED_TRACE("a horizontal split and a resized pane");
        run({"split-window", "-h", "-t", "%2", "/bin/sh"});
        run({"resize-pane", "-t", "%2", "-R", "6"});
        expectPanesMatch(live);
    }
    ASSERT_EQ(live.tmux({"kill-server"}).status, 0);
    EXPECT_TRUE(live.feedUntil([&] { return live.handler().viewer == nullptr; }));
}

}  // namespace
}  // namespace vessa

namespace vessa {
namespace {

using test_support::renderGrid;
using test_support::rowsOf;

// A cursor position plus its pending-wrap bit, comparable as a whole so a case can fail on any of
// the three.
struct CursorAt {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    bool pendingWrap = false;
    bool operator==(const CursorAt&) const = default;
};

std::ostream& operator<<(std::ostream& out, const CursorAt& at) {
    return out << "(" << at.x << "," << at.y << (at.pendingWrap ? " wrap" : "") << ")";
}

// Printing, tabs, line moves and erasing on a 10×4 terminal → its rows and cursor.
TEST(IoStreamHandlerText, ActionsOnTheScreen) {
    struct Case {
        const char* name;
        std::string input;
        std::string grid;
        CursorAt cursor;
    };
    // Each case feeds a 10 by 4 terminal; rowsOf draws empty cells as '.', and cursor gives x, y
    // and pending wrap.
    const std::vector<Case> cases = {
        {"repeat with nothing printed yet prints nothing", "\x1b[5b", rowsOf({"..........", "..........", "..........", ".........."}), {0, 0}},
        {"repeat 0 and 1 both print once", "a\x1b[0bb\x1b[1b", rowsOf({"aabb......", "..........", "..........", ".........."}), {4, 0}},
        {"repeat after a reset has nothing to repeat", "a\x1b" "c\x1b[3b", rowsOf({"..........", "..........", "..........", ".........."}), {0, 0}},
        {"tab at the right margin stays", "\x1b[?69h\x1b[1;5s\x1b[1;5H\t", rowsOf({"..........", "..........", "..........", ".........."}), {4, 0}},
        {"tabs stop at the right margin with no stop left", "\x1b[3g\x1b[1;3H\x1bH\x1b[1;6H\x1bH\x1b[1;1H\x1b[5I",
         rowsOf({"..........", "..........", "..........", ".........."}), {9, 0}},
        {"tab with a pending wrap keeps it", "0123456789\tX", rowsOf({"0123456789\\", "X.........", "..........", ".........."}), {1, 1}},
        {"back tab in origin mode stops at the left margin", "\x1b[3g\x1b[1;2H\x1bH\x1b[?69h\x1b[4;9s\x1b[?6h\x1b[1;5H\x1b[3Z",
         rowsOf({"..........", "..........", "..........", ".........."}), {3, 0}},
        {"back tab outside origin mode passes the left margin", "\x1b[3g\x1b[1;2H\x1bH\x1b[?69h\x1b[4;9s\x1b[1;8H\x1b[3Z",
         rowsOf({"..........", "..........", "..........", ".........."}), {0, 0}},
        // A wrap left pending at the last column would put the next text on the next row, not at the stop.
        {"back tab from a pending wrap writes at the stop", "0123456789\x1b[ZX", rowsOf({"01234567X9", "..........", "..........", ".........."}), {9, 0}},
        {"next line at the region bottom scrolls the region", "top\x1b[1;3r\x1b[3;5Hx\x1b" "Ey",
         rowsOf({"..........", "....x.....", "y.........", ".........."}), {1, 2}},
        {"next line goes to the left margin", "\x1b[?69h\x1b[3;9s\x1b[1;5H\x1b" "E", rowsOf({"..........", "..........", "..........", ".........."}), {2, 1}},
        {"next line left of the left margin goes to column 0", "\x1b[?69h\x1b[3;9s\x1b[1;2H\x1b" "E", rowsOf({"..........", "..........", "..........", ".........."}), {0, 1}},
        {"scroll up", "a\r\nb\x1b[S", rowsOf({"b.........", "..........", "..........", ".........."}), {1, 1}},
        {"alignment pattern", "ab\x1b#8", rowsOf({"EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE"}), {0, 0}},
    };
    for (const Case& c : cases) {
        LiveFixture f(10, 4);
        f.feed(c.input);
        EXPECT_EQ(renderGrid(*f.terminal), c.grid) << c.name;
        const ScreenCursor& cursor = f.terminal->cursor();
        EXPECT_EQ((CursorAt{cursor.x, static_cast<std::uint16_t>(cursor.y), cursor.pendingWrap}), c.cursor) << c.name;
    }
}

TEST(IoStreamHandlerText, RepeatPrintsBeyondOneBuffer) {
    // 100 × 101 = 10,100 cells fit x and 9,999 repeats (10,000 characters) without scrolling, so
    // every one can be counted.
    LiveFixture f(100, 101);
    f.feed("x\x1b[9999b");
    std::size_t printed = 0;
    for (std::uint32_t y = 0; y < f.terminal->rows; ++y) {
        const std::string row = test_support::renderRow(f.terminal->screen(), y);
        printed += static_cast<std::size_t>(std::count(row.begin(), row.end(), 'x'));
    }
    EXPECT_EQ(printed, 10'000u);
}

// Clearing the screen while the user reads the scrollback brings the view back to the cleared screen.
TEST(IoStreamHandlerText, ClearingTheScreenLeavesTheScrollback) {
    // Both erase-display forms, normal and selective, are run from a viewport scrolled to the top
    // of the scrollback.
    for (const std::string request : {"\x1b[2J", "\x1b[?2J"}) {
        LiveFixture f(10, 4);
        std::string lines;
        // Twenty lines in a 4-row terminal push rows into the scrollback, so the viewport can move
        // away from the active area.
        for (int i = 0; i < 20; ++i) lines += "line\r\n";
        f.feed(lines);
        f.terminal->screen().scrollViewport({ScreenScroll::Tag::ToTop, 0});
        ASSERT_NE(f.terminal->screen().pages().viewport(), ViewportMode::Active);
        f.feed(request);
        EXPECT_EQ(f.terminal->screen().pages().viewport(), ViewportMode::Active) << request;
    }
    // The selective form spares protected cells.
    LiveFixture f(10, 4);
    // DECSCA 1 protects "kept" and DECSCA 0 leaves " free" unprotected; the selective erase clears
    // only the unprotected cells.
    f.feed("\x1b[1\"qkept\x1b[0\"q free\x1b[?2J");
    EXPECT_EQ(test_support::renderRow(f.terminal->screen(), 0), "!k!e!p!t......");
}

TEST(IoStreamHandlerText, UnknownAndFailedAttributesAreLogged) {
    LiveFixture f;
    LogCapture capture;
    // 60 is not a known SGR value: the warning lists the full list and the part left from 60 on,
    // while 1 and 3 still apply around it.
    f.feed("\x1b[1;60;3mx");
    const std::vector<LogEntry> expected = {
        {LogLevel::Warning, "io_handler",
         "unimplemented or unknown SGR attribute: .{ .full = { 1, 60, 3 }, .partial = { 60, 3 } }"}};
    EXPECT_EQ(handlerLog(capture), expected);
    const Style& style = f.terminal->cursor().style;
    EXPECT_TRUE(style.has(Style::Bold));
    EXPECT_TRUE(style.has(Style::Italic));
}

// The page's style table is full and growing it fails: the attribute is logged by name and the
// cursor keeps its style.
TEST(IoStreamHandlerText, AnAttributeThatCannotBeStoredKeepsTheStyle) {
    // Step i uses a different direct colour (r = i % 256, g = i / 256), so each step needs a new
    // style entry.
    const auto step = [](std::size_t i) { return fmt::format("\x1b[38;2;{};{};{}mx", i % 256, i / 256, 7); };
    std::size_t failing = 0;
    {
        FailingPageMemory memory;
        LiveFixture f(200, 10, memory);
        memory.arm(std::numeric_limits<std::uint64_t>::max());
        // The first fixture only finds failing, the first step at which adding a style needed
        // memory.
        for (std::size_t i = 0; i < 5000 && memory.count() == 0; ++i) {
            f.feed(step(i));
            failing = i;
        }
        ASSERT_GT(memory.count(), 0u) << "styles never needed memory";
    }
    FailingPageMemory memory;
    LiveFixture f(200, 10, memory);
    // The second fixture repeats every step before that one, so the next style fills the table
    // again.
    for (std::size_t i = 0; i < failing; ++i) f.feed(step(i));
    const Style before = f.terminal->cursor().style;
    memory.arm(0);
    LogCapture capture;
    // That colour needs a larger style table, and the allocation fails; the colour appears in the
    // warning and the style stays as it was.
    f.feed(fmt::format("\x1b[38;2;{};{};{}m", failing % 256, failing / 256, 7));
    const std::vector<LogEntry> expected = {
        {LogLevel::Warning, "io_handler",
         fmt::format("error setting attribute .{{ .direct_color_fg = .{{ .r = {}, .g = {}, .b = 7 }} }}: "
                     "error.OutOfMemory",
                     failing % 256, failing / 256)}};
    EXPECT_EQ(handlerLog(capture), expected);
    EXPECT_TRUE(f.terminal->cursor().style.eql(before));
}

// Bells, resets, notifications and progress → the notices and io messages they send.
TEST(IoStreamHandlerNotices, BellResetNotificationsAndProgress) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> notices;
        std::vector<std::string> queued;
    };
    const std::string shapeDefault = fmt::format("shape {}", MouseShape::default_);
    const std::string shapeText = fmt::format("shape {}", MouseShape::text);
    const std::vector<Case> cases = {
        {"each bell rings", "\x07x\x07", {"bell", "bell"}, {}},
        {"a reset takes the pointer back to text", "\x1b[?1000h\x1b" "c",
         {shapeDefault, shapeText, "progress 0 0 0"}, {"scheme force=0"}},
        {"a reset with the text pointer sends no shape", "\x1b" "c", {"progress 0 0 0"}, {"scheme force=0"}},
        {"progress reports", "\x1b]9;4;1;50\x07\x1b]9;4;3\x07", {"progress 1 50 1", "progress 3 0 0"}, {}},
        {"OSC 777 notification", "\x1b]777;notify;Title;Body\x07", {"notify [Title] [Body]"}, {}},
        {"OSC 9 notification", "\x1b]9;just a body\x07", {"notify [] [just a body]"}, {}},
    };
    for (const Case& c : cases) {
        LiveFixture f;
        f.feed(c.input);
        EXPECT_EQ(takeNotices(f), c.notices) << c.name;
        EXPECT_EQ(f.drain(), c.queued) << c.name;
    }
    // A value over 100 passes as it is: capping it is the surface's business.
    LiveFixture f;
    {
        std::lock_guard lock(f.mutex);
        // Calls the handler directly, because a value of 150 must pass through unchanged.
        f.io->stream.handler().progressReport(osc::ConemuProgressReport{osc::ProgressState::set, 150});
    }
    EXPECT_EQ(takeNotices(f), std::vector<std::string>{"progress 1 150 1"});
}

// Notification texts are cut to their fields, never inside a character.
TEST(IoStreamHandlerNotices, NotificationTextsAreCutAtCharacters) {
    // Builds runs of a multi-byte character, so a cut can fall inside one.
    const auto repeat = [](std::string_view unit, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) out += unit;
        return out;
    };
    struct Case {
        const char* name;
        std::string title;
        std::string body;
        std::size_t titleKept;
        std::size_t bodyKept;
    };
    const std::vector<Case> cases = {
        {"63-byte title stays whole", std::string(63, 't'), "b", 63, 1},
        {"64-byte title keeps 63", std::string(64, 't'), "b", 63, 1},
        {"a character across the title's end moves the cut back", std::string(62, 't') + "\xc3\xa9", "b", 62, 1},
        {"a title of continuation bytes is sent empty", std::string(70, '\x80'), "b", 0, 1},
        {"three-byte characters keep 255 bytes", "t", repeat("\xe2\x82\xac", 100), 1, 255},
        {"two-byte characters keep 254 bytes", "t", repeat("\xc3\xa9", 150), 1, 254},
        {"a body of exactly 255 bytes stays whole", "t", std::string(254, 'b') + "\xe2", 1, 255},
    };
    for (const Case& c : cases) {
        LiveFixture f;
        {
            std::lock_guard lock(f.mutex);
            f.io->stream.handler().showDesktopNotification(c.title, c.body);
        }
        const std::optional<SurfaceMessage> notice = f.notices.pop();
        ASSERT_TRUE(notice.has_value()) << c.name;
        const auto& shown = std::get<surface_message::DesktopNotification>(*notice);
        // Both texts are read as C strings, so the kept bytes must end in a zero.
        EXPECT_EQ(std::string(shown.title.data()), c.title.substr(0, c.titleKept)) << c.name;
        EXPECT_EQ(std::string(shown.body.data()), c.body.substr(0, c.bodyKept)) << c.name;
    }
}

// A bell into a full surface mailbox waits with the terminal free and is not lost.
TEST(IoStreamHandlerNotices, ABellIntoAFullMailboxArrives) {
    LiveFixture f;
    std::size_t filled = 0;
    while (f.notices.push(surface_message::RingBell{}, PushTimeout::instant()) != 0) ++filled;
    // Rings once while the mailbox is full; the bell has to wait for room like the pointer shape.
    std::thread reader([&] { f.feed("\x07"); });
    std::size_t drained = 0;
    while (drained < filled + 1) {
        std::lock_guard lock(f.mutex);
        while (f.notices.pop()) ++drained;
    }
    reader.join();
    EXPECT_EQ(drained, filled + 1);
}

TEST(IoStreamHandlerTitles, HyperlinksStartWithTheirIdAndEndByTheStream) {
    LiveFixture f;
    // OSC 8 with id=doc opens a link; the two printed characters carry it.
    f.feed("\x1b]8;id=doc;https://example.com/a\x1b\\ab");
    const CursorHyperlink* link = f.terminal->screen().cursor.hyperlink.get();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->kind, Hyperlink::Kind::Explicit);
    EXPECT_EQ(link->explicitId, "doc");
    EXPECT_EQ(link->uri, "https://example.com/a");
    // An empty URI closes the link, so the c printed after it has none.
    f.feed("\x1b]8;;\x1b\\c");
    EXPECT_EQ(f.terminal->screen().cursor.hyperlink, nullptr);
    auto pin = f.terminal->screen().pages().pin(Point{PointTag::Active, 0, 0});
    ASSERT_TRUE(pin.has_value());
    const Page& page = pin->node->page();
    const Cell* cells = page.cells(page.row(pin->y));
    // The first two cells of the row carry the link and the third does not.
    EXPECT_TRUE(cells[0].hyperlink());
    EXPECT_TRUE(cells[1].hyperlink());
    EXPECT_FALSE(cells[2].hyperlink());
    // Without an id the screen numbers the link itself.
    f.feed("\x1b]8;;https://example.com/b\x1b\\");
    ASSERT_NE(f.terminal->screen().cursor.hyperlink, nullptr);
    EXPECT_EQ(f.terminal->screen().cursor.hyperlink->kind, Hyperlink::Kind::Implicit);
}


// What real programs wrote in a 100×30 tmux pane, fed through the live handler: the screen text and
// cursor are those tmux showed, also while a full-screen program runs.
TEST(IoStreamHandlerPeers, RecordedProgramsLeaveTmuxsScreens) {
    struct Recording {
        std::string name;       // the recording's output
        std::string capture;    // the capture to compare with
        std::size_t bytes = 0;  // how much of the output, 0 for all of it
    };
    std::vector<Recording> recordings;
    for (const char* name : {"ls", "ls_hyperlink", "git_log", "vim", "less", "top"}) recordings.push_back({name, name});
    for (const char* name : {"vim_session", "less_session", "htop_session"}) {
        std::size_t running = 0;
        // The .during.bytes file gives how many bytes of output were written before the program's
        // screen was captured while running.
        std::istringstream(readRecording(std::string(name) + ".during.bytes")) >> running;
        ASSERT_GT(running, 0u) << name;
        // Each session is checked twice: cut at the running point against the capture taken then,
        // and whole against the final one.
        recordings.push_back({name, std::string(name) + ".during", running});
        recordings.push_back({name, name});
    }
    for (const Recording& recording : recordings) {
        SCOPED_TRACE(recording.capture);
        std::string bytes = readRecording(recording.name + ".out");
        if (recording.bytes > 0) bytes.resize(recording.bytes);
        LiveFixture f(100, 30);
        // Programs query the terminal and name their windows; replies and notices go nowhere here.
        f.io->writer = nullptr;
        f.io->ptyWrite = [](std::string_view) {};
        f.io->surfaceMailbox = nullptr;
        // Fed in 64 KiB slices, as a reader thread might receive it.
        for (std::size_t i = 0; i < bytes.size(); i += 64 * 1024) f.feed(std::string_view(bytes).substr(i, 64 * 1024));
        // actionFailed stays false only if every action in the recording worked.
        EXPECT_FALSE(f.io->stream.handler().actionFailed);
        EXPECT_EQ(wendlow::test_support::screen_text_dump(f.terminal->screen()), readRecording(recording.capture + ".screen"));
        std::istringstream cursor(readRecording(recording.capture + ".cursor"));
        std::uint16_t x = 0;
        std::uint16_t y = 0;
        cursor >> x >> y;
        EXPECT_EQ(f.terminal->cursor().x, x);
        EXPECT_EQ(f.terminal->cursor().y, y);
    }
}

// Bytes through the live stream → where they went: the notices, the log lines and the screen. The
// controls inside sequences, cancelled and cut sequences and the warnings of the shared dispatch reach
// this handler as they reach the terminal-side one.
TEST(IoStreamHandlerRoutes, ControlsSequencesAndStrings) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> notices;
        std::vector<std::string> logged;  // "scope: message"
        std::string row0;
        CursorAt cursor;
    };
    const std::string blank(20, '.');
    // row0 is the first row after the feed, with '.' for empty cells, as renderRow draws it.
    const std::vector<Case> cases = {
        {"a bell inside a sequence rings and the sequence goes on", "\x1b[5\x07;10H", {"bell"}, {}, blank, {9, 4}},
        {"CAN cancels a sequence silently", "\x1b[12\x18H", {}, {}, "H" + std::string(19, '.'), {1, 0}},
        {"colons outside SGR drop the sequence", "\x1b[3;2:1H",
         {}, {"stream: CSI colon or mixed separators only allowed for 'm' command, got: ESC [  { 3, 2, 1 } H"}, blank, {0, 0}},
        {"G0 line drawing", "\x1b(0q", {}, {}, "\xe2\x94\x80" + std::string(19, '.'), {1, 0}},
        {"G1 shifted in and out", "\x1b)0\x0eq\x0fq", {}, {}, "\xe2\x94\x80q" + std::string(18, '.'), {2, 0}},
        {"an unknown ESC # sequence", "\x1b#9", {}, {"stream: unimplemented ESC action: ESC # 9"}, blank, {0, 0}},
        {"a title that is not UTF-8", "\x1b]2;\xff\x07", {}, {"stream: change title request: invalid utf-8, ignoring request"},
         blank, {0, 0}},
        {"an unknown pointer name", "\x1b]22;nonsense\x07", {}, {"stream: unknown cursor shape: nonsense"}, blank, {0, 0}},
        {"an OSC cut by CAN is still carried out", "\x1b]2;cut\x18", {"title cut"},
         {"stream: invalid C0 character, ignoring: 0x18"}, blank, {0, 0}},
    };
    for (const Case& c : cases) {
        LiveFixture f;
        LogCapture capture;
        f.feed(c.input);
        EXPECT_EQ(takeNotices(f), c.notices) << c.name;
        std::vector<std::string> logged;
        for (const LogEntry& entry : capture.entries()) {
            // Keeps the stream's, the parser's and the handler's scopes, the three through which
            // these bytes pass.
            if (entry.scope == "stream" || entry.scope == "parser" || entry.scope == "io_handler") {
                logged.push_back(std::string(entry.scope) + ": " + entry.message);
            }
        }
        EXPECT_EQ(logged, c.logged) << c.name;
        EXPECT_EQ(test_support::renderRow(f.terminal->screen(), 0), c.row0) << c.name;
        const ScreenCursor& cursor = f.terminal->cursor();
        EXPECT_EQ((CursorAt{cursor.x, static_cast<std::uint16_t>(cursor.y), cursor.pendingWrap}), c.cursor) << c.name;
    }
}

// Rejected and unsupported sequences through the live stream → the warnings of its dispatch, by text,
// and no reply. Only warnings given every time are here (not those given once per process).
TEST(IoStreamHandlerRoutes, RejectedSequencesAreLoggedAndNotAnswered) {
    struct Case {
        std::string input;
        std::string logged;  // "scope: message"
    };
    // Each input yields exactly one warning from the stream's dispatch, with the text listed, and
    // no reply.
    const std::vector<Case> cases = {
        {"\x1b[1;2E", "stream: invalid cursor down command: ESC [  { 1, 2 } E"},
        {"\x1b[1;2F", "stream: invalid cursor up command: ESC [  { 1, 2 } F"},
        {"\x1b[1;2A", "stream: invalid cursor up command: ESC [  { 1, 2 } A"},
        {"\x1b[1;2;3H", "stream: invalid CUP command: ESC [  { 1, 2, 3 } H"},
        {"\x1b[>1k", "stream: ignoring unimplemented CSI A with intermediates: >"},
        {"\x1b[>1@", "stream: ignoring unimplemented CSI @: ESC [ > { 1 } @"},
        {"\x1b[?6n", "stream: invalid device status report command: ESC [ ? { 6 } n"},
        {"\x1b[7n", "stream: invalid device status report command: ESC [  { 7 } n"},
        {"\x1b[?5$n", "stream: invalid device status report command: ESC [ ?$ { 5 } n"},
        {"\x1b[$$n", "stream: ignoring unimplemented CSI n with intermediates: $$"},
        {"\x1b[2$p", "stream: ignoring unimplemented CSI p with intermediates: $"},
        {"\x1b[?1;2$p", "stream: invalid DECRQM command: ESC [ ?$ { 1, 2 } p"},
        {"\x1b[t", "stream: ignoring CSI t with no parameters: ESC [  {  } t"},
        {"\x1b[14;1t", "stream: ignoring CSI 14 t with extra parameters: ESC [  { 14, 1 } t"},
        {"\x1b[4W", "stream: invalid cursor tabulation control: ESC [  { 4 } W"},
        {"\x1b[g", "stream: invalid tab clear command: ESC [  {  } g"},
        {"\x1b[300g", "stream: invalid tab clear mode: 300"},
        {"\x1b[7 q", "stream: invalid cursor style value: 7"},
        {"\x1b[3\"q", "stream: invalid set protected mode command: ESC [ \" { 3 } q"},
        {"\x1b[>3m", "stream: invalid setModifyKeyFormat: ESC [ > { 3 } m"},
        {"\x1b[1;2;3r", "stream: invalid DECSTBM command: ESC [  { 1, 2, 3 } r"},
        {"\x1b[1;2;3s", "stream: invalid DECSLRM command: ESC [  { 1, 2, 3 } s"},
        {"\x1b[>2s", "stream: invalid XTSHIFTESCAPE command: ESC [ > { 2 } s"},
        {"\x1b[=32u", "stream: invalid setKittyKeyboard command: ESC [ = { 32 } u"},
        {"\x1b[?1$}", "stream: unimplemented CSI callback: ESC [ ?$ { 1 } }"},
        {"\x1b 7", "stream: invalid command: ESC   7"},
        {"\x1b#D", "stream: invalid index command: ESC # D"},
        {"\x1b-A", "stream: invalid charset intermediate: { 45 }"},
    };
    for (const Case& c : cases) {
        LiveFixture f;
        LogCapture capture;
        f.feed(c.input);
        std::vector<std::string> logged;
        for (const LogEntry& entry : capture.entries()) {
            if (entry.scope == "stream" || entry.scope == "parser" || entry.scope == "io_handler") {
                logged.push_back(std::string(entry.scope) + ": " + entry.message);
            }
        }
        // PrintToString shows the escape bytes of a failing input in readable form.
        EXPECT_EQ(logged, std::vector<std::string>{c.logged}) << ::testing::PrintToString(c.input);
        EXPECT_EQ(f.drain(), std::vector<std::string>{}) << ::testing::PrintToString(c.input);
    }
}

}  // namespace
}  // namespace vessa
