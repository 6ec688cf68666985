#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "io/io_writer.h"
#include "io/shared_terminal_state.h"
#include "io/surface_mailbox.h"
#include "os/event_loop.h"
#include "os/loop_operation.h"

namespace vessa {

struct ExecThreadData;

// One pooled write to the pseudo-terminal: at most 64 bytes.
struct WriteRequest {
    static constexpr std::size_t kCapacity = 64;

    ExecThreadData* owner = nullptr;
    LoopOperation operation;
    WriteRequest* next = nullptr;  // in the write queue, or in the free list
    std::array<std::byte, kCapacity> data{};
    std::size_t length = 0;
    std::size_t written = 0;
};

// Write requests are made in blocks and never freed one by one: a finished request goes back to the free
// list, so steady typing allocates nothing. Everything is freed with the pool.
class WriteRequestPool {
  public:
    // A free request, or a new one; null when none can be allocated.
    WriteRequest* take();
    void give(WriteRequest* request);
    // How many requests were ever made.
    std::size_t made() const { return made_; }

  private:
    static constexpr std::size_t kBlock = 16;
    std::vector<std::unique_ptr<WriteRequest[]>> blocks_;
    std::size_t usedInLastBlock_ = kBlock;
    std::size_t made_ = 0;
    WriteRequest* free_ = nullptr;
};

// The io thread's state of a running child: the ordered write queue, the terminal-mode poll and the exit
// watch. Filled by ExecBackend::threadEnter; everything here runs on the io thread.
struct ExecThreadData {
    // Terminal-mode states: bit 0 canonical input, bit 1 echo; 3 also stands for unknown.
    static constexpr std::uint8_t kModeUnknown = 3;
    static constexpr std::uint8_t kPasswordInput = 1;
    static constexpr std::uint64_t kModePollMs = 200;

    ExecThreadData() = default;
    ExecThreadData(const ExecThreadData&) = delete;
    ExecThreadData& operator=(const ExecThreadData&) = delete;
    // Closes the quit pipe's write end.
    ~ExecThreadData();

    std::int64_t startInstant = 0;  // monotonicNanoseconds
    WriteRequestPool pool;
    WriteRequest* queueHead = nullptr;
    WriteRequest* queueTail = nullptr;
    LoopOperation exitWatch;
    std::optional<pthread_t> readerThread;
    LoopOperation modePollTimer;
    int writeFd = -1;
    std::optional<pid_t> pid;
    int quitPipe = -1;  // write end; the reader owns the read end
    int modeFd = -1;
    bool exited = false;
    bool focused = true;
    std::uint8_t terminalModeState = kModeUnknown;
    EventLoop* loop = nullptr;
    SharedTerminalState* sharedState = nullptr;
    SurfaceMailbox* surfaceMailbox = nullptr;
    const IoWriter* writer = nullptr;

    // Queues bytes for the child in requests of at most 64 bytes; only the head of the queue is ever
    // submitted, so the child reads them in order. With `linefeed` each CR becomes CR LF. After the child
    // exited nothing is written (success). OutOfMemory when no request can be made; what this call queued
    // before stays queued.
    std::expected<void, Error> queueWrite(std::span<const std::byte> bytes, bool linefeed);
    std::expected<void, Error> queueWrite(std::string_view bytes, bool linefeed);

    // Reads the pseudo-terminal's modes and tells the surface when password input starts or ends.
    void checkTerminalMode();
    // Arms the mode poll 200 ms from now.
    void armModePoll();
    // Focus lost: the poll stops at its next tick. Focus gained: one check at once and the poll again.
    void setFocused(bool focused);
    // The child's start instant is now.
    void recordStart();
    // Starts watching the child for its exit.
    void watchExit(pid_t child);

    static LoopAction writeCallback(void* userdata, EventLoop& loop, LoopOperation& operation,
                                    LoopResult result);
    static LoopAction termiosTimerCallback(void* userdata, EventLoop& loop, LoopOperation& operation,
                                           LoopResult result);
    static LoopAction processExitCallback(void* userdata, EventLoop& loop, LoopOperation& operation,
                                          LoopResult result);

  private:
    static constexpr int kDirectWritesPerWakeup = 256;
    static constexpr std::size_t kRequestsPerWrite = 64;

    void submit(WriteRequest& request);
    void finishHead();
    void writeWhileReady();
};

// The exit code a surface reports for a reaped wait status: the exit status, or 128 + the signal.
std::uint32_t exitCodeFromWaitStatus(int status);

}  // namespace vessa
