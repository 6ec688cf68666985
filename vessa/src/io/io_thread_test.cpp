#include "io/io_thread.h"

#include <fcntl.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "io/exec_backend.h"
#include "io/io_mailbox.h"
#include "io/io_writer.h"
#include "io/terminal_io.h"
#include "os/log_capture.h"
#include "os/loop_wakeup_test_support.h"
#include "os/temp_dir.h"
#include "terminal/terminal_test_support.h"
#include "io/io_test_support.h"

extern char** environ;

namespace vessa {
namespace {

using test_support::kHangGuard;

using test_support::renderGrid;
using test_support::renderRow;


// The test's clock, given to the thread as std::ref(clock).
struct FakeClock {
    std::optional<std::int64_t> operator()() const { return time; }
    std::int64_t time = 1'000'000'000'000;
};

using test_support::takeNotifications;

IoMessage writeMessage(std::string_view bytes) { return ioWriteMessage(bytes).value(); }

SurfaceSize sizeOf(std::uint32_t width, std::uint32_t height, std::uint32_t cellWidth = 10,
                   std::uint32_t cellHeight = 20, std::uint32_t padding = 0) {
    return SurfaceSize{width, height, cellWidth, cellHeight, padding, padding, padding, padding};
}

// A surface's terminal I/O with a renderer stub (its mailbox and wake-up) and a surface mailbox double.
struct Surface {
    Surface() {
        TerminalOptions options;
        options.cols = 80;
        options.rows = 24;
        terminal = std::move(TerminalState::init(PageMemory::system(), options).value());
        mailbox = std::move(IoMailbox::init().value());
        writer.mailbox = mailbox.get();
        io = std::make_unique<TerminalIo>(*terminal, mutex, renderer, unusedWakeup, rendererWakeup);
        io->writer = &writer;
        io->surfaceMailbox = &notices;
    }

    void send(IoMessage message) {
        writer.queueMessage(std::move(message), nullptr);
        writer.notify();
    }

    std::string screen() {
        std::lock_guard lock(mutex);
        return renderGrid(*terminal);
    }

    std::unique_ptr<TerminalState> terminal;
    std::mutex mutex;
    test_support::QueuedRendererSink renderer;
    LoopWakeup unusedWakeup = std::move(LoopWakeup::init().value());
    LoopWakeup rendererWakeup = std::move(LoopWakeup::init().value());
    std::unique_ptr<IoMailbox> mailbox;
    IoWriter writer;
    SurfaceMailbox notices{nullptr};
    std::unique_ptr<TerminalIo> io;
};

// The io thread's loop run by the test on a clock it sets; the child's writes go into a pipe.
struct LoopHarness : Surface {
    LoopHarness() {
        thread = std::move(IoThread::init(std::ref(clock)).value());
        context.thread = thread.get();
        context.io = io.get();
        context.data.loop = thread->loop.get();
        int pipe[2];
        EXPECT_EQ(::pipe2(pipe, O_CLOEXEC | O_NONBLOCK), 0);
        childReads = pipe[0];
        context.data.writeFd = pipe[1];
        thread->registerWaits(context);
    }
    ~LoopHarness() {
        thread.reset();
        ::close(childReads);
        ::close(context.data.writeFd);
    }

    void pump() {
        for (int pass = 0; pass < 4; ++pass) ASSERT_TRUE(thread->loop->run(RunMode::NoWait).has_value());
    }
    void sendAndPump(IoMessage message) {
        send(std::move(message));
        pump();
    }
    // A microsecond more each time: a timer fires once its deadline has passed.
    void advanceMs(std::int64_t milliseconds) {
        clock.time += milliseconds * 1'000'000 + 1'000;
        pump();
    }
    // What the child has been sent so far.
    std::string childInput() {
        std::string bytes;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(childReads, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(n));
        return bytes;
    }
    std::vector<test_support::SentToRenderer> rendererMessages() {
        std::vector<test_support::SentToRenderer> messages;
        while (auto message = renderer.queue.pop()) messages.push_back(*message);
        return messages;
    }
    std::vector<bool> scrollTicks() {
        std::vector<bool> ticks;
        while (auto notice = notices.pop()) {
            if (auto* tick = std::get_if<surface_message::SelectionScrollTick>(&*notice)) ticks.push_back(tick->scrolling);
        }
        return ticks;
    }

