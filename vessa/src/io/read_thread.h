#pragma once

#include <pthread.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <span>

#include "io/shared_terminal_state.h"
#include "os/errors.h"

namespace vessa {

class PageBlockReserve;

// Parses one buffer of the child's output; called with the terminal-state mutex held.
using OutputParser = std::function<void(std::span<const std::uint8_t>)>;

// The ring of four slots that the gather thread fills from the pseudo-terminal and the reader thread
// parses, in order. `mutex` guards every field except the slot contents: the gather thread writes only
// the slot at `write_index` while `count` is below 4, the reader reads only the one at `read_index` while
// `count` is above 0.
struct GatherRing {
    static constexpr std::size_t kSlots = 4;
    static constexpr std::size_t kSlotSize = 65'536;
    // A batch under this size goes over at the first EAGAIN, without spinning or waiting.
    static constexpr std::size_t kSmallBatch = 1'024;
    // Immediate re-reads after an EAGAIN before the thread waits for more.
    static constexpr int kSpinLimit = 16;
    // How long a batch may wait for more output while the reader is busy, after the first wait.
    static constexpr std::int64_t kCoalesceWindowNanoseconds = 3'000'000;
    static constexpr int kCoalescePollMilliseconds = 1;

    std::array<std::uint64_t, kSlots> lengths{};
    std::uint64_t write_index = 0;
    std::uint64_t read_index = 0;
    std::uint64_t count = 0;
    std::mutex mutex;
    std::condition_variable not_empty;
    std::condition_variable not_full;
    // Read and write end; -1 when the pipe could not be made. A byte in it ends a coalescing wait.
    std::array<int, 2> idle_pipe{-1, -1};
    // The gather thread waits for more output although it already holds a batch.
    bool coalescing = false;
    bool done = false;
    std::array<std::array<std::uint8_t, kSlotSize>, kSlots> buffers;
};

// What the gather thread starts with; it frees it when it ends.
struct GatherArgs {
    int master = -1;
    int quit = -1;  // read end of the quit pipe; the reader owns it
    GatherRing* ring = nullptr;
};

struct GatherThread {
    // Reads the master into the ring until quit, hang-up, an input/output error or a failed wait; then
    // sets `done`. Takes ownership of `args` (a GatherArgs made with new).
    static void* main(void* args);
};

// What the reader thread starts with; it frees it when it ends.
struct ReadThreadStart {
    int master = -1;
    int quit = -1;  // read end of the quit pipe, closed by the reader
    std::mutex* terminalMutex = nullptr;
    // The renderer's hand-over counters; none: the reader never yields.
    SharedTerminalState* shared = nullptr;
    OutputParser parse;
    // Refilled before the first buffer and after each buffer's turn, with the terminal mutex released;
    // none: page blocks are mapped where the terminal asks for them.
    PageBlockReserve* pageReserve = nullptr;
};

struct ReadThread {
    // Makes the master non-blocking, starts the gather thread and parses each slot it hands over under
    // the terminal mutex, yielding to a waiting renderer after each. Ends once the gather thread is done
    // and every slot is parsed. Takes ownership of `start` (a ReadThreadStart made with new).
    static void* main(void* start);
    // Starts the reader on a thread of its own, which the caller joins. On failure `start` is freed and
    // its quit descriptor closed.
    static std::expected<pthread_t, Error> start(ReadThreadStart start);
};

// The scheduling class of the reading threads: nothing to set on Linux.
void setIoThreadQos();

}  // namespace vessa
