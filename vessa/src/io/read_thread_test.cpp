#include "io/read_thread.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "io/exec_backend.h"
#include "io/pty.h"
#include "io/io_test_support.h"
#include "screen/page_block_reserve.h"
#include "screen/page_capacity.h"
#include "terminal/terminal_state.h"

namespace vessa {
namespace {

using test_support::kHangGuard;

std::string patternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::mt19937 random(static_cast<std::uint32_t>(size));
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

// A pseudo-terminal whose slave passes bytes through unchanged, with a thread that writes into it.
struct RawPty {
    RawPty() {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 80;
        auto opened = openPty(size);
        EXPECT_TRUE(opened.has_value());
        pty = *opened;
        termios modes{};
        EXPECT_EQ(::tcgetattr(pty.slave, &modes), 0);
        ::cfmakeraw(&modes);
        EXPECT_EQ(::tcsetattr(pty.slave, TCSANOW, &modes), 0);
    }
    ~RawPty() {
        if (writer.joinable()) writer.join();
        closeSlave();
        if (pty.master >= 0) ::close(pty.master);
    }

    void closeSlave() {
        if (pty.slave >= 0) ::close(pty.slave);
        pty.slave = -1;
    }

    // Writes `bytes` from a thread of its own (the slave blocks while the master is not read).
    void writeAsync(std::string bytes, bool hangUpAfter = false) {
        writer = std::thread([this, bytes = std::move(bytes), hangUpAfter] {
            std::size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t n = ::write(pty.slave, bytes.data() + done, bytes.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
                written = done;
            }
            if (hangUpAfter) closeSlave();
        });
    }

    PtyPair pty;
    std::thread writer;
    std::atomic<std::size_t> written{0};
};

// The gather thread over a ring this test consumes as the reader would.
struct GatherHarness {
    explicit GatherHarness(int master, bool idlePipe = true) {
        EXPECT_EQ(::pipe2(quit, O_CLOEXEC), 0);
        if (idlePipe) {
            int idle[2];
            EXPECT_EQ(::pipe2(idle, O_CLOEXEC | O_NONBLOCK), 0);
            ring->idle_pipe = {idle[0], idle[1]};
        }
        const int status = ::fcntl(master, F_GETFL);
        EXPECT_EQ(::fcntl(master, F_SETFL, status | O_NONBLOCK), 0);
        auto started = startReaderThread(GatherThread::main, new GatherArgs{master, quit[0], ring.get()});
        EXPECT_TRUE(started.has_value());
        thread = *started;
    }
    ~GatherHarness() {
        stop();
        ::close(quit[0]);
        for (const int fd : ring->idle_pipe) {
            if (fd >= 0) ::close(fd);
        }
    }

    // The next handed-over slot, or nothing once the gather thread is done with all of them.
    std::optional<std::string> take() {
        std::string slot;
        int wake = -1;
        {
            std::unique_lock lock(ring->mutex);
            const bool ready = ring->not_empty.wait_for(lock, kHangGuard, [&] { return ring->count > 0 || ring->done; });
            EXPECT_TRUE(ready);
            if (ring->count == 0) return std::nullopt;
            const std::uint64_t length = ring->lengths[ring->read_index];
            EXPECT_GT(length, 0u);
            EXPECT_LE(length, GatherRing::kSlotSize);
            slot.assign(reinterpret_cast<const char*>(ring->buffers[ring->read_index].data()), length);
            ring->read_index = (ring->read_index + 1) % GatherRing::kSlots;
            --ring->count;
            if (ring->count == 0 && ring->coalescing) wake = ring->idle_pipe[1];
        }
        ring->not_full.notify_one();
        if (wake >= 0) {
            EXPECT_EQ(::write(wake, "i", 1), 1);
        }
        return slot;
    }

    std::string takeBytes(std::size_t total) {
        std::string all;
        while (all.size() < total) {
            auto slot = take();
            if (!slot) break;
            all += *slot;
        }
        return all;
    }