    FakeClock clock;
    IoThreadContext context;
    std::unique_ptr<IoThread> thread;
    int childReads = -1;
};

TEST(IoThreadMessages, RepliesAreGatedByTheirModesUnlessForced) {
    struct Case {
        const char* name;
        std::optional<ModeTag> mode;
        bool dark;
        std::function<std::vector<IoMessage>()> messages;
        std::string expected;
    };
    using namespace io_message;
    const auto one = [](auto message) {
        return [message] {
            std::vector<IoMessage> list;
            list.emplace_back(message);
            return list;
        };
    };
    const std::vector<Case> cases = {
        {"scheme without its mode", std::nullopt, true, one(ColorSchemeReport{false}), ""},
        {"scheme, light", mode::colorSchemeReports, false, one(ColorSchemeReport{false}), "\x1b[?997;2n"},
        {"scheme forced, dark", std::nullopt, true, one(ColorSchemeReport{true}), "\x1b[?997;1n"},
        {"hidden", mode::statusReports, false, one(VisibilityReport{false, false}), "\x1b[?999;2n"},
        {"visible without its mode", std::nullopt, false, one(VisibilityReport{true, false}), ""},
        {"visible forced", std::nullopt, false, one(VisibilityReport{true, true}), "\x1b[?999;1n"},
        {"focus without its mode", std::nullopt, false, one(Focused{true}), ""},
        {"focus in", mode::focusEvents, false, one(Focused{true}), "\x1b[I"},
        {"focus out", mode::focusEvents, false, one(Focused{false}), "\x1b[O"},
        {"text-area cells", std::nullopt, false, one(io_message::SizeReport{SizeReportStyle::TextAreaCells}),
         "\x1b[8;30;79t"},
        {"cell pixels", std::nullopt, false, one(io_message::SizeReport{SizeReportStyle::CellPixels}), "\x1b[6;20;10t"},
        {"in-band size", std::nullopt, false, one(io_message::SizeReport{SizeReportStyle::InBand}),
         "\x1b[48;30;79;600;790t"},
        {"typed with linefeed mode", std::nullopt, false,
         [] {
             std::vector<IoMessage> list;
             list.emplace_back(LinefeedMode{true});
             list.push_back(writeMessage("a\rb"));
             list.emplace_back(LinefeedMode{false});
             list.push_back(writeMessage("c\r"));
             return list;
         },
         "a\r\nbc\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopHarness harness;
        if (c.mode) harness.terminal->modes.set(*c.mode, true);
        harness.io->config.conditional_state.theme = c.dark ? ConditionalState::Theme::Dark : ConditionalState::Theme::Light;
        // 795 x 600 pixels of 10 x 20 cells: 79 whole columns and 30 rows.
        harness.io->size = sizeOf(795, 600);
        for (IoMessage& message : c.messages()) harness.send(std::move(message));
        harness.pump();
        EXPECT_EQ(harness.childInput(), c.expected);
    }
}

TEST(IoThreadMessages, ClearScreen) {
    const auto fill = [](LoopHarness& harness) {
        ASSERT_TRUE(harness.terminal->printString("one\r\ntwo\r\n$ ls").has_value());
    };
    {
        SCOPED_TRACE("at a prompt: everything is erased and the shell gets one form feed");
        LoopHarness harness;
        fill(harness);
        harness.terminal->screen().cursor.pageRow->setSemanticPrompt(Row::SemanticPrompt::Prompt);
        harness.sendAndPump(io_message::ClearScreen{false});
        EXPECT_EQ(harness.screen().find_first_not_of(".\n"), std::string::npos);
        EXPECT_EQ(harness.childInput(), "\x0c");
    }
    {
        SCOPED_TRACE("in output: the rows above the cursor go, the cursor's row moves to the top");
        LoopHarness harness;
        fill(harness);
        harness.sendAndPump(io_message::ClearScreen{false});
        EXPECT_EQ(harness.screen().substr(0, 5), "$ ls.");
        EXPECT_EQ(harness.screen().find("two"), std::string::npos);
        EXPECT_EQ(harness.terminal->cursor().y, 0);
        EXPECT_EQ(harness.childInput(), "");
    }
    {
        SCOPED_TRACE("on the alternate screen nothing changes");
        LoopHarness harness;
        ASSERT_TRUE(harness.terminal->switchScreen(ScreenKey::Alternate).has_value());
        fill(harness);
        harness.terminal->screen().cursor.pageRow->setSemanticPrompt(Row::SemanticPrompt::Prompt);
        const std::string before = harness.screen();
        harness.sendAndPump(io_message::ClearScreen{true});
        EXPECT_EQ(harness.screen(), before);
        EXPECT_EQ(harness.childInput(), "");
    }
}

TEST(IoThreadMessages, ConfigurationChangeKeepsWhatTheApplicationSet) {
    LoopHarness harness;
    TerminalState& terminal = *harness.terminal;
    const Rgb applicationColor{1, 2, 3};
    terminal.colors.palette[1] = applicationColor;
    terminal.colors.changed[0] |= 1u << 1;
    terminal.modes.set(mode::colorSchemeReports, true);

    auto* config = new IoDerivedConfig;
    config->palette.fill(Rgb{9, 9, 9});
    config->background = Rgb{10, 0, 0};
    config->foreground = Rgb{0, 10, 0};
    config->cursor_color = ColorOrCell{ColorOrCell::Kind::CellForeground, {}};
    config->cursor_style = config::CursorStyle::bar;
    config->cursor_blink = false;
    config->enquiry_response = "vessa";
    config->conditional_state.theme = ConditionalState::Theme::Dark;
    harness.sendAndPump(io_message::ChangeConfig{OwnedConfig(config, [](IoDerivedConfig* c) { delete c; })});

    EXPECT_EQ(terminal.colors.palette[1], applicationColor);
    EXPECT_EQ(terminal.colors.palette[0], (Rgb{9, 9, 9}));
    EXPECT_EQ(terminal.colors.palette[255], (Rgb{9, 9, 9}));
    EXPECT_EQ(terminal.colors.defaultPalette[1], (Rgb{9, 9, 9}));
    EXPECT_TRUE(terminal.flags.has(TerminalFlags::kPaletteDirty));
    EXPECT_EQ(terminal.colors.background.defaultValue, (Rgb{10, 0, 0}));
    EXPECT_EQ(terminal.colors.foreground.defaultValue, (Rgb{0, 10, 0}));
    // A cell-relative cursor colour is no plain default.
    EXPECT_EQ(terminal.colors.cursor.defaultValue, std::nullopt);
    EXPECT_EQ(terminal.active().cursorStyle, CursorStyle::Bar);
    EXPECT_FALSE(terminal.modes.get(mode::cursorBlinking));
    EXPECT_EQ(harness.io->answerback, "vessa");
    // The changed scheme is reported at once to the application that asked for it.
    EXPECT_EQ(harness.childInput(), "\x1b[?997;1n");
}

TEST(IoThreadMessages, QueuedMessagesAreHandledInOrderWithOneRendererWakePerDrain) {
    LoopHarness harness;
    std::string expected;
    for (const int batch : {60, 40}) {
        for (int i = 0; i < batch; ++i) {
            const char byte = static_cast<char>('!' + expected.size() % 90);
            expected += byte;
            harness.writer.queueMessage(writeMessage(std::string_view(&byte, 1)), nullptr);
        }
        harness.writer.notify();
        harness.pump();
        EXPECT_EQ(takeNotifications(harness.rendererWakeup), 1u);
    }
    EXPECT_EQ(harness.childInput(), expected);
    // A wake-up that finds nothing does not wake the renderer.
    harness.writer.notify();
    harness.pump();
    EXPECT_EQ(takeNotifications(harness.rendererWakeup), 0u);
}

TEST(IoThreadTimers, ResizesCoalesceIntoTheNewestSizeOnce) {
    LoopHarness harness;
    harness.sendAndPump(io_message::Resize{sizeOf(500, 200)});
    harness.advanceMs(5);
    harness.sendAndPump(io_message::Resize{sizeOf(600, 200)});
    harness.advanceMs(5);
    harness.sendAndPump(io_message::Resize{sizeOf(700, 300)});
    harness.advanceMs(14);
    EXPECT_EQ(harness.terminal->cols, 80);
    EXPECT_TRUE(harness.rendererMessages().empty());

    harness.advanceMs(1);
    EXPECT_EQ(harness.terminal->cols, 70);
    EXPECT_EQ(harness.terminal->rows, 15);
    EXPECT_EQ(harness.io->backend.columns, 70);
    EXPECT_EQ(harness.io->backend.textAreaWidth, 700u);
    const std::vector<test_support::SentToRenderer> sent = harness.rendererMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, test_support::SentToRenderer::Kind::Resize);
    EXPECT_EQ(sent[0].size, sizeOf(700, 300));

    // The next change opens a new window.
    harness.sendAndPump(io_message::Resize{sizeOf(400, 200)});
    harness.advanceMs(25);
    EXPECT_EQ(harness.terminal->cols, 40);
}

TEST(IoThreadTimers, AppliedSizes) {
    struct Case {
        const char* name;
        SurfaceSize size;
        std::uint16_t cols, rows;
        std::uint32_t width, height;
    };
    const Case cases[] = {
        {"padding larger than the screen", sizeOf(30, 30, 10, 20, 20), 1, 1, 0, 0},
        {"padding taken off", sizeOf(820, 440, 10, 20, 10), 80, 21, 800, 420},
        {"partial cells dropped", sizeOf(809, 439), 80, 21, 809, 439},
        {"no cell size yet", sizeOf(800, 600, 0, 0), 1, 1, 800, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopHarness harness;
        harness.sendAndPump(io_message::Resize{c.size});
        harness.advanceMs(25);
        EXPECT_EQ(harness.terminal->cols, c.cols);
        EXPECT_EQ(harness.terminal->rows, c.rows);
        EXPECT_EQ(harness.io->backend.textAreaWidth, c.width);
        EXPECT_EQ(harness.io->backend.textAreaHeight, c.height);
    }
}

TEST(IoThreadTimers, ResizeSetsThePtyWindowAndReportsInBand) {
    LoopHarness harness;
    winsize initial{};
    auto pty = openPty(initial);
    ASSERT_TRUE(pty.has_value());
    harness.io->backend.pty = *pty;
    harness.io->backend.ptyOpen = true;
    harness.terminal->modes.set(mode::inBandSizeReports, true);

    // A million pixels wide does not fit the window's 16-bit pixel width.
    harness.sendAndPump(io_message::Resize{sizeOf(1'000'000, 400, 2'000, 20)});
    harness.advanceMs(25);
    winsize window{};
    ASSERT_EQ(::ioctl(pty->master, TIOCGWINSZ, &window), 0);
    EXPECT_EQ(window.ws_col, 500);
    EXPECT_EQ(window.ws_row, 20);
    EXPECT_EQ(window.ws_xpixel, 65'535);
    EXPECT_EQ(window.ws_ypixel, 400);
    EXPECT_EQ(harness.childInput(), "\x1b[48;20;500;400;1000000t");
    harness.io->backend.deinit();
}

// The in-band report tells the child the size its pseudo-terminal holds: when the kernel refuses the new
// window size, the child hears nothing of it, while the terminal keeps the size it took; the next size the
// kernel takes is reported.
TEST(IoThreadTimers, ASizeThePtyRefusesIsNotReportedInBand) {
    LoopHarness harness;
    winsize initial{};
    auto pty = openPty(initial);
    ASSERT_TRUE(pty.has_value());
    const int realMaster = pty->master;
    // The master replaced by a descriptor that is no terminal: TIOCSWINSZ fails on it.
    const int notATerminal = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(notATerminal, 0);
    harness.io->backend.pty = *pty;
    harness.io->backend.pty.master = notATerminal;
    harness.io->backend.ptyOpen = true;
    harness.terminal->modes.set(mode::inBandSizeReports, true);

    {
        LogCapture log;
        harness.sendAndPump(io_message::Resize{sizeOf(950, 680)});
        harness.advanceMs(25);
        EXPECT_EQ(harness.terminal->cols, 95);
        EXPECT_EQ(harness.terminal->rows, 34);
        EXPECT_EQ(harness.childInput(), "");
        const std::vector<LogEntry> entries = log.entries();
        EXPECT_NE(std::ranges::find(entries, LogEntry{LogLevel::Warning, "io_thread",
                                                      "error during resize err=error.IoctlFailed"}),
                  entries.end());
    }

    harness.io->backend.pty.master = realMaster;
    harness.sendAndPump(io_message::Resize{sizeOf(1200, 560)});
    harness.advanceMs(25);
    winsize window{};
    ASSERT_EQ(::ioctl(realMaster, TIOCGWINSZ, &window), 0);
    EXPECT_EQ(window.ws_col, 120);
    EXPECT_EQ(window.ws_row, 28);
    EXPECT_EQ(harness.childInput(), "\x1b[48;28;120;560;1200t");
    ::close(notATerminal);
    harness.io->backend.deinit();
}

TEST(IoThreadTimers, SynchronizedOutputEndsOneSecondAfterItsLastStart) {
    LoopHarness harness;
    harness.terminal->modes.set(mode::synchronizedOutput, true);
    for (int renewal = 0; renewal < 4; ++renewal) {
        harness.sendAndPump(io_message::StartSynchronizedOutput{});
        harness.advanceMs(500);
        EXPECT_TRUE(harness.terminal->modes.get(mode::synchronizedOutput));
    }
    harness.advanceMs(499);
    EXPECT_TRUE(harness.terminal->modes.get(mode::synchronizedOutput));
    (void)takeNotifications(harness.rendererWakeup);
    harness.advanceMs(1);
    EXPECT_FALSE(harness.terminal->modes.get(mode::synchronizedOutput));
    EXPECT_EQ(takeNotifications(harness.rendererWakeup), 1u);
}

TEST(IoThreadTimers, SelectionScrollTicksUntilClearedThenOnceMoreAtMost) {
    LoopHarness harness;
    harness.sendAndPump(io_message::SelectionScroll{true});
    harness.advanceMs(15);
    harness.advanceMs(15);
    // A second start while ticking does not add a second timer.
    harness.sendAndPump(io_message::SelectionScroll{true});
    harness.advanceMs(15);
    EXPECT_EQ(harness.scrollTicks(), (std::vector<bool>{true, true, true}));

    harness.sendAndPump(io_message::SelectionScroll{false});
    harness.advanceMs(15);
    harness.advanceMs(15);
    harness.advanceMs(15);
    const std::vector<bool> after = harness.scrollTicks();
    EXPECT_LE(after.size(), 1u);
    for (const bool scrolling : after) EXPECT_FALSE(scrolling);
}

// The screen's rows without the unwritten cells and blanks at their ends, one a line.
std::string plainRows(const std::string& grid) {
    std::string plain;
    std::size_t start = 0;
    while (start <= grid.size()) {
        std::size_t end = grid.find('\n', start);
        if (end == std::string::npos) end = grid.size();
        std::string_view row(grid.data() + start, end - start);
        while (!row.empty() && (row.back() == '.' || row.back() == ' ')) row.remove_suffix(1);
        plain.append(row);
        plain += '\n';
        start = end + 1;
    }
    return plain;
}

// A real io thread with a real child.
struct LiveSurface : Surface {
    LiveSurface() {
        thread = std::move(IoThread::init().value());
        io->backend.environment = EnvMap::fromEntries(environ);
        io->backend.environment.put("TERM", "xterm-256color");
        io->backend.environment.put("PS1", "$ ");
        io->backend.environment.put("TMUX_TMPDIR", tmux.path());
        io->backend.environment.remove("TMUX");
        // As a surface does: a reader flooded by its child lets a waiting renderer (here the test) in.
        shared.mutex = &mutex;
        shared.terminal = terminal.get();
        io->sharedState = &shared;
    }
    ~LiveSurface() { stop(); }

    void start(std::vector<std::string> argv) {
        io->backend.command.executable = argv[0];
        io->backend.command.arguments = std::move(argv);
        ASSERT_TRUE(thread->start(*io).has_value());
    }
    void startBash() { start({"/bin/bash", "--norc", "--noprofile"}); }
    void type(std::string_view keys) { send(writeMessage(keys)); }

    // The screen as the renderer reads it, counted as waiting for the lock; none once `deadline` passed
    // without it, so that a reader that never lets go fails the wait instead of holding it.
    std::optional<std::string> screenBy(std::chrono::steady_clock::time_point deadline) {
        shared.rendererLockWaiters.fetch_add(1);
        bool locked = mutex.try_lock();
        while (!locked && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            locked = mutex.try_lock();
        }
        shared.rendererLockWaiters.fetch_sub(1);
        if (!locked) return std::nullopt;
        std::string grid = renderGrid(*terminal);
        shared.rendererUnlock();
        return grid;
    }

    bool waitForScreen(const std::function<bool(const std::string&)>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        std::optional<std::string> grid;
        while ((grid = screenBy(deadline))) {
            if (done(*grid)) return true;
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "screen never showed it:\n" << grid.value_or("(the lock stayed taken)");
        return false;
    }
    // Waits for `text` in the screen's rows, each without its trailing blanks and unwritten cells.
    bool waitForText(std::string_view text) {
        return waitForScreen([&](const std::string& grid) { return plainRows(grid).find(text) != std::string::npos; });
    }
    std::optional<surface_message::ChildExited> waitForExit() {
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        while (std::chrono::steady_clock::now() < deadline) {
            while (auto notice = notices.pop()) {
                if (auto* exited = std::get_if<surface_message::ChildExited>(&*notice)) return *exited;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

    void expectExit(std::uint32_t code) {
        const auto exited = waitForExit();
        ASSERT_TRUE(exited.has_value());
        EXPECT_EQ(exited->exitCode, code);
    }

    // As the surface tears down: its own mailbox closed first, then the thread stopped and joined.
    void stop() {
        notices.close();
        thread->stop();
        io->deinit();
    }

    TempDir tmux = std::move(TempDir::init().value());
    SharedTerminalState shared;
    std::unique_ptr<IoThread> thread;
};

TEST(IoThreadLive, TypedBytesComeBackAndTheChildSeesResizes) {
    LiveSurface surface;
    surface.startBash();
    surface.type("trap 'echo WIN\"\"CH-SEEN' WINCH\r");
    surface.type("echo he''llo\r");
    ASSERT_TRUE(surface.waitForText("hello"));

    surface.send(io_message::Resize{sizeOf(1000, 600)});
    ASSERT_TRUE(surface.waitForText("WINCH-SEEN"));
    surface.type("stty size\r");
    ASSERT_TRUE(surface.waitForText("30 100"));
    {
        std::lock_guard lock(surface.mutex);
        EXPECT_EQ(surface.terminal->cols, 100);
    }

    surface.type("exit 3\r");
    surface.expectExit(3);
}

// Keeps the calling thread, and every thread and process started from it meanwhile, on one processor,
// which a thread of its own keeps busy: the threads there take turns, as on a loaded machine.
struct OneBusyProcessor {
    OneBusyProcessor() {
        EXPECT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &before)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        EXPECT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
        busy = std::jthread([](std::stop_token stop) {
            while (!stop.stop_requested()) {
            }
        });
    }
    ~OneBusyProcessor() {
        busy.request_stop();
        busy.join();
        EXPECT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
    }

    cpu_set_t before;
    std::jthread busy;
};

// bash redraws its prompt when it learns a new size. However soon the redraw reaches the terminal,
// the resize has already cleared the old prompt, so it never clears the new one: after every resize
// the cursor's row shows the prompt. The surface's threads and the shell share one busy processor,
// so the shell, woken by the new size, often redraws (and its redraw is read) before the io thread
// goes on: the redraw races the resize.
TEST(IoThreadLive, ThePromptRedrawnAfterAResizeStaysOnTheScreen) {
    const OneBusyProcessor processor;
    LiveSurface surface;
    surface.io->backend.environment.put("PS1", "\\[\\e]133;A\\a\\]ready> ");
    surface.startBash();
    ASSERT_TRUE(surface.waitForText("ready>"));
    const auto promptOnCursorRow = [&](std::uint16_t columns) {
        std::lock_guard lock(surface.mutex);
        return surface.terminal->cols == columns &&
               renderRow(surface.terminal->screen(), surface.terminal->cursor().y).starts_with("ready> ");
    };
    for (int resize = 0; resize < 60; ++resize) {
        const std::uint16_t columns = 60 + resize % 20;
        surface.send(io_message::Resize{sizeOf(columns * 10, 600)});
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        while (!promptOnCursorRow(columns) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(promptOnCursorRow(columns)) << "resize " << resize << " to " << columns << " columns:\n"
                                                << surface.screen();
        // Taken as the renderer would, so that its mailbox never fills.
        while (surface.renderer.queue.pop()) {
        }
    }
}

// A prompt of two lines from a shell with our integration, through window resizes: after each the
// prompt's first line, and the output above it, are still on the screen. bash redraws only the prompt's
// last line when it learns a new size, so the terminal must clear only that line for it; zsh, fish and
// elvish redraw the whole prompt.
TEST(IoThreadLive, TwoLinePromptsKeepBothLinesThroughResizes) {
    struct Shell {
        const char* name;
        const char* program;
        const char* command;
        bool loginWrapper;   // with a user name, so the login wrapper runs the command
        const char* file;    // the start-up file that sets the prompt, below the home directory
        const char* prompt;  // its text
        const char* output;  // a command line that writes two lines
    };
    const Shell shells[] = {
        {"bash", "/bin/bash", "bash --rcfile ~/prompt.rc", false, "prompt.rc",
         R"(PS1='\[\e[44m\]FIRSTLINE\[\e[0m\]\n\[\e[41m\]PROMPT\[\e[0m\]> ')", R"(printf 'out1\nout2\n')"},
        {"zsh", "/usr/bin/zsh", "zsh", false, ".zshrc",
         R"(PS1=$'%{\e[44m%}FIRSTLINE%{\e[0m%}\n%{\e[41m%}PROMPT%{\e[0m%}> ')", R"(printf 'out1\nout2\n')"},
        {"fish", "/usr/bin/fish", "fish", true, ".config/fish/config.fish",
         R"(function fish_prompt; printf '\e[44mFIRSTLINE\e[0m\n\e[41mPROMPT\e[0m> '; end)", R"(printf 'out1\nout2\n')"},
        {"elvish", "/usr/bin/elvish", "elvish", true, ".config/elvish/rc.elv",
         "use vessa\nset edit:rprompt = { }\nset edit:prompt = { styled FIRSTLINE bg-blue; put \"\\n\"; styled PROMPT bg-red; put '> ' }", "echo out1; echo out2"},
    };
    for (const Shell& shell : shells) {
        SCOPED_TRACE(shell.name);
        if (::access(shell.program, X_OK) != 0) continue;
        LiveSurface surface;
        const std::string home = surface.tmux.path();
        std::filesystem::create_directories(std::filesystem::path(home + "/" + shell.file).parent_path());
        std::ofstream(home + "/" + shell.file) << shell.prompt << '\n';
        ExecBackendOptions options;
        options.command = CommandSpec{CommandSpec::Kind::Shell, {}, shell.command};
        options.resourcesDir = VESSA_TEST_RESOURCES_DIR;
        options.workingDirectory = home;
        for (const auto& [name, value] : {std::pair<const char*, std::string>{"HOME", home},
                                          {"PATH", "/usr/local/bin:/usr/bin:/bin"},
                                          {"LANG", "C.UTF-8"}}) {
            options.environment.put(name, value);
        }
        ExecSystem system = ExecSystem::process();
        const bool wrap = shell.loginWrapper;
        system.userEntry = [wrap]() -> std::expected<UserEntry, Error> {
            return UserEntry{std::nullopt, std::nullopt, wrap ? std::optional<std::string>("tester") : std::nullopt};
        };
        system.homeDir = [home]() -> std::expected<std::string, Error> { return home; };
        auto backend = ExecBackend::init(options, system);
        ASSERT_TRUE(backend.has_value());
        surface.io->backend = std::move(*backend);
        ASSERT_TRUE(surface.thread->start(*surface.io).has_value());

        ASSERT_TRUE(surface.waitForText("FIRSTLINE\nPROMPT>"));
        surface.type(std::string(shell.output) + "\r");
        ASSERT_TRUE(surface.waitForText("out1\nout2\nFIRSTLINE\nPROMPT>"));

        const auto promptOnCursorRow = [&](std::uint16_t columns) {
            std::lock_guard lock(surface.mutex);
            return surface.terminal->cols == columns &&
                   renderRow(surface.terminal->screen(), surface.terminal->cursor().y).starts_with("PROMPT> ");
        };
        for (const std::uint16_t columns : {100, 60, 90, 70}) {
            SCOPED_TRACE(testing::Message() << columns << " columns");
            surface.send(io_message::Resize{sizeOf(columns * 10, 480)});
            const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
            while (!promptOnCursorRow(columns) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ASSERT_TRUE(promptOnCursorRow(columns)) << surface.screen();
            std::string above;
            {
                std::lock_guard lock(surface.mutex);
                const std::uint16_t y = surface.terminal->cursor().y;
                for (std::uint16_t row = y >= 3 ? y - 3 : 0; row < y; ++row) {
                    above += plainRows(renderRow(surface.terminal->screen(), row));
                }
            }
            EXPECT_EQ(above, "out1\nout2\nFIRSTLINE\n") << surface.screen();
            // Taken as the renderer would, so that its mailbox never fills.
            while (surface.renderer.queue.pop()) {
            }
        }

        // Every row of the scrollback and the screen in the grid notation.
        const auto historyGrid = [](Screen& screen) {
            std::string grid;
            for (std::uint32_t row = 0; row < screen.pages().totalRows(); ++row) {
                if (row > 0) grid += '\n';
                grid += renderRow(screen, row, PointTag::Screen);
            }
            return grid;
        };
        // The cursor's row starts with the prompt's last line under its first line, and only blank rows
        // follow it in the whole history: no copy of the prompt anywhere after the output.
        const auto promptAloneAtTheEnd = [&](TerminalState& terminal, std::uint16_t rows) {
            Screen& screen = terminal.screen();
            const std::uint16_t y = terminal.cursor().y;
            if (terminal.rows != rows || y == 0 || !renderRow(screen, y).starts_with("PROMPT> ") ||
                plainRows(renderRow(screen, y - 1u)) != "FIRSTLINE\n") {
                return false;
            }
            std::string history = plainRows(historyGrid(screen));
            while (history.ends_with("\n\n")) history.pop_back();
            return history.ends_with("\nout1\nout2\nFIRSTLINE\nPROMPT>\n");
        };
        // A left click in the blank rows below the prompt leaves a tracked pin there. Fewer rows than
        // the clicked one, and then the rows back: the prompt stays whole on the screen and leaves no
        // copy behind.
        constexpr std::uint16_t kClickedRow = 20;
        Pin* click = nullptr;
        for (const std::uint16_t rows : {3, 24, 10, 24}) {
            SCOPED_TRACE(testing::Message() << rows << " rows");
            if (rows < kClickedRow) {
                std::lock_guard lock(surface.mutex);
                Screen& screen = surface.terminal->screen();
                ASSERT_LT(surface.terminal->cursor().y, kClickedRow);
                ASSERT_EQ(plainRows(renderRow(screen, kClickedRow)), "\n");
                // A new click moves the pin the last one left.
                const Pin at = *screen.pages().pin(Point{PointTag::Active, 5, kClickedRow});
                if (click == nullptr) click = screen.pages().trackPin(at);
                ASSERT_NE(click, nullptr);
                *click = at;
            }
            surface.send(io_message::Resize{sizeOf(700, rows * 20u)});
            const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
            std::unique_lock lock(surface.mutex);
            while (!promptAloneAtTheEnd(*surface.terminal, rows) && std::chrono::steady_clock::now() < deadline) {
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                lock.lock();
            }
            ASSERT_TRUE(promptAloneAtTheEnd(*surface.terminal, rows)) << historyGrid(surface.terminal->screen());
            EXPECT_EQ(screenInvariantViolations(surface.terminal->screen()), std::vector<std::string>{});
            lock.unlock();
            while (surface.renderer.queue.pop()) {
            }
        }
        std::lock_guard lock(surface.mutex);
        surface.terminal->screen().pages().untrackPin(click);
    }
}

TEST(IoThreadLive, FullScreenProgramsStartDrawAndQuitByKeys) {
    struct Case {
        const char* name;
        std::string command;
        std::string drawn;
        std::string quit;
    };
    const Case cases[] = {
        {"vim", "vim -u NONE -N -c 'set t_u7=' /dev/null", "\n~\n~\n", "\x1b:q!\r"},
        {"less", "seq 1000 | less", "\n22\n23\n", "q"},
        {"tmux", "tmux -f /dev/null new-session -s wendlow", "[wendlow]", "exit\r"},
    };
    LiveSurface surface;
    surface.startBash();
    surface.type("echo earlier'' output\r");
    ASSERT_TRUE(surface.waitForText("\nearlier output\n"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::system(("command -v " + std::string(c.name) + " > /dev/null").c_str()) != 0) continue;
        // The shell says when the program is gone; keys typed after it could reach the program instead.
        surface.type(c.command + "; echo back from '" + c.name + "'\r");
        ASSERT_TRUE(surface.waitForText(c.drawn));
        surface.type(c.quit);
        ASSERT_TRUE(surface.waitForText(std::string("\nback from ") + c.name + "\n"));
        // The program drew on the alternate screen: the shell's screen is back as it was.
        EXPECT_TRUE(surface.waitForText("\nearlier output\n"));
    }
}

// vim asks for the secondary attributes at start and keeps the answer in v:termresponse.
TEST(IoThreadLive, VimHearsTheSecondaryAttributes) {
    if (std::system("command -v vim > /dev/null") != 0) GTEST_SKIP() << "vim is not installed";
    LiveSurface surface;
    const std::string answer = surface.tmux.path() + "/termresponse";
    surface.startBash();
    surface.type("vim -u NONE -N -i NONE -n /dev/null; echo back from vim\r");
    ASSERT_TRUE(surface.waitForText("\n~\n~\n"));
    // The reply may still be on its way when vim has drawn: ask until vim has it.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (line.empty() && std::chrono::steady_clock::now() < deadline) {
        surface.type("\x1b:call writefile([v:termresponse], '" + answer + "')\r");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::ifstream in(answer);
        std::getline(in, line);
    }
    surface.type("\x1b:q!\r");
    ASSERT_TRUE(surface.waitForText("\nback from vim\n"));
    EXPECT_EQ(line, "\x1b[>1;10;0c");
}

TEST(IoThreadLive, StopWhileTheChildFloodsJoinsEveryThread) {
    LiveSurface surface;
    surface.startBash();
    surface.type("yes\r");
    ASSERT_TRUE(surface.waitForText("\ny\ny\ny\n"));
    surface.stop();
}

TEST(IoThreadLive, AMissingProgramExplainsItselfOnTheScreen) {
    LiveSurface surface;
    surface.start({"/nonexistent/wendlow-test-program"});
    ASSERT_TRUE(surface.waitForText("Requested executable not found. Please verify the command is on\nthe PATH"));
    surface.expectExit(1);
}

TEST(IoThreadLive, AFailedStartIsExplainedWithTheCursorHidden) {
    struct Case {
        const char* name;
        std::function<void(LiveSurface&)> prepare;
        std::string firstLine;
    };
    const Case cases[] = {
        {"no pty",
         [](LiveSurface& surface) {
             surface.io->backend.openPty = [](const winsize&) -> std::expected<PtyPair, Error> {
                 return std::unexpected(Error::OpenptyFailed);
             };
         },
         "Your system cannot allocate any more pty devices"},
        {"missing input",
         [](LiveSurface& surface) {
             surface.io->input = std::vector<InitialInput>{{InitialInput::Kind::path, "/nonexistent/wendlow-input"}};
         },
         "A configured `input` path was not found, was not readable,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveSurface surface;
        c.prepare(surface);
        surface.startBash();
        ASSERT_TRUE(surface.waitForText(c.firstLine));
        std::lock_guard lock(surface.mutex);
        EXPECT_FALSE(surface.terminal->modes.get(mode::cursorVisible));
        EXPECT_EQ(renderGrid(*surface.terminal).rfind(c.firstLine, 0), 0u);
    }
}

}  // namespace
}  // namespace vessa
