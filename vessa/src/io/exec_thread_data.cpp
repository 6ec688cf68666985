/*
 * Runs the io-thread side of one child process on a terminal: it queues bytes for the child's
 * terminal, watches its terminal modes and reports its exit. queueWrite copies input into pooled
 * fixed-size WriteRequests linked into a FIFO, and only the head is ever handed to the event loop.
 * writeCallback and writeWhileReady retire finished requests and push later ones through writev. A
 * focus-driven timer polls termios for password input, and an exit watch reaps the child and sends
 * its code and runtime to the surface mailbox.
 */
#include "io/exec_thread_data.h"

#include <sys/uio.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "os/clock.h"
#include "os/log.h"
#include "terminal/terminal_state.h"

namespace vessa {

namespace {

constexpr LogScope kExecThreadDataLog{"io_exec"};

}  // namespace

// Reuses a freed request first, else carves the next slot from the newest block, allocating a
// fresh block when it is full. The vector moves only the unique_ptrs, so request addresses stay
// valid. Returns nullptr on allocation failure, and made_ counts only freshly carved slots.
WriteRequest* WriteRequestPool::take() {
    if (free_ != nullptr) {
        WriteRequest* request = free_;
        free_ = request->next;
        request->next = nullptr;
        return request;
    }
    if (usedInLastBlock_ == kBlock) {
        std::unique_ptr<WriteRequest[]> block(new (std::nothrow) WriteRequest[kBlock]);
        if (!block) return nullptr;
        try {
            blocks_.push_back(std::move(block));
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        usedInLastBlock_ = 0;
    }
    ++made_;
    return &blocks_.back()[usedInLastBlock_++];
}

// Pushes onto a LIFO free list without clearing other fields; queueWrite resets owner, next and
// written on reuse.
void WriteRequestPool::give(WriteRequest* request) {
    request->next = free_;
    free_ = request;
}

// Closes quitPipe only if it holds a descriptor, with negative meaning none.
ExecThreadData::~ExecThreadData() {
    if (quitPipe >= 0) ::close(quitPipe);
}

std::expected<void, Error> ExecThreadData::queueWrite(std::string_view bytes, bool linefeed) {
    return queueWrite(std::as_bytes(std::span(bytes.data(), bytes.size())), linefeed);
}

// Splits the bytes into requests, for example 100 plain bytes with a 64-byte capacity become 64
// and 36. Once the child has exited, input is dropped and success is returned. If the pool runs
// out partway through, chunks already queued stay queued.
std::expected<void, Error> ExecThreadData::queueWrite(std::span<const std::byte> bytes, bool linefeed) {
    if (exited || bytes.empty()) return {};
    std::size_t next = 0;
    while (next < bytes.size()) {
        WriteRequest* request = pool.take();
        if (request == nullptr) return std::unexpected(Error::OutOfMemory);
        request->owner = this;
        request->next = nullptr;
        request->written = 0;
        std::size_t filled = 0;
        if (linefeed) {
            // A CR takes two bytes, so a request stops once it holds 63: it never exceeds 64.
            while (next < bytes.size() && filled < WriteRequest::kCapacity - 1) {
                const std::byte byte = bytes[next++];
                request->data[filled++] = byte;
                if (byte == std::byte{'\r'}) request->data[filled++] = std::byte{'\n'};
            }
        } else {
            filled = std::min(WriteRequest::kCapacity, bytes.size() - next);
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(next), filled, request->data.begin());
            next += filled;
        }
        request->length = filled;
        const bool idle = queueHead == nullptr;
        // Only an idle queue starts a write. Otherwise a write is already in flight, and its
        // callback chains on to the requests behind it.
        if (idle) {
            queueHead = request;
        } else {
            queueTail->next = request;
        }
        queueTail = request;
        if (idle) submit(*request);
    }
    return {};
}

// Aims the loop write at the head's unwritten tail, from written up to length, so a resubmission
// after a partial write sends only the remainder.
void ExecThreadData::submit(WriteRequest& request) {
    request.operation.args =
        loop_op::Write{writeFd, WriteBuffer{std::span<const std::byte>(request.data)
                                                .subspan(request.written, request.length - request.written)}};
    request.operation.userdata = this;
    request.operation.callback = writeCallback;
    loop->add(request.operation);
}

// Always acts on queueHead, which holds because only the head is ever submitted. On error the
// head's bytes are dropped after logging.
LoopAction ExecThreadData::writeCallback(void* userdata, EventLoop&, LoopOperation&, LoopResult result) {
    auto& data = *static_cast<ExecThreadData*>(userdata);
    WriteRequest* head = data.queueHead;
    if (result) {
        head->written += static_cast<std::size_t>(*result);
        if (head->written < head->length) {
            data.submit(*head);
            return LoopAction::Disarm;
        }
    } else {
        kExecThreadDataLog.error("write error: {}", result.error());
    }
    data.finishHead();
    data.writeWhileReady();
    return LoopAction::Disarm;
}

// Unlinks the head and returns it to the pool, clearing the tail when the queue empties.
void ExecThreadData::finishHead() {
    WriteRequest* head = queueHead;
    queueHead = head->next;
    if (queueHead == nullptr) queueTail = nullptr;
    pool.give(head);
}

void ExecThreadData::writeWhileReady() {
    // The master just took a request, so it most likely takes the next ones too: write them straight away,
    // several in order with one writev, and go back to waiting in the loop only when it is full. Each write
    // into a pseudo-terminal wakes its line discipline, so a paste of many 64-byte writes is slow where a
    // few large ones are not. The budget keeps one paste from holding the io thread while its mailbox waits.
    for (int budget = kDirectWritesPerWakeup; queueHead != nullptr && budget > 0; --budget) {
        std::array<iovec, kRequestsPerWrite> pieces;
        std::size_t count = 0;
        for (WriteRequest* request = queueHead; request != nullptr && count < pieces.size();
             request = request->next) {
            pieces[count++] = iovec{request->data.data() + request->written, request->length - request->written};
        }
        const ssize_t written = ::writev(writeFd, pieces.data(), static_cast<int>(count));
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) break;
            // The head request's bytes are lost; the ones after it are tried again on their own.
            kExecThreadDataLog.error("write error: {}", errorFromErrno(errno));
            finishHead();
            continue;
        }
        // Retires whole requests covered by the count. For example, with 64, 64 and 20 pending
        // bytes, a return of 100 finishes the first and leaves the second at written 36.
        auto left = static_cast<std::size_t>(written);
        while (queueHead != nullptr && left >= queueHead->length - queueHead->written) {
            left -= queueHead->length - queueHead->written;
            finishHead();
        }
        if (left > 0) {
            queueHead->written += left;
            break;
        }
        // Zero bytes means no progress, so the rest is left to the loop.
        if (static_cast<std::size_t>(written) == 0) break;
    }
    // Anything left is handed to the loop, whose callback resumes the queue when the terminal can
    // take more.
    if (queueHead != nullptr) submit(*queueHead);
}

