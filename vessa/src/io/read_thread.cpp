#include "io/read_thread.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include "io/exec_backend.h"
#include "io/pty.h"
#include "os/alternate_signal_stack.h"
#include "os/clock.h"
#include "os/log.h"
#include "screen/page_block_reserve.h"

namespace vessa {

namespace {

constexpr LogScope kReadThreadLog{"io_exec"};

void closeAndForget(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

Error readError(int number) {
    switch (number) {
        case ENOMEM:
        case ENOBUFS: return Error::SystemResources;
        case EISDIR: return Error::IsDir;
        case ECONNRESET: return Error::ConnectionResetByPeer;
        case ENOTCONN: return Error::SocketUnconnected;
        case ECANCELED: return Error::Canceled;
        default: return Error::Unexpected;
    }
}

Error pollError(int number) { return number == ENOMEM ? Error::SystemResources : Error::Unexpected; }

int pollRetrying(pollfd* entries, nfds_t count, int timeoutMilliseconds) {
    int ready;
    do {
        ready = ::poll(entries, count, timeoutMilliseconds);
    } while (ready < 0 && errno == EINTR);
    return ready;
}

constexpr short kClosed = POLLHUP | POLLERR | POLLNVAL;

// The ring lives in a mapping of its own: its slots hold memory only where output was written (a pane
// whose shell prints a prompt uses a few KiB of them), and all of it goes back to the system when the
// reader ends. A heap block of this size may be one written before and resident whole.
struct RingUnmap {
    void operator()(GatherRing* ring) const {
        ring->~GatherRing();
        ::munmap(ring, sizeof(GatherRing));
    }
};

std::unique_ptr<GatherRing, RingUnmap> mapRing() {
    void* memory = ::mmap(nullptr, sizeof(GatherRing), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    // Default-initialised: the slots are not written (value-initialising would zero every byte of them).
    return std::unique_ptr<GatherRing, RingUnmap>(new (memory) GatherRing);
}

// The gather thread's work over one ring.
class Gatherer {
  public:
    explicit Gatherer(const GatherArgs& args) : ring_(*args.ring) {
        entries_[0] = {args.master, POLLIN, 0};
        entries_[1] = {args.quit, POLLIN, 0};
        entries_[2] = {ring_.idle_pipe[0], POLLIN, 0};
    }

    void run() {
        for (;;) {
            const std::uint64_t slot = takeSlot();
            std::uint8_t* buffer = ring_.buffers[slot].data();
            const Next next = fill(buffer);
            if (next == Next::Idle) {
                if (!idleWait()) return finish();
                continue;
            }
            if (gathered_ > 0) handOver(slot);
            if (next == Next::End || endAfterHandOver_) {
                if (endAfterHandOver_) kReadThreadLog.info("pty fd closed, read thread exiting");
                return finish();
            }
            if (gathered_ == GatherRing::kSlotSize) continue;
            if (!idleWait()) return finish();
        }
    }

  private:
    enum class Next : std::uint8_t { HandOver, Idle, End };

    std::uint64_t takeSlot() {
        std::unique_lock lock(ring_.mutex);
        ring_.not_full.wait(lock, [this] { return ring_.count < GatherRing::kSlots; });
        return ring_.write_index;
    }

    // Reads into the slot until it is full, the pseudo-terminal runs dry or the thread must end.
    Next fill(std::uint8_t* buffer) {
        gathered_ = 0;
        int spins = 0;
        bool armed = false;
        std::int64_t start = 0;
        for (;;) {
            const ssize_t n = ::read(entries_[0].fd, buffer + gathered_, GatherRing::kSlotSize - gathered_);
            if (n > 0) {
                spins = 0;
                gathered_ += static_cast<std::size_t>(n);
                if (gathered_ == GatherRing::kSlotSize) return Next::HandOver;
                continue;
            }
            if (n == 0) return gathered_ == 0 ? Next::Idle : Next::HandOver;
            const int failure = errno;
            if (failure == EINTR) continue;
            if (failure == EIO) {
                // The child's side is gone: what was read still goes to the terminal.
                kReadThreadLog.info("io gather exiting");
                return Next::End;
            }
            if (failure != EAGAIN) {
                // Not expected on a pseudo-terminal master; the output ends as on an input/output error.
                kReadThreadLog.error("io gather error err={}", readError(failure));
                return Next::End;
            }
            if (gathered_ < GatherRing::kSmallBatch) return gathered_ == 0 ? Next::Idle : Next::HandOver;
            if (spins < GatherRing::kSpinLimit) {
                ++spins;
                continue;
            }
            // Without a clock the window never closes early; the poll's own limit still ends it.
            const std::int64_t now = monotonicNanoseconds().value_or(0);
            if (armed && now - start >= GatherRing::kCoalesceWindowNanoseconds) return Next::HandOver;
            if (!armed) start = now;
            {
                std::lock_guard lock(ring_.mutex);
                // A reader with nothing to do takes the batch now rather than later.
                if (ring_.count == 0) return Next::HandOver;
                ring_.coalescing = true;
            }
            const int ready = pollRetrying(entries_.data(), 3, GatherRing::kCoalescePollMilliseconds);
            const int pollFailure = errno;
            {
                std::lock_guard lock(ring_.mutex);
                ring_.coalescing = false;
            }
            if (ready < 0) {
                kReadThreadLog.warning("bridge poll failed err={}", pollError(pollFailure));
                return Next::HandOver;
            }
            if (ready == 0) return Next::HandOver;
            if ((entries_[1].revents & (POLLIN | kClosed)) != 0) {
                kReadThreadLog.info("read thread got quit signal");
                return Next::End;
            }
            if ((entries_[2].revents & POLLIN) != 0) {
                drainIdlePipe();
                return Next::HandOver;
            }
            if ((entries_[0].revents & POLLIN) == 0) return Next::HandOver;
            armed = true;
        }
    }

    void drainIdlePipe() {
        std::array<char, 16> bytes;
        while (::read(ring_.idle_pipe[0], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
        }
    }

    void handOver(std::uint64_t slot) {
        {
            std::lock_guard lock(ring_.mutex);
            ring_.lengths[slot] = gathered_;
            ring_.write_index = (ring_.write_index + 1) % GatherRing::kSlots;
            ++ring_.count;
        }
        ring_.not_empty.notify_one();
    }

    // Waits for output with nothing to hand over; false when the thread must end.
    bool idleWait() {
        const int ready = pollRetrying(entries_.data(), 2, -1);
        if (ready < 0) {
            kReadThreadLog.warning("poll failed on read thread, exiting early err={}", pollError(errno));
            return false;
        }
        if ((entries_[1].revents & (POLLIN | kClosed)) != 0) {
            kReadThreadLog.info("read thread got quit signal");
            return false;
        }
        if ((entries_[0].revents & kClosed) != 0) {
            // The child's last output (a final prompt, an exec failure text) may still be buffered when the
            // hang-up is reported: it is read and handed over first.
            if ((entries_[0].revents & POLLIN) != 0 && !endAfterHandOver_) {
                endAfterHandOver_ = true;
                return true;
            }
            kReadThreadLog.info("pty fd closed, read thread exiting");
            return false;
        }
        return true;
    }

    void finish() {
        {
            std::lock_guard lock(ring_.mutex);
            ring_.done = true;
        }
        ring_.not_empty.notify_one();
    }

    GatherRing& ring_;
    std::array<pollfd, 3> entries_{};
    std::size_t gathered_ = 0;
    bool endAfterHandOver_ = false;
};

}  // namespace

void* GatherThread::main(void* raw) {
    const std::unique_ptr<GatherArgs> args(static_cast<GatherArgs*>(raw));
    AlternateSignalStack signalStack;
    ::pthread_setname_np(::pthread_self(), "io-gather");
    setIoThreadQos();
    Gatherer(*args).run();
    return nullptr;
}

void* ReadThread::main(void* raw) {
    const std::unique_ptr<ReadThreadStart> start(static_cast<ReadThreadStart*>(raw));
    AlternateSignalStack signalStack;
    ::pthread_setname_np(::pthread_self(), "io-reader");
    setIoThreadQos();

    const int status = ::fcntl(start->master, F_GETFL);
    if (status < 0 || ::fcntl(start->master, F_SETFL, status | O_NONBLOCK) < 0) {
        if (status < 0) {
            kReadThreadLog.warning("read thread failed to get flags err=E{}", errnoName(errno));
        } else {
            kReadThreadLog.warning("read thread failed to set flags err=E{}", errnoName(errno));
        }
        kReadThreadLog.error("read thread exiting, pty fd must be non-blocking");
        closeAndForget(start->quit);
        return nullptr;
    }

    // 256 KiB of slots: not in this frame, so that the thread's stack size stays a choice of its starter.
    const std::unique_ptr<GatherRing, RingUnmap> ring = mapRing();
    GatherArgs* args = ring ? new (std::nothrow) GatherArgs{start->master, start->quit, ring.get()} : nullptr;
    if (args == nullptr) {
        kReadThreadLog.error("read thread exiting, failed to spawn gather thread err={}", Error::OutOfMemory);
        closeAndForget(start->quit);
        return nullptr;
    }
    int idle[2];
    if (::pipe2(idle, O_CLOEXEC | O_NONBLOCK) != 0) {
        kReadThreadLog.warning("read thread failed to create idle pipe err={}", errorFromErrno(errno));
    } else {
        ring->idle_pipe = {idle[0], idle[1]};
    }
    auto gather = startReaderThread(GatherThread::main, args);
    if (!gather) {
        delete args;
        kReadThreadLog.error("read thread exiting, failed to spawn gather thread err={}", gather.error());
        closeAndForget(ring->idle_pipe[0]);
        closeAndForget(ring->idle_pipe[1]);
        closeAndForget(start->quit);
        return nullptr;
    }

    // Blocks are made ready only once this thread's parsing grows the page lists (see topUp): a terminal
    // that never grows keeps none.
    if (start->pageReserve != nullptr) start->pageReserve->countDemandOfThisThread();
    for (;;) {
        std::uint64_t slot;
        std::uint64_t length;
        {
            std::unique_lock lock(ring->mutex);
            ring->not_empty.wait(lock, [&] { return ring->count > 0 || ring->done; });
            if (ring->count == 0) break;
            slot = ring->read_index;
            length = ring->lengths[slot];
        }
        {
            std::lock_guard terminal(*start->terminalMutex);
            start->parse(std::span<const std::uint8_t>(ring->buffers[slot].data(), length));
        }
        int wakeGather = -1;
        {
            std::lock_guard lock(ring->mutex);
            ring->read_index = (ring->read_index + 1) % GatherRing::kSlots;
            --ring->count;
            if (ring->count == 0 && ring->coalescing) wakeGather = ring->idle_pipe[1];
        }
        ring->not_full.notify_one();
        if (wakeGather >= 0) {
            const char idleByte = 'i';
            (void)::write(wakeGather, &idleByte, 1);
        }
        if (start->shared != nullptr) start->shared->yieldToRenderer();
        if (start->pageReserve != nullptr) start->pageReserve->topUp();
    }

    ::pthread_join(*gather, nullptr);
    closeAndForget(ring->idle_pipe[0]);
    closeAndForget(ring->idle_pipe[1]);
    closeAndForget(start->quit);
    return nullptr;
}

std::expected<pthread_t, Error> ReadThread::start(ReadThreadStart start) {
    auto* record = new (std::nothrow) ReadThreadStart(std::move(start));
    if (record == nullptr) {
        if (start.quit >= 0) ::close(start.quit);
        return std::unexpected(Error::OutOfMemory);
    }
    auto thread = startReaderThread(ReadThread::main, record);
    if (!thread) {
        closeAndForget(record->quit);
        delete record;
    }
    return thread;
}

void setIoThreadQos() {}

}  // namespace vessa
