/*
 * Runs the terminal's I/O on its own thread, around an event loop that waits on two wakeups: the
 * I/O mailbox's and a stop wakeup. init builds the loop and the stop wakeup, start launches main
 * on a new thread, and stop or the destructor notifies the stop wakeup and joins. main enters the
 * exec backend, registers both waits and runs the loop until stopCallback ends it; then it closes
 * the mailbox and stops the reader. mailboxCallback pops each message, and handleMessage turns it
 * into bytes queued for the child, changes to terminal state made under the renderer-state mutex,
 * or timers. The timers coalesce resizes, end synchronized output and tick selection scrolling,
 * and they reach this thread and the TerminalIo through the IoThreadContext that lives on main's
 * stack.
 */
#include "io/io_thread.h"

#include <pthread.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "io/io_mailbox.h"
#include "io/read_thread.h"
#include "io/terminal_io.h"
#include "os/alternate_signal_stack.h"
#include "os/log.h"
#include "terminal/modes.h"

namespace vessa {

namespace {

constexpr LogScope kIoThreadLog{"io_thread"};
constexpr LogScope kExecLog{"io_exec"};

// Printed for the InputNotFound and InputFailed errors.
constexpr std::string_view kInputText =
    "A configured `input` path was not found, was not readable,\n"
    "was too large, or the underlying pty failed to accept\n"
    "the write.\n"
    "\n"
    "Vessa can't continue since it can't guarantee that\n"
    "initial terminal state will be as desired. Please review\n"
    "the value of `input` in your configuration file and\n"
    "ensure that all the path values exist and are readable.";
// Printed for the OpenptyFailed error.
constexpr std::string_view kPtyText =
    "Your system cannot allocate any more pty devices.\n"
    "\n"
    "Vessa requires a pty device to launch a new terminal.\n"
    "This error is usually due to having too many terminal\n"
    "windows open or having another program that is using too\n"
    "many pty devices.\n"
    "\n"
    "Please free up some pty devices and try again.";
// Appended after the formatted error for every other error.
constexpr std::string_view kTailText =
    "\n"
    "\n"
    "The underlying shell or command was unable to be started.\n"
    "This error is usually due to exhausting a system resource.\n"
    "If this looks like a bug, please report it.\n"
    "\n"
    "This terminal is non-functional. Please close it and try again.";
// Printed instead when formatting the longer message throws bad_alloc.
constexpr std::string_view kOomText =
    "Out of memory. This terminal is non-functional. Please close it and try again.";

// Whole cells of `cell` pixels in `length`, divided as 32-bit floats and truncated; at least 1, also for
// a cell size of 0, which would otherwise divide into infinity.
std::uint16_t wholeCells(std::uint32_t length, std::uint32_t cell) {
    if (cell == 0) return 1;
    const float cells = static_cast<float>(length) / static_cast<float>(cell);
    // Saturates at the 16-bit limit instead of overflowing the cast; for example, 70000 px over 1
    // px cells gives 65535.
    if (cells >= 65535.0f) return 65535;
    // The cast truncates toward zero: 1000 px over 9 px cells is 111.1, giving 111, and 5 px over
    // 9 px cells is 0.55, giving 0, which is raised to 1.
    return std::max<std::uint16_t>(1, static_cast<std::uint16_t>(cells));
}

// Saturates pixel sizes at 65535 for the 16-bit winsize fields; for example, 70000 becomes 65535
// instead of wrapping.
std::uint16_t clampPixels(std::uint32_t pixels) { return static_cast<std::uint16_t>(std::min<std::uint32_t>(pixels, 0xFFFF)); }

// A view over the text's own characters, valid only while the viewed text is.
std::span<const std::byte> bytesOf(std::string_view text) { return std::as_bytes(std::span(text.data(), text.size())); }

}  // namespace

// Subtracts padding from the screen size and divides by the cell size. For example, a width of 800
// with 10 px of padding on each side and 10 px cells gives a width of 780 and 78 columns.
SurfaceGrid surfaceGrid(const SurfaceSize& size) {
    // Both paddings are summed in 64 bits so that two large 32-bit values cannot wrap. Padding
    // larger than the length gives 0, and wholeCells then still yields 1 cell.
    const auto less = [](std::uint32_t length, std::uint64_t padding) {
        return padding > length ? 0u : static_cast<std::uint32_t>(length - padding);
    };
    SurfaceGrid grid;
    grid.width = less(size.screenWidth, std::uint64_t{size.paddingLeft} + size.paddingRight);
    grid.height = less(size.screenHeight, std::uint64_t{size.paddingTop} + size.paddingBottom);
    grid.columns = wholeCells(grid.width, size.cellWidth);
    grid.rows = wholeCells(grid.height, size.cellHeight);
    return grid;
}

// Creates the loop first and then the stop wakeup, and forwards the first error. The nothrow
// allocation maps a failed new to OutOfMemory.
std::expected<std::unique_ptr<IoThread>, Error> IoThread::init(MonotonicClock clock) {
    auto loop = EventLoop::init(std::move(clock));
    if (!loop) return std::unexpected(loop.error());
    auto stop = LoopWakeup::init();
    if (!stop) return std::unexpected(stop.error());
    std::unique_ptr<IoThread> thread(new (std::nothrow) IoThread(std::move(*loop), std::move(*stop)));
    if (!thread) return std::unexpected(Error::OutOfMemory);
    return thread;
}

// Joins the thread so that it never runs on a destroyed IoThread.
IoThread::~IoThread() { stop(); }

// io is captured by reference, so it must outlive the thread. A thread that cannot be created is
// reported as SystemResources.
std::expected<void, Error> IoThread::start(TerminalIo& io) {
    try {
        thread_ = std::thread([this, &io] { main(io); });
    } catch (const std::system_error&) {
        return std::unexpected(Error::SystemResources);
    }
    return {};
}

void IoThread::stop() {
    // Before start, or after an earlier stop, there is no joinable thread, so a second call does
    // nothing.
    if (!thread_.joinable()) return;
    // A failed notify leaves nothing to do but wait: the port cannot fail while the thread runs.
    (void)stopWakeup.notify();
    thread_.join();
}

// Both waits carry the context as userdata, which is how the static callbacks find this thread and
// the TerminalIo.
void IoThread::registerWaits(IoThreadContext& context) {
    mailboxWait.args = loop_op::Wakeup{context.io->writer->mailbox->wakeup().fd()};
    mailboxWait.userdata = &context;
    mailboxWait.callback = mailboxCallback;
    loop->add(mailboxWait);
    stopWait.args = loop_op::Wakeup{stopWakeup.fd()};
    stopWait.userdata = &context;
    stopWait.callback = stopCallback;
    loop->add(stopWait);
}

void IoThread::main(TerminalIo& io) {
    AlternateSignalStack signalStack;
    ::pthread_setname_np(::pthread_self(), "io");

    IoThreadContext context;
    context.thread = this;
    context.io = &io;
    // A default reader starter is installed only when the backend brings none. It reads the master
    // pty, watches the quit pipe, and shares the renderer-state mutex. It parses through
    // io.processOutput unless a parser is configured.
    if (!io.backend.startReader) {
        io.backend.startReader = [&io](const ReaderStartRecord& record) {
            ReadThreadStart start;
            start.master = record.master;
            start.quit = record.quitPipe;
            start.terminalMutex = &io.rendererStateMutex;
            start.shared = io.sharedState;
            start.pageReserve = io.pageReserve;
            start.parse = io.parseOutput ? io.parseOutput
                                         : OutputParser([&io](std::span<const std::uint8_t> bytes) {
                                               io.processOutput(bytes);
                                           });
            return ReadThread::start(std::move(start));
        };
    }
    ExecThreadEnter enter;
    enter.loop = loop.get();
    enter.sharedState = io.sharedState;
    enter.surfaceMailbox = io.surfaceMailbox;
    enter.writer = io.writer;
    enter.input = &io.input;
    // Fills context.data, including the quit pipe that is closed below.
    std::expected<void, Error> outcome = io.backend.threadEnter(enter, context.data);
    if (outcome) {
        registerWaits(context);
        // Returns once stopCallback stops the loop, or with the loop's error.
        outcome = loop->run(RunMode::UntilDone);
        // Senders still waiting for room are let go before the reader, which may be one of them, is joined.
        io.writer->mailbox->close();
        io.backend.stopReader(context.data);
        // Closed once and set to -1 so that nothing closes the descriptor again.
        if (context.data.quitPipe >= 0) {
            ::close(context.data.quitPipe);
            context.data.quitPipe = -1;
        }
    }

    // A failure to enter or to run is written into the terminal itself, under the mutex that the
    // renderer also takes.
    if (!outcome) {
        kIoThreadLog.warning("error in io thread err={}", outcome.error());
        std::lock_guard lock(io.rendererStateMutex);
        explainStartFailure(io, outcome.error());
    }

    // While drainOnly is set, mailboxCallback discards messages instead of handling them.
    if (!loop->stopped()) {
        kIoThreadLog.warning("abrupt io thread exit detected, starting ovrel to drain mailbox");
        drainOnly = true;
        if (auto drained = loop->run(RunMode::UntilDone); !drained) {
            kIoThreadLog.error("failed to start ovrel loop for draining err={}", drained.error());
        }
    }
    // The loop still knows operations of the context on this stack: it goes first.
    loop.reset();
}

// Hides the cursor and clears the display before printing, so the message stands alone. The caller
// holds the renderer-state mutex.
void IoThread::explainStartFailure(TerminalIo& io, Error error) {
    TerminalState& terminal = io.terminal;
    terminal.modes.set(mode::cursorVisible, false);
    terminal.eraseDisplay(EraseDisplayMode::Complete, false);
    switch (error) {
        case Error::InputNotFound:
        case Error::InputFailed: (void)terminal.printString(kInputText); return;
        case Error::OpenptyFailed: (void)terminal.printString(kPtyText); return;
        default: break;
    }
    // Formatting allocates and may throw bad_alloc, in which case the fixed out-of-memory text is
    // printed instead.
    try {
        (void)terminal.printString(fmt::format("error starting IO thread: {}{}", error, kTailText));
    } catch (const std::bad_alloc&) {
        (void)terminal.printString(kOomText);
    }
}

// Drains the wakeup and stops the loop. Disarm keeps the callback from running again.
LoopAction IoThread::stopCallback(void* userdata, EventLoop& loop, LoopOperation&, LoopResult) {
    auto& context = *static_cast<IoThreadContext*>(userdata);
    context.thread->stopWakeup.drain();
    loop.stop();
    return LoopAction::Disarm;
}

LoopAction IoThread::mailboxCallback(void* userdata, EventLoop&, LoopOperation&, LoopResult result) {
    auto& context = *static_cast<IoThreadContext*>(userdata);
    IoThread& self = *context.thread;
    TerminalIo& io = *context.io;
    IoMailbox& mailbox = *io.writer->mailbox;
    // Drained before popping, so a push made after this point signals again and its message is
    // seen on the next wakeup.
    mailbox.wakeup().drain();
    // A failed wait is logged, and the wait stays armed.
    if (!result) {
        kIoThreadLog.error("error in wakeup err={}", result.error());
        return LoopAction::Rearm;
    }
    if (self.drainOnly) {
        // Each popped message frees what it owns as it goes.
        while (mailbox.queue().pop()) {
        }
        return LoopAction::Rearm;
    }
    bool handled = false;
    while (auto message = mailbox.queue().pop()) {
        handled = true;
        // The first failing message ends the batch; the messages behind it stay queued until the
        // next wakeup.
        if (auto done = self.handleMessage(context, *message); !done) {
            kIoThreadLog.error("error draining mailbox err={}", done.error());
            return LoopAction::Rearm;
        }
    }
    // The renderer is woken once per batch, and only if at least one message was handled.
    if (handled) {
        if (auto woken = io.rendererWakeup.notify(); !woken) kIoThreadLog.error("error draining mailbox err={}", woken.error());
    }
    return LoopAction::Rearm;
}

std::expected<void, Error> IoThread::write(IoThreadContext& context, std::span<const std::byte> bytes,
                                           bool linefeed) {
    // Only queues the bytes on the backend; the linefeed flag is passed through.
    return context.data.queueWrite(bytes, linefeed);
}

// Replies written by this thread never apply linefeed mode.
std::expected<void, Error> IoThread::write(IoThreadContext& context, std::string_view bytes) {
    return write(context, bytesOf(bytes), false);
}

std::expected<void, Error> IoThread::handleMessage(IoThreadContext& context, IoMessage& message) {
    TerminalIo& io = *context.io;
    std::mutex& mutex = io.rendererStateMutex;
    TerminalState& terminal = io.terminal;
    using namespace io_message;
    switch (ioMessageKind(message)) {
        // Answers only when forced or when the application enabled the mode, with 1 for a dark
        // theme and 2 otherwise. The mode and theme are read under the lock, and the write happens
        // outside it.
        case IoMessageKind::color_scheme_report: {
            bool dark;
            {
                std::lock_guard lock(mutex);
                if (!std::get<ColorSchemeReport>(message).force && !terminal.modes.get(mode::colorSchemeReports)) {
                    return {};
                }
                dark = io.config.conditional_state.theme == ConditionalState::Theme::Dark;
            }
            return write(context, dark ? "\x1b[?997;1n" : "\x1b[?997;2n");
        }
        case IoMessageKind::visibility_report: {
            const auto& report = std::get<VisibilityReport>(message);
            {
                std::lock_guard lock(mutex);
                if (!report.force && !terminal.modes.get(mode::statusReports)) return {};
            }
            return write(context, report.visible ? "\x1b[?999;1n" : "\x1b[?999;2n");
        }
        // Aborts the process at once; nothing after this runs.
        case IoMessageKind::crash:
            std::fputs("crash request, crashing intentionally\n", stderr);
            std::abort();
        case IoMessageKind::change_config: {
            OwnedConfig& owned = std::get<ChangeConfig>(message).config;
            // An empty config record is ignored.
            if (owned.get() == nullptr) return {};
            // The record itself is released with the message; its values move into the terminal's I/O.
            return changeConfig(context, *owned.get());
        }
        case IoMessageKind::inspector: inspector = std::get<Inspector>(message).active; return {};
        // Only records the size; the resize timer applies it later.
        case IoMessageKind::resize: queueResize(context, std::get<Resize>(message).size); return {};
        // The lock is held while the report is built and queued.
        case IoMessageKind::size_report: {
            std::lock_guard lock(mutex);
            return sizeReport(io, context, std::get<io_message::SizeReport>(message).style);
        }
        case IoMessageKind::clear_screen: return clearScreen(context, std::get<ClearScreen>(message).history);
        case IoMessageKind::scroll_viewport: {
            std::lock_guard lock(mutex);
            terminal.screen().scrollViewport(std::get<ScrollViewport>(message).request);
            return {};
        }
        case IoMessageKind::selection_scroll: selectionScroll(context, std::get<SelectionScroll>(message).active); return {};
        // Marks the images dirty because the viewport moves, then wakes the renderer directly and
        // returns any error that notify gives.
        case IoMessageKind::jump_to_prompt: {
            {
                std::lock_guard lock(mutex);
                Screen& screen = terminal.screen();
                screen.images.dirty = true;
                screen.pages().scroll(ViewportScroll::byPrompts(std::get<JumpToPrompt>(message).delta));
            }
            return io.rendererWakeup.notify();
        }
        case IoMessageKind::start_synchronized_output: startSynchronizedOutput(context); return {};
        // Applies to every later write_small, write_stable and write_alloc message.
        case IoMessageKind::linefeed_mode: linefeedMode = std::get<LinefeedMode>(message).enabled; return {};
        case IoMessageKind::focused: {
            const bool focused = std::get<Focused>(message).focused;
            bool report;
            {
                std::lock_guard lock(mutex);
                report = terminal.modes.get(mode::focusEvents);
            }
            // The focus sequence is written only when the application asked for focus events. An
            // encoding failure is logged, not returned, and the backend is told the focus either
            // way.
            if (report) {
                if (auto written = write(context, focused ? "\x1b[I" : "\x1b[O"); !written) {
                    kExecLog.error("error encoding focus event err={}", written.error());
                }
            }
            context.data.setFocused(focused);
            return {};
        }
        case IoMessageKind::write_small: return write(context, std::get<WriteSmall>(message).bytes(), linefeedMode);
        case IoMessageKind::write_stable: return write(context, std::get<WriteStable>(message).data, linefeedMode);
        case IoMessageKind::write_alloc:
            // The buffer is freed with the message, also when queuing failed.
            return write(context, std::get<WriteAlloc>(message).data.bytes(), linefeedMode);
    }
    // Reached only for a kind outside the handled cases.
    return {};
}

// Reports the cell size from io.size, with the rows and columns computed by surfaceGrid from the
// same size.
std::expected<void, Error> IoThread::sizeReport(TerminalIo& io, IoThreadContext& context, SizeReportStyle style) {
    const SurfaceGrid grid = surfaceGrid(io.size);
    fmt::memory_buffer report;
    SizeReport::encode(std::back_inserter(report), style,
                       SizeInfo{io.size.cellWidth, io.size.cellHeight, grid.rows, grid.columns});
    return context.data.queueWrite(std::as_bytes(std::span(report.data(), report.size())), false);
}

std::expected<void, Error> IoThread::changeConfig(IoThreadContext& context, IoDerivedConfig& next) {
    TerminalIo& io = *context.io;
    TerminalState& terminal = io.terminal;
    bool reportScheme;
    bool dark;
    {
        std::lock_guard lock(io.rendererStateMutex);
        // The incoming config is moved out of the message's record, so the record is left emptied.
        io.config = std::move(next);
        const IoDerivedConfig& config = io.config;
        io.answerback = config.enquiry_response;

        const TerminalDefaults defaults = terminalDefaultsOf(config);
        terminal.defaultCursorStyle = defaults.cursorStyle;
        terminal.defaultCursorBlink = defaults.cursorBlink;
        // Cursor defaults reach the screen only while the application has not set its own style.
        // Blinking is on when the config leaves cursor_blink unset, or sets it true.
        if (terminal.cursorStyleIsDefault) {
            terminal.modes.set(mode::cursorBlinking, !config.cursor_blink || *config.cursor_blink);
            terminal.active().cursorStyle = terminal.defaultCursorStyle;
        }

        // The scheme may have changed: an application that asked for reports hears about it. Answered here
        // rather than queued on this thread's own mailbox, which may be full and is drained by nobody else.
        reportScheme = terminal.modes.get(mode::colorSchemeReports);
        dark = config.conditional_state.theme == ConditionalState::Theme::Dark;

        TerminalColors& colors = terminal.colors;
        colors.defaultPalette = defaults.colors.defaultPalette;
        for (std::size_t entry = 0; entry < colors.palette.size(); ++entry) {
            // changed holds one bit per palette entry in 64-bit words: entry 70 is bit 6 of word
            // 1. Entries that the application set are kept, and only the others take the new
            // defaults.
            const bool changedByApplication = (colors.changed[entry / 64] >> (entry % 64)) & 1;
            if (!changedByApplication) colors.palette[entry] = defaults.colors.palette[entry];
        }
        terminal.flags.set(TerminalFlags::kPaletteDirty, true);
        colors.background.defaultValue = defaults.colors.background.defaultValue;
        colors.foreground.defaultValue = defaults.colors.foreground.defaultValue;
        colors.cursor.defaultValue = defaults.colors.cursor.defaultValue;

        // Sets the image storage limit on each screen that exists, primary and alternate.
        for (const ScreenKey key : {ScreenKey::Primary, ScreenKey::Alternate}) {
            if (TerminalScreen* screen = terminal.screenFor(key)) screen->screen->images.setLimit(screen->screen->pages(), config.image_storage_limit);
        }
    }
    // Written after the lock is released.
    if (reportScheme) return write(context, dark ? "\x1b[?997;1n" : "\x1b[?997;2n");
    return {};
}

std::expected<void, Error> IoThread::clearScreen(IoThreadContext& context, bool history) {
    TerminalIo& io = *context.io;
    TerminalState& terminal = io.terminal;
    {
        std::lock_guard lock(io.rendererStateMutex);
        // On the alternate screen nothing is cleared and nothing is written.
        if (terminal.activeKey == ScreenKey::Alternate) return {};
        Screen& screen = terminal.screen();
        // A selection is untracked and dropped, and a full redraw is requested.
        if (screen.selection) {
            screen.selection->untrack(screen.pages());
            screen.selection.reset();
            terminal.flags.set(TerminalFlags::kFullRedraw, true);
        }
        // With history, the scrollback is erased as well, and the cursor reloads its position
        // afterwards.
        if (history) {
            terminal.eraseDisplay(EraseDisplayMode::Scrollback, false);
            screen.cursorReload();
        }
        // The cursor counts as at a prompt when its row is marked as a prompt or its content is
        // anything but output.
        const bool atPrompt = screen.cursor.pageRow->semanticPrompt() != Row::SemanticPrompt::None ||
                              screen.cursor.semanticContent != Cell::SemanticContent::Output;
        // Away from a prompt, the rows above the cursor are erased and the cursor row stays. For
        // example, with cursor.y of 5, active rows 0 to 4 go. All images are deleted, and no form
        // feed is sent.
        if (!atPrompt) {
            if (screen.cursor.y > 0) {
                screen.pages().eraseRows(Point{PointTag::Active, 0, 0},
                                         Point{PointTag::Active, 0, static_cast<std::uint32_t>(screen.cursor.y - 1)});
                screen.cursorReload();
            }
            screen.images.deleteSelected(screen, terminal.imageGrid(),
                                         GraphicsDelete{.selector = GraphicsDelete::All{}, .deleteData = true});
            return {};
        }
        // At a prompt, the whole display is erased.
        terminal.eraseDisplay(EraseDisplayMode::Complete, false);
    }
    // The shell draws its prompt again on a form feed.
    return write(context, "\x0c");
}

void IoThread::queueResize(IoThreadContext& context, const SurfaceSize& size) {
    // A later size replaces an earlier one that has not yet been applied.
    pendingResize = size;
    resizePending = true;
    // The first change of a burst starts the window; later ones only replace the size.
    if (resizeTimer.state() == LoopOperationState::Dead) {
        // A timer is started only when none is live.
        loop->timer(resizeTimer, kResizeCoalesceMs, &context, resize);
    }
}

void IoThread::startSynchronizedOutput(IoThreadContext& context) {
    // Each start restarts the timer, so the mode is cleared kSyncResetMs after the last start
    // message.
    loop->timerReset(syncTimer, syncCancel, kSyncResetMs, &context, syncResetCallback);
}

void IoThread::selectionScroll(IoThreadContext& context, bool active) {
    selectionScrolling = active;
    // Clearing the flag is all a stop takes: the running tick sees it and ends.
    if (active && selectionScrollTimer.state() == LoopOperationState::Dead) {
        // Starts ticking only when scrolling begins and no tick timer is live.
        loop->timer(selectionScrollTimer, kSelectionScrollMs, &context, selectionScrollCallback);
    }
}

LoopAction IoThread::resize(void* userdata, EventLoop&, LoopOperation&, LoopResult result) {
    if (!result) {
        // A cancelled timer disarms without a warning.
        if (result.error() != Error::Canceled) kIoThreadLog.warning("error during coalesce callback err={}", result.error());
        return LoopAction::Disarm;
    }
    auto& context = *static_cast<IoThreadContext*>(userdata);
    IoThread& self = *context.thread;
    TerminalIo& io = *context.io;
    // With nothing pending, the timer only ends. The next queueResize starts a new one, since this
    // callback always disarms.
    if (!self.resizePending) return LoopAction::Disarm;
    const SurfaceSize size = self.pendingResize;
    self.resizePending = false;
    io.size = size;

    const SurfaceGrid grid = surfaceGrid(size);
    ExecBackend& backend = io.backend;
    // The backend keeps the cell grid and text-area pixels from surfaceGrid.
    backend.columns = grid.columns;
    backend.rows = grid.rows;
    backend.textAreaWidth = grid.width;
    backend.textAreaHeight = grid.height;
    // Any failure logs a warning and disarms; the steps after it are skipped.
    const auto failed = [](Error error) {
        kIoThreadLog.warning("error during resize err={}", error);
        return LoopAction::Disarm;
    };
    // The terminal takes the new size (clearing the prompt the shell is about to draw again) before
    // the child learns it: a redraw that the child makes at once and that reaches the terminal first
    // would otherwise be cleared with the old prompt.
    {
        std::lock_guard lock(io.rendererStateMutex);
        TerminalState::ResizeOptions options;
        options.cols = grid.columns;
        options.rows = grid.rows;
        options.cellSize = TerminalState::ResizeOptions::CellSize{size.cellWidth, size.cellHeight};
        if (auto resized = io.terminal.resize(io.terminal.memory(), options); !resized) {
            return failed(resized.error());
        }
    }
    // The renderer gets the full surface size, padding included, and is then woken.
    io.renderer.resize(size);
    (void)io.rendererWakeup.notify();
    // The pty learns the size only when it is open; winsize takes rows, columns, then width and
    // height in pixels.
    if (backend.ptyOpen) {
        const winsize window{grid.rows, grid.columns, clampPixels(grid.width), clampPixels(grid.height)};
        if (::ioctl(backend.pty.master, TIOCSWINSZ, &window) != 0) return failed(Error::IoctlFailed);
    }
    // Reported only once the pseudo-terminal holds the size: the child must never hear in-band of a size
    // that the kernel refused and that TIOCGWINSZ contradicts.
    std::lock_guard lock(io.rendererStateMutex);
    // Sent only when the application enabled in-band size reports.
    if (io.terminal.modes.get(mode::inBandSizeReports)) {
        if (auto reported = sizeReport(io, context, SizeReportStyle::InBand); !reported) {
            return failed(reported.error());
        }
    }
    return LoopAction::Disarm;
}

// Turns synchronized output off and wakes the renderer so it sees the change.
LoopAction IoThread::syncResetCallback(void* userdata, EventLoop&, LoopOperation&, LoopResult result) {
    if (!result) {
        if (result.error() != Error::Canceled) kIoThreadLog.warning("error during sync reset callback err={}", result.error());
        return LoopAction::Disarm;
    }
    TerminalIo& io = *static_cast<IoThreadContext*>(userdata)->io;
    std::lock_guard lock(io.rendererStateMutex);
    io.terminal.modes.set(mode::synchronizedOutput, false);
    (void)io.rendererWakeup.notify();
    return LoopAction::Disarm;
}

// Sends one tick carrying the current scrolling flag. While scrolling continues, it re-arms the
// same operation with a new timer, which is why it returns Disarm.
LoopAction IoThread::selectionScrollCallback(void* userdata, EventLoop& loop, LoopOperation& operation,
                                             LoopResult result) {
    if (!result) {
        if (result.error() != Error::Canceled) {
            kIoThreadLog.warning("error during selection scroll callback err={}", result.error());
        }
        return LoopAction::Disarm;
    }
    auto& context = *static_cast<IoThreadContext*>(userdata);
    // After a stop, the next tick still goes out carrying false, and it is the last tick.
    const bool scrolling = context.thread->selectionScrolling;
    // A full mailbox drops the tick: the next one comes 15 ms later.
    if (context.io->surfaceMailbox != nullptr) {
        (void)context.io->surfaceMailbox->push(surface_message::SelectionScrollTick{scrolling}, PushTimeout::instant());
    }
    // Re-arms every kSelectionScrollMs only while scrolling is still active.
    if (scrolling) loop.timer(operation, kSelectionScrollMs, userdata, selectionScrollCallback);
    return LoopAction::Disarm;
}

}  // namespace vessa