    bool waitFor(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(ring->mutex);
                if (condition()) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    void stop() {
        if (!thread) return;
        EXPECT_EQ(::write(quit[1], "x", 1), 1);
        // Free every slot so that a gather thread waiting for room sees the quit byte.
        while (take()) {
        }
        ::pthread_join(*thread, nullptr);
        thread.reset();
        ::close(quit[1]);
    }

    std::unique_ptr<GatherRing> ring = std::make_unique<GatherRing>();
    int quit[2] = {-1, -1};
    std::optional<pthread_t> thread;
};

TEST(GatherThread, HandsTheStreamOverInOrderInNonEmptySlotsOfAtMost64KiB) {
    // Around the small-batch limit, exactly one slot, and more than the whole ring; with and without the
    // idle pipe that ends a coalescing wait early.
    for (const std::size_t size : {std::size_t{1}, std::size_t{1'023}, std::size_t{1'024}, std::size_t{65'536},
                                   std::size_t{4 * 65'536 + 10}, std::size_t{300 * 1'024}}) {
        for (const bool idlePipe : {true, false}) {
            SCOPED_TRACE(::testing::Message() << size << " bytes, idle pipe " << idlePipe);
            RawPty pty;
            GatherHarness gather(pty.pty.master, idlePipe);
            const std::string sent = patternBytes(size);
            pty.writeAsync(sent);
            EXPECT_TRUE(gather.takeBytes(size) == sent);
        }
    }
}

TEST(GatherThread, AFullRingStopsReadingUntilTheReaderFreesASlot) {
    RawPty pty;
    GatherHarness gather(pty.pty.master);
    const std::string sent = patternBytes(1024 * 1024);
    pty.writeAsync(sent);
    ASSERT_TRUE(gather.waitFor([&] { return gather.ring->count == GatherRing::kSlots; }));
    // Nothing more is read while the ring is full: the child's writes wait in the kernel.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LT(pty.written.load(), sent.size());
    EXPECT_TRUE(gather.takeBytes(sent.size()) == sent);
}

TEST(GatherThread, OutputBeforeTheHangUpIsHandedOverBeforeTheEnd) {
    // The child wrote its last words and went away before the thread started, or while it was waiting.
    for (const bool hangUpFirst : {true, false}) {
        SCOPED_TRACE(hangUpFirst ? "hang-up before start" : "hang-up while waiting");
        RawPty pty;
        const std::string lastWords = "Requested executable not found.\r\n";
        std::optional<GatherHarness> gather;
        if (hangUpFirst) {
            ASSERT_EQ(::write(pty.pty.slave, lastWords.data(), lastWords.size()),
                      static_cast<ssize_t>(lastWords.size()));
            pty.closeSlave();
            gather.emplace(pty.pty.master);
        } else {
            gather.emplace(pty.pty.master);
            pty.writeAsync(lastWords, true);
        }
        EXPECT_EQ(gather->takeBytes(lastWords.size()), lastWords);
        EXPECT_EQ(gather->take(), std::nullopt);
        EXPECT_TRUE(gather->waitFor([&] { return gather->ring->done; }));
    }
}

TEST(GatherThread, QuitEndsEitherWaitAfterHandingOverWhatWasGathered) {
    {
        SCOPED_TRACE("idle wait: nothing to hand over");
        RawPty pty;
        GatherHarness gather(pty.pty.master);
        ASSERT_EQ(::write(gather.quit[1], "x", 1), 1);
        ASSERT_TRUE(gather.waitFor([&] { return gather.ring->done; }));
        EXPECT_EQ(gather.ring->count, 0u);
    }
    {
        SCOPED_TRACE("coalescing wait: the batch goes over first");
        RawPty pty;
        GatherHarness gather(pty.pty.master);
        // A first slot the reader leaves queued keeps the next batch waiting for more.
        const std::string first = patternBytes(500);
        ASSERT_EQ(::write(pty.pty.slave, first.data(), first.size()), 500);
        ASSERT_TRUE(gather.waitFor([&] { return gather.ring->count == 1; }));
        const std::string batch = patternBytes(2'000);
        ASSERT_EQ(::write(pty.pty.slave, batch.data(), batch.size()), 2'000);
        // Quit as soon as the thread waits for more (or once the batch went over, if that wait was too short).
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        for (bool waiting = false; !waiting && std::chrono::steady_clock::now() < deadline;) {
            std::lock_guard lock(gather.ring->mutex);
            waiting = gather.ring->coalescing || gather.ring->count == 2;
        }
        ASSERT_EQ(::write(gather.quit[1], "x", 1), 1);
        ASSERT_TRUE(gather.waitFor([&] { return gather.ring->done; }));
        EXPECT_EQ(gather.takeBytes(first.size() + batch.size()), first + batch);
    }
}

// A reader thread over a raw pty, started with the test's own parse step and ended by its quit pipe.
struct ReaderOverPty {
    RawPty pty;
    std::mutex terminalMutex;
    std::atomic<std::size_t> parsedSize{0};
    int quit[2] = {-1, -1};
    pthread_t reader{};
    bool running = false;

    // The record every reader here starts from: the pty's master, the quit pipe and the terminal mutex.
    ReadThreadStart record() {
        EXPECT_EQ(::pipe2(quit, O_CLOEXEC), 0);
        ReadThreadStart start;
        start.master = pty.pty.master;
        start.quit = quit[0];
        start.terminalMutex = &terminalMutex;
        return start;
    }
    void run(ReadThreadStart start) {
        auto started = ReadThread::start(std::move(start));
        ASSERT_TRUE(started.has_value());
        reader = *started;
        running = true;
    }
    // Writes `bytes` into the pty and waits (bounded) until the parse step has seen as many.
    void sendAndWait(const std::string& bytes) {
        pty.writeAsync(bytes);
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        while (parsedSize < bytes.size() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The quit byte ends the reader (and with it the gather thread), and joining returns.
    ~ReaderOverPty() {
        if (running) {
            EXPECT_EQ(::write(quit[1], "x", 1), 1);
            ::pthread_join(reader, nullptr);
        }
        if (quit[1] >= 0) ::close(quit[1]);
    }
};

TEST(ReadThread, ParsesTheWholeStreamInOrderWhileARendererTakesFrames) {
    SharedTerminalState shared;
    std::string parsed;
    std::size_t frames = 0;
    const std::string sent = patternBytes(300 * 1024);
    {
        ReaderOverPty run;
        shared.mutex = &run.terminalMutex;
        ReadThreadStart start = run.record();
        start.shared = &shared;
        start.parse = [&](std::span<const std::uint8_t> bytes) {
            parsed.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            run.parsedSize = parsed.size();
        };
        run.run(std::move(start));

        // A renderer drawing frames through the hand-over all the while.
        std::atomic<bool> drawing{true};
        std::thread renderer([&] {
            while (drawing) {
                shared.rendererLock();
                ++frames;
                shared.rendererUnlock();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        run.sendAndWait(sent);
        drawing = false;
        renderer.join();
    }
    EXPECT_TRUE(parsed == sent);
    EXPECT_GT(frames, 0u);
    EXPECT_EQ(shared.rendererLockWaiters.load(), 0u);
}

// Page memory that notes the blocks mapped while the reader parses, that is while it holds the terminal
// lock: on a virtual machine the first touch of a fresh block costs milliseconds, which a waiting renderer
// would pay too.
class ParseWatchingMemory final : public PageMemory {
  public:
    std::atomic<bool> parsing{false};
    std::atomic<int> mapped{0};
    std::atomic<int> mappedWhileParsing{0};

    std::byte* mapBlock(std::size_t length) override {
        ++mapped;
        if (parsing) ++mappedWhileParsing;
        return system().mapBlock(length);
    }
    void unmapBlock(std::byte* block, std::size_t length) override { system().unmapBlock(block, length); }
    void* allocate(std::size_t bytes) override { return system().allocate(bytes); }
    void deallocate(void* memory, std::size_t bytes) override { system().deallocate(memory, bytes); }
};

TEST(ReadThread, AGrowingScrollbackTakesPageBlocksMadeReadyOutsideTheLock) {
    ParseWatchingMemory memory;
    PageBlockReserve reserve(memory);
    TerminalOptions options;
    options.cols = 80;
    options.rows = 24;
    options.maxScrollbackBytes = 50'000'000;
    auto terminal = TerminalState::init(reserve, options);
    ASSERT_TRUE(terminal.has_value());
    const std::uint64_t bytesBefore = (*terminal)->screen().pages().totalPageBytes();
    // A new terminal keeps no spare blocks: the buffer that first grows the list maps its own (at most two);
    // every buffer after it finds them ready.
    bool grown = false;
    int mappedAfterFirstGrowth = 0;
    {
        ReaderOverPty run;
        ReadThreadStart start = run.record();
        start.pageReserve = &reserve;
        start.parse = [&](std::span<const std::uint8_t> bytes) {
            const int mappedBefore = memory.mappedWhileParsing;
            memory.parsing = true;
            for (const std::uint8_t byte : bytes) {
                if (byte == '\n') {
                    (*terminal)->carriageReturn();
                    (void)(*terminal)->linefeed();
                } else {
                    (void)(*terminal)->print(byte);
                }
            }
            memory.parsing = false;
            if (grown) mappedAfterFirstGrowth += memory.mappedWhileParsing - mappedBefore;
            grown = grown || memory.mappedWhileParsing > mappedBefore;
            run.parsedSize += bytes.size();
        };
        run.run(std::move(start));

        // 4,000 full lines: several pages of 591 rows, at most two new ones in a 64 KiB buffer.
        std::string sent;
        for (int line = 0; line < 4000; ++line) sent += std::string(79, static_cast<char>('a' + line % 26)) + "\n";
        run.sendAndWait(sent);
        EXPECT_EQ(run.parsedSize, sent.size());
    }
    // The scrollback grew by several blocks, none of them mapped under the lock after the first growth.
    EXPECT_GE((*terminal)->screen().pages().totalPageBytes() - bytesBefore, 3 * kStandardPageBytes);
    EXPECT_LE(memory.mappedWhileParsing, 2);
    EXPECT_EQ(mappedAfterFirstGrowth, 0);
}

}  // namespace
}  // namespace vessa