void ExecThreadData::checkTerminalMode() {
    // The state is 1 for ICANON plus 2 for ECHO, so canonical mode without echo gives 1. It stays
    // kModeUnknown when tcgetattr fails.
    std::uint8_t state = kModeUnknown;
    termios modes{};
    if (::tcgetattr(modeFd, &modes) != 0) {
        kExecThreadDataLog.warning("error getting termios mode err={}", Error::GetModeFailed);
    } else {
        state = static_cast<std::uint8_t>(((modes.c_lflag & ICANON) != 0 ? 1 : 0) +
                                          ((modes.c_lflag & ECHO) != 0 ? 2 : 0));
    }
    // Acts only on a change, so an unchanged poll sends nothing.
    if (state == terminalModeState) return;
    terminalModeState = state;
    const bool password = state == kPasswordInput;
    // Without a shared terminal to compare against, the change is always pushed. With one, the
    // flag is read under its mutex, and the push is skipped when the flag already matches.
    bool differs = true;
    if (sharedState != nullptr && sharedState->mutex != nullptr && sharedState->terminal != nullptr) {
        std::lock_guard lock(*sharedState->mutex);
        differs = sharedState->terminal->flags.has(TerminalFlags::kPasswordInput) != password;
    }
    if (differs && surfaceMailbox != nullptr) {
        surfaceMailbox->push(surface_message::PasswordInput{password}, PushTimeout::forever());
    }
}

