#include "io/io_stream_handler.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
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

namespace vessa {
namespace {

using testing::takeNotifications;

std::string textOf(std::span<const std::byte> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// One line per message: the form and bytes of a write, the kind and fields of anything else.
std::string describe(const IoMessage& message) {
    using namespace io_message;
    if (const auto* small = std::get_if<WriteSmall>(&message)) return "small " + textOf(small->bytes());
    if (const auto* stable = std::get_if<WriteStable>(&message)) return "borrowed " + textOf(stable->data);
    if (const auto* owned = std::get_if<WriteAlloc>(&message)) return "owned " + textOf(owned->data.bytes());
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
    return "kind " + std::to_string(message.index());
}

// A live surface's terminal I/O with its io mailbox and surface mailbox in reach of the test.
struct LiveFixture {
    explicit LiveFixture(std::uint16_t cols = 20, std::uint16_t rows = 12, PageMemory& memory = PageMemory::system()) {
        TerminalOptions options;
        options.cols = cols;
        options.rows = rows;
        terminal = std::move(TerminalState::init(memory, options).value());
        mailbox = std::move(IoMailbox::init().value());
        writer.mailbox = mailbox.get();
        io = std::make_unique<TerminalIo>(*terminal, mutex, renderer, unusedWakeup, rendererWakeup);
        io->writer = &writer;
        io->surfaceMailbox = &notices;
        io->size = SurfaceSize{800, 600, 10, 20, 0, 0, 0, 0};
    }

    void feed(std::string_view bytes) {
        std::lock_guard lock(mutex);
        io->processOutput(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }

    std::vector<std::string> drain() {
        std::vector<std::string> out;
        while (auto message = mailbox->queue().pop()) out.push_back(describe(*message));
        return out;
    }

    std::vector<std::uint32_t> shapeNotices() {
        std::vector<std::uint32_t> shapes;
        while (auto notice = notices.pop()) {
            if (const auto* shape = std::get_if<surface_message::MouseShape>(&*notice)) shapes.push_back(shape->shape);
        }
        return shapes;
    }

    std::unique_ptr<TerminalState> terminal;
    std::mutex mutex;
    RendererMailbox renderer;
    LoopWakeup unusedWakeup = std::move(LoopWakeup::init().value());
    LoopWakeup rendererWakeup = std::move(LoopWakeup::init().value());
    std::unique_ptr<IoMailbox> mailbox;
    IoWriter writer;
    SurfaceMailbox notices{SurfaceMailbox::Wakeup{}};
    std::unique_ptr<TerminalIo> io;
};

// Request bytes in → the messages the io thread receives, each with its form.
TEST(IoStreamHandlerReplies, QueriesQueueTheirExactReplies) {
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
    for (const Case& c : cases) {
        LiveFixture f;
        c.setup(f);
        f.feed(c.input);
        EXPECT_EQ(f.drain(), c.queued) << c.name;
        EXPECT_EQ(takeNotifications(f.mailbox->wakeup()), c.queued.empty() ? 0u : 1u) << c.name;
    }
}

TEST(IoStreamHandlerReplies, TertiaryAttributesWarnOnce) {
    LiveFixture f;
    LogCapture capture;
    f.feed("\x1b[=c");
    const std::vector<LogEntry> expected = {
        {LogLevel::Warning, "io_handler", "unimplemented device attributes req: .tertiary"}};
    std::vector<LogEntry> logged = capture.entries();
    std::erase_if(logged, [](const LogEntry& entry) { return entry.scope != "io_handler"; });
    EXPECT_EQ(logged, expected);
}

TEST(IoStreamHandlerReplies, TitleReportIsASurfaceNotice) {
    LiveFixture f;
    f.feed("\x1b[21t");
    EXPECT_TRUE(f.drain().empty());
    const std::optional<SurfaceMessage> notice = f.notices.pop();
    ASSERT_TRUE(notice.has_value());
    EXPECT_TRUE(std::holds_alternative<surface_message::ReportTitle>(*notice));
}

TEST(IoStreamHandlerReplies, ABurstOfReportsWakesTheIoThreadOnceInRequestOrder) {
    LiveFixture f(80, 60);
    std::string input;
    std::vector<std::string> expected;
    for (int row = 1; row <= 50; ++row) {
        input += fmt::format("\x1b[{};{}H\x1b[6n", row, row % 7 + 1);
        expected.push_back(fmt::format("small \x1b[{};{}R", row, row % 7 + 1));
    }
    f.feed(input);
    EXPECT_EQ(takeNotifications(f.mailbox->wakeup()), 1u);
    EXPECT_EQ(f.drain(), expected);
}

// More replies than the io mailbox holds: the reader waits for room with the terminal mutex free, and
// everything arrives in order.
TEST(IoStreamHandlerReplies, AFullIoMailboxWaitsWithTheTerminalFree) {
    LiveFixture f(80, 200);
    std::string input;
    std::vector<std::string> expected;
    for (int row = 1; row <= 150; ++row) {
        input += fmt::format("\x1b[{};1H\x1b[6n", row);
        expected.push_back(fmt::format("small \x1b[{};1R", row));
    }
    std::vector<std::string> received;
    std::thread ioThread([&] {
        while (received.size() < expected.size()) {
            // As the io thread does: it takes the terminal mutex for some messages.
            std::lock_guard lock(f.mutex);
            while (auto message = f.mailbox->queue().pop()) received.push_back(describe(*message));
        }
    });
    f.feed(input);
    ioThread.join();
    EXPECT_EQ(received, expected);
}

// Mode changes → the terminal afterwards, and the notices the surface got.
TEST(IoStreamHandlerModes, SideEffectsReachTheTerminalAndTheSurface) {
    struct Case {
        const char* name;
        std::function<void(LiveFixture&)> setup;
        std::string input;
        std::function<void(LiveFixture&)> check;
        std::vector<std::uint32_t> shapes;
    };
    const auto none = [](LiveFixture&) {};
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
        EXPECT_TRUE(f.drain().empty()) << c.name;
    }
}

// A resize that runs out of memory is logged and swallowed; the rest of the buffer still acts.
TEST(IoStreamHandlerModes, AFailedResizeIsLoggedAndOutputGoesOn) {
    FailingPageMemory memory;
    LiveFixture f(20, 12, memory);
    // A grid far larger than the terminal's pages.
    f.io->size = SurfaceSize{8000, 6000, 10, 20, 0, 0, 0, 0};
    LogCapture capture;
    memory.arm(0, true);
    f.feed("\x1b[?40h\x1b[6n");
    memory.disarm();
    EXPECT_TRUE(f.terminal->modes.get(mode::allowColumnSwitch));
    EXPECT_EQ(f.drain(), std::vector<std::string>{"small \x1b[1;1R"});
    std::vector<LogEntry> logged = capture.entries();
    std::erase_if(logged, [](const LogEntry& entry) { return entry.scope != "io_handler"; });
    const std::vector<LogEntry> expected = {
        {LogLevel::Error, "io_handler", "error updating terminal size: error.OutOfMemory"}};
    EXPECT_EQ(logged, expected);
}

// OSC 0/2 and 22 → what the terminal stores and the notices the surface gets.
TEST(IoStreamHandlerTitles, TitlesAndShapesReachTheSurface) {
    struct Case {
        const char* name;
        std::string pwd;
        std::string input;
        std::vector<std::string> notices;
        std::string stored;
        bool titleSet;
    };
    const std::string longest(255, 't');
    const std::string tooLong(256, 'u');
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
    for (const Case& c : cases) {
        LiveFixture f;
        if (!c.pwd.empty()) ASSERT_TRUE(f.terminal->setPwd(c.pwd).has_value());
        f.feed(c.input);
        std::vector<std::string> notices;
        while (auto notice = f.notices.pop()) {
            if (const auto* title = std::get_if<surface_message::SetTitle>(&*notice)) {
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
    f.feed("\x1b]2;kept\x07");
    LogCapture capture;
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
    f.terminal->defaultCursorBlink = false;
    f.terminal->modes.set(mode::cursorBlinking, false);
    f.feed("\x1b[?12h\x1b[?12$p");
    EXPECT_EQ(f.drain(), std::vector<std::string>{"small \x1b[?12;2$y"});
}

// The surface drains its mailbox only after it got the terminal mutex: the reader must wait for room
// without holding it.
TEST(IoStreamHandlerModes, AFullSurfaceMailboxDoesNotHoldTheTerminal) {
    LiveFixture f;
    std::size_t filled = 0;
    while (f.notices.push(surface_message::RingBell{}, PushTimeout::instant()) != 0) ++filled;
    ASSERT_GT(filled, 0u);

    std::thread reader([&] { f.feed("\x1b[?1000h"); });
    std::size_t drained = 0;
    std::vector<std::uint32_t> shapes;
    while (shapes.empty()) {
        std::lock_guard lock(f.mutex);
        while (auto notice = f.notices.pop()) {
            ++drained;
            if (const auto* shape = std::get_if<surface_message::MouseShape>(&*notice)) shapes.push_back(shape->shape);
        }
    }
    reader.join();
    EXPECT_EQ(drained, filled + 1);
    EXPECT_EQ(shapes, std::vector<std::uint32_t>{MouseShape::default_});
}

}  // namespace
}  // namespace vessa
