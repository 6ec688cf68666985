#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <thread>

#include "io/exec_thread_data.h"
#include "io/io_message.h"
#include "os/clock.h"
#include "os/errors.h"
#include "os/event_loop.h"
#include "os/loop_operation.h"
#include "os/loop_wakeup.h"
#include "stream/reports.h"

namespace vessa {

class IoThread;
class TerminalIo;

// The user data of every callback the io thread registers; lives on the io thread's stack while it runs.
struct IoThreadContext {
    ExecThreadData data;
    IoThread* thread = nullptr;
    TerminalIo* io = nullptr;
};

// The grid a surface size holds: columns and rows of whole cells (at least 1 each), and the text area in
// pixels (the screen less its padding, 0 when the padding is larger).
struct SurfaceGrid {
    std::uint16_t columns = 1;
    std::uint16_t rows = 1;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
SurfaceGrid surfaceGrid(const SurfaceSize& size);

// A surface's io thread: starts the child, serves the io mailbox, runs the resize, synchronized-output and
// selection-scroll timers, and explains a failed start on the screen.
class IoThread {
  public:
    static constexpr std::uint64_t kResizeCoalesceMs = 25;
    static constexpr std::uint64_t kSyncResetMs = 1'000;
    static constexpr std::uint64_t kSelectionScrollMs = 15;

    // The loop runs on `clock` (tests give their own).
    static std::expected<std::unique_ptr<IoThread>, Error> init(MonotonicClock clock = monotonicNanoseconds);
    ~IoThread();
    IoThread(const IoThread&) = delete;
    IoThread& operator=(const IoThread&) = delete;

    // Runs `main` on a thread of its own; `io` must outlive it.
    std::expected<void, Error> start(TerminalIo& io);
    // Asks the thread to stop and joins it. The surface closes its own mailbox first, so that nothing the
    // thread sends it can block.
    void stop();

    // The thread's body: start the child, serve the loop until stopped, stop the reader, and explain a
    // failed start on the screen.
    void main(TerminalIo& io);

    // Registers the mailbox and stop waits with `context` as their user data.
    void registerWaits(IoThreadContext& context);
    // Handles one message; a failure stops the drain.
    std::expected<void, Error> handleMessage(IoThreadContext& context, IoMessage& message);
    // Queues the size report of `style` for the current size.
    static std::expected<void, Error> sizeReport(TerminalIo& io, IoThreadContext& context, SizeReportStyle style);
    // Writes `error`'s explanation over the screen with the cursor hidden; the caller holds the mutex.
    static void explainStartFailure(TerminalIo& io, Error error);

    static LoopAction mailboxCallback(void* userdata, EventLoop& loop, LoopOperation& operation, LoopResult result);
    static LoopAction stopCallback(void* userdata, EventLoop& loop, LoopOperation& operation, LoopResult result);
    static LoopAction resize(void* userdata, EventLoop& loop, LoopOperation& operation, LoopResult result);
    static LoopAction syncResetCallback(void* userdata, EventLoop& loop, LoopOperation& operation, LoopResult result);
    static LoopAction selectionScrollCallback(void* userdata, EventLoop& loop, LoopOperation& operation,
                                              LoopResult result);

    std::unique_ptr<EventLoop> loop;
    LoopWakeup stopWakeup;
    LoopOperation mailboxWait;
    LoopOperation stopWait;
    LoopOperation selectionScrollTimer;
    LoopOperation resizeTimer;
    LoopOperation syncTimer;
    LoopOperation syncCancel;
    SurfaceSize pendingResize;
    bool resizePending = false;
    bool selectionScrolling = false;
    // Set after an abnormal end: the mailbox is emptied without handling anything.
    bool drainOnly = false;
    bool linefeedMode = false;
    bool inspector = false;

  private:
    IoThread(std::unique_ptr<EventLoop> loop, LoopWakeup stopWakeup)
        : loop(std::move(loop)), stopWakeup(std::move(stopWakeup)) {}

    std::expected<void, Error> write(IoThreadContext& context, std::span<const std::byte> bytes, bool linefeed);
    std::expected<void, Error> write(IoThreadContext& context, std::string_view bytes);
    std::expected<void, Error> changeConfig(IoThreadContext& context, IoDerivedConfig& config);
    std::expected<void, Error> clearScreen(IoThreadContext& context, bool history);
    void queueResize(IoThreadContext& context, const SurfaceSize& size);
    void startSynchronizedOutput(IoThreadContext& context);
    void selectionScroll(IoThreadContext& context, bool active);

    std::thread thread_;
};

}  // namespace vessa