void ExecThreadData::armModePoll() {
    loop->timer(modePollTimer, kModePollMs, this, termiosTimerCallback);
}

// Starts polling only when focus arrives and the timer is not already running. It checks at once
// rather than waiting a full period.
void ExecThreadData::setFocused(bool focusedNow) {
    focused = focusedNow;
    if (!focused || modePollTimer.state() != LoopOperationState::Dead) return;
    checkTerminalMode();
    armModePoll();
}

LoopAction ExecThreadData::termiosTimerCallback(void* userdata, EventLoop&, LoopOperation&,
                                                LoopResult result) {
    auto& data = *static_cast<ExecThreadData*>(userdata);
    if (!result) {
        // One surface's failed timer must not take the whole process down: its poll stops, nothing else.
        if (result.error() != Error::Canceled) {
            kExecThreadDataLog.warning("error in termios timer callback err={}", result.error());
        }
        return LoopAction::Disarm;
    }
    data.checkTerminalMode();
    // Re-arms only while focused, so losing focus ends the poll at its next tick.
    if (data.focused) data.armModePoll();
    return LoopAction::Disarm;
}

void ExecThreadData::recordStart() {
    // A failed clock reading leaves 0, which makes the runtime measured from the clock's origin.
    startInstant = monotonicNanoseconds().value_or(0);
}

void ExecThreadData::watchExit(pid_t child) {
    exitWatch.args = loop_op::Proc{child};
    exitWatch.userdata = this;
    exitWatch.callback = processExitCallback;
    loop->add(exitWatch);
}

// A normal exit gives its status and a signal gives 128 plus its number, so signal 9 yields 137.
// Any other status gives 0.
std::uint32_t exitCodeFromWaitStatus(int status) {
    if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    return 0;
}

LoopAction ExecThreadData::processExitCallback(void* userdata, EventLoop&, LoopOperation&,
                                               LoopResult result) {
    auto& data = *static_cast<ExecThreadData*>(userdata);
    // The watch says 0 for a child that a signal ended; the reaped status tells the real story.
    std::uint32_t exitCode = 0;
    if (result && data.pid) {
        int status = 0;
        pid_t reaped;
        // Retries waitpid when a signal interrupts it. If the reap fails, the watch's own result
        // is used instead.
        do {
            reaped = ::waitpid(*data.pid, &status, 0);
        } while (reaped < 0 && errno == EINTR);
        exitCode = reaped == *data.pid ? exitCodeFromWaitStatus(status) : static_cast<std::uint32_t>(*result);
    }
    // Set before the message is pushed, so any later queueWrite drops its input.
    data.exited = true;
    std::uint64_t runtimeMs = 0;
    // Nanoseconds become whole milliseconds, so 2,500,000,000 gives 2500, and a negative
    // difference is clamped to 0.
    if (const auto now = monotonicNanoseconds())
        runtimeMs =
            static_cast<std::uint64_t>(std::max<std::int64_t>(0, (*now - data.startInstant) / 1'000'000));
    if (data.surfaceMailbox != nullptr) {
        data.surfaceMailbox->push(surface_message::ChildExited{exitCode, runtimeMs}, PushTimeout::forever());
    }
    return LoopAction::Disarm;
}

}  // namespace vessa
