#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/io_derived_config.h"
#include "inspector/inspector_vt_handler.h"
#include "io/exec_backend.h"
#include "io/io_message.h"
#include "io/io_stream_handler.h"
#include "io/read_thread.h"
#include "io/renderer_sink.h"
#include "io/shared_terminal_state.h"
#include "io/surface_mailbox.h"
#include "os/blocking_queue.h"
#include "os/clock.h"
#include "os/loop_wakeup.h"
#include "stream/log_once_set.h"
#include "stream/stream.h"
#include "stream/terminal_stream_handler.h"
#include "terminal/terminal_state.h"

namespace vessa {

struct IoWriter;
class PageBlockReserve;

// The colours and cursor a configuration gives a terminal: a new terminal starts with them, and a
// configuration change applies them again (keeping the palette entries an application set).
struct TerminalDefaults {
    TerminalColors colors;
    CursorStyle cursorStyle = CursorStyle::Block;
    std::optional<bool> cursorBlink;
};
TerminalDefaults terminalDefaultsOf(const IoDerivedConfig& config);

// A surface's terminal I/O: the terminal, the child's backend, the configuration and size the io thread
// applies, and what the reader thread does with each buffer read from the pseudo-terminal.
class TerminalIo {
  public:
    // At most one reset-cursor-blink message per this interval, however much output arrives.
    static constexpr std::int64_t kCursorResetIntervalMs = 500;
    // The scope under which the terminal operations of live output log their failures.
    static constexpr LogScope kHandlerLog{"io_handler"};

    TerminalIo(TerminalState& terminal, std::mutex& rendererStateMutex, RendererSink& renderer,
               LoopWakeup& ioThreadWakeup, LoopWakeup& rendererWakeup,
               MonotonicClock clock = monotonicNanoseconds, LogOnceSet& logOnce = LogOnceSet::process());
    TerminalIo(const TerminalIo&) = delete;
    TerminalIo& operator=(const TerminalIo&) = delete;

    // Runs one buffer of child output through the terminal. The caller holds `rendererStateMutex`
    // for the whole call: the renderer reads the same terminal. (A std::mutex cannot tell whether
    // this thread owns it, so that is not checked.) Empty input is allowed; it still wakes the
    // renderer and may reset the cursor blink.
    void processOutput(std::span<const std::uint8_t> bytes);

    // Queues bytes for the pseudo-terminal, to be written by the I/O thread.
    void queueMessage(std::string_view bytes);
    // Queues a message for the I/O thread, releasing `rendererStateMutex` while a full mailbox drains.
    // Without a `writer`, writes go to `ptyWrite` and other messages are dropped.
    void queueIoMessage(IoMessage message);

    // Wakes the io thread now for what was queued so far, as processOutput does at its end; for a parse
    // that pauses with the mutex released.
    void flushQueuedMessages();

    // After the io thread was joined: ends the child, closes the pseudo-terminal and drops what the
    // mailbox still holds.
    void deinit();

    // When the last reset-cursor-blink message was sent; absent until the first output.
    std::optional<std::int64_t> lastCursorReset;
    TerminalState& terminal;
    std::mutex& rendererStateMutex;
    // Where the cursor-blink resets and the new sizes go.
    RendererSink& renderer;
    LoopWakeup& ioThreadWakeup;
    // Woken for every buffer of output so that the renderer draws the new state.
    LoopWakeup& rendererWakeup;
    // Written to the pseudo-terminal on ENQ; empty answers nothing.
    std::string answerback;
    // The io thread's mailbox: each write to the pseudo-terminal is queued on it, small ones inside the
    // message and longer ones as an owned copy. Without one, writes go to `ptyWrite`.
    const IoWriter* writer = nullptr;
    // Receives each write to the pseudo-terminal when there is no `writer`.
    std::function<void(std::string_view)> ptyWrite;
    // Set by every operation that queued a message for the I/O thread; the output path clears it
    // and wakes that thread once per buffer instead of once per message.
    bool messageQueued = false;
    Stream<IoStreamHandler> stream;

    // The child and its pseudo-terminal.
    ExecBackend backend;
    // The configuration the io thread applied last.
    IoDerivedConfig config;
    // The size the io thread applied last.
    SurfaceSize size;
    // The renderer's side of the terminal-state mutex; none: the reader never yields.
    SharedTerminalState* sharedState = nullptr;
    // The page blocks the terminal's memory keeps ready, refilled by the reader outside the lock; none: no
    // reserve.
    PageBlockReserve* pageReserve = nullptr;
    // Receives the child's exit, password-input changes and selection-scroll ticks.
    SurfaceMailbox* surfaceMailbox = nullptr;
    // The configured `input` values, typed once by the first start.
    std::optional<std::vector<InitialInput>> input;
    // What the reader does with each buffer; none: processOutput.
    OutputParser parseOutput;
    // While set, every byte of output is first recorded by the inspector, then applied.
    std::optional<InspectorAttachment> inspector;

  private:
    void resetCursorBlink();
    void notifyWriter();

    MonotonicClock clock_;
};

}  // namespace vessa
