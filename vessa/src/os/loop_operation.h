#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>

#include "os/errors.h"
#include "os/timer_heap.h"

namespace vessa {

class EventLoop;
struct LoopOperation;

// What a callback tells the loop: the operation is finished (disarm), or it continues (rearm).
enum class LoopAction : std::uint8_t { Disarm = 0, Rearm = 1 };

// The result of one operation: bytes moved, the accepted socket, the exit code of a watched process, or 0;
// or an error (Eof for a read of 0 bytes, Canceled for a canceled operation or timer).
using LoopResult = std::expected<std::uint64_t, Error>;

using LoopCallback = LoopAction (*)(void* userdata, EventLoop& loop, LoopOperation& operation,
                                    LoopResult result);

// A read destination: a caller's slice, or the operation's own 32 bytes.
struct ReadBuffer {
    std::variant<std::span<std::byte>, std::array<std::byte, 32>> storage;
    std::span<std::byte> bytes() {
        if (auto* slice = std::get_if<std::span<std::byte>>(&storage)) return *slice;
        return std::get<1>(storage);
    }
};

// A write source: a caller's slice, or up to 32 bytes held by the operation.
struct WriteBuffer {
    struct Inline {
        std::array<std::byte, 32> bytes{};
        std::size_t length = 0;
    };
    std::variant<std::span<const std::byte>, Inline> storage;
    std::span<const std::byte> bytes() const {
        if (auto* slice = std::get_if<std::span<const std::byte>>(&storage)) return *slice;
        const auto& held = std::get<Inline>(storage);
        return std::span<const std::byte>(held.bytes).first(held.length);
    }
};

// A socket address with its length.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

enum class ShutdownHow : std::uint8_t { Receive, Send, Both };

// The kinds of operation, in tag order (the index of each in LoopOperationArgs).
namespace loop_op {
struct Noop {};
struct Accept {
    int socket = -1;
    SocketAddress peer{{}, sizeof(sockaddr_storage)};  // filled with the peer's address
    bool closeOnExec = true;
};
struct Connect {
    int socket = -1;
    SocketAddress address;
};
struct Read {
    int fd = -1;
    ReadBuffer buffer;
};
struct Write {
    int fd = -1;
    WriteBuffer buffer;
};
struct Pread {
    int fd = -1;
    std::span<std::byte> buffer;
    off_t offset = 0;
};
struct Pwrite {
    int fd = -1;
    std::span<const std::byte> buffer;
    off_t offset = 0;
};
struct Send {
    int socket = -1;
    WriteBuffer buffer;
};
struct Recv {
    int socket = -1;
    ReadBuffer buffer;
};
struct Sendto {
    int socket = -1;
    WriteBuffer buffer;
    SocketAddress address;
};
struct Recvfrom {
    int socket = -1;
    ReadBuffer buffer;
    SocketAddress sender{{}, sizeof(sockaddr_storage)};  // filled with the sender's address
};
struct Close {
    int fd = -1;
};
struct Shutdown {
    int socket = -1;
    ShutdownHow how = ShutdownHow::Both;
};
struct Timer {
    // Set by EventLoop::timer; a cancel of a timer with a reset deadline restarts it there instead.
    std::int64_t deadline = 0;
    std::optional<std::int64_t> resetDeadline;
};
struct Cancel {
    LoopOperation* target = nullptr;
};
// Waits for a LoopWakeup (its fd): the callback drains the port.
struct Wakeup {
    int fd = -1;
};
// Watches a process until it exits; the result is its exit code (0 when it did not exit normally). The
// process is not reaped: its parent still waits for it.
struct Proc {
    pid_t pid = -1;
};
}  // namespace loop_op

using LoopOperationArgs =
    std::variant<loop_op::Noop, loop_op::Accept, loop_op::Connect, loop_op::Read, loop_op::Write,
                 loop_op::Pread, loop_op::Pwrite, loop_op::Send, loop_op::Recv, loop_op::Sendto,
                 loop_op::Recvfrom, loop_op::Close, loop_op::Shutdown, loop_op::Timer, loop_op::Cancel,
                 loop_op::Wakeup, loop_op::Proc>;

enum class LoopOperationKind : std::uint8_t {
    Noop = 0,
    Accept = 1,
    Connect = 2,
    Read = 3,
    Write = 4,
    Pread = 5,
    Pwrite = 6,
    Send = 7,
    Recv = 8,
    Sendto = 9,
    Recvfrom = 10,
    Close = 11,
    Shutdown = 12,
    Timer = 13,
    Cancel = 14,
    Wakeup = 15,
    Proc = 16,
};

// The tag of an operation is the index of its arguments in LoopOperationArgs.
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(LoopOperationKind::Noop),
                                                        LoopOperationArgs>,
                             loop_op::Noop>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(LoopOperationKind::Accept),
                                                        LoopOperationArgs>,
                             loop_op::Accept>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(LoopOperationKind::Connect),
                                                        LoopOperationArgs>,
                             loop_op::Connect>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(LoopOperationKind::Read),
                                                        LoopOperationArgs>,
                             loop_op::Read>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(LoopOperationKind::Write),
                                                        LoopOperationArgs>,
                             loop_op::Write>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(LoopOperationKind::Pread),
                                                        LoopOperationArgs>,
                             loop_op::Pread>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(LoopOperationKind::Pwrite),
                                                        LoopOperationArgs>,
                             loop_op::Pwrite>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(LoopOperationKind::Send),
                                                        LoopOperationArgs>,
                             loop_op::Send>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(LoopOperationKind::Recv),
                                                        LoopOperationArgs>,
                             loop_op::Recv>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(LoopOperationKind::Sendto),
                                                        LoopOperationArgs>,
                             loop_op::Sendto>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(LoopOperationKind::Recvfrom),
                                                        LoopOperationArgs>,
                             loop_op::Recvfrom>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(LoopOperationKind::Close),
                                                        LoopOperationArgs>,
                             loop_op::Close>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(LoopOperationKind::Shutdown),
                                                        LoopOperationArgs>,
                             loop_op::Shutdown>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(LoopOperationKind::Timer),
                                                        LoopOperationArgs>,
                             loop_op::Timer>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(LoopOperationKind::Cancel),
                                                        LoopOperationArgs>,
                             loop_op::Cancel>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(LoopOperationKind::Wakeup),
                                                        LoopOperationArgs>,
                             loop_op::Wakeup>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(LoopOperationKind::Proc),
                                                        LoopOperationArgs>,
                             loop_op::Proc>);
static_assert(std::variant_size_v<LoopOperationArgs> == 17);

// The kind's name as logs print it ("read", "timer", ...).
std::string_view loopOperationKindName(LoopOperationKind kind);

// dead: unknown to the loop; adding: queued to start; active: started (waiting in the kernel queue, the
// timer heap, or for its callback).
enum class LoopOperationState : std::uint8_t { Dead = 0, Adding = 1, Active = 3 };

std::string_view loopOperationStateName(LoopOperationState state);

// One unit of work for an EventLoop, owned by the caller, linked into the loop without allocation. It must
// stay where it is and alive while the loop knows it (from add until its callback returned disarm, or it was
// canceled and its last callback ran).
struct LoopOperation {
    LoopOperationArgs args;
    void* userdata = nullptr;
    LoopCallback callback = noopCallback;

    LoopOperation() = default;
    LoopOperation(const LoopOperation&) = delete;
    LoopOperation& operator=(const LoopOperation&) = delete;

    LoopOperationKind kind() const { return static_cast<LoopOperationKind>(args.index()); }
    LoopOperationState state() const { return state_; }

    // Does nothing and disarms: the callback of a fresh record.
    static LoopAction noopCallback(void*, EventLoop&, LoopOperation&, LoopResult) {
        return LoopAction::Disarm;
    }

  private:
    friend class EventLoop;
    enum class Queue : std::uint8_t { None, Submissions, Cancellations, Completions };

    LoopOperation* next_ = nullptr;
    LoopOperationState state_ = LoopOperationState::Dead;
    Queue queue_ = Queue::None;
    std::optional<LoopResult> result_;
    // The descriptor registered with the kernel queue (-1: none), and whether the loop made it itself.
    int registeredFd_ = -1;
    bool ownsRegisteredFd_ = false;
    std::uint64_t registeredPass_ = 0;
    // Links of the loop's list of operations holding a descriptor of the loop's own (closed with the loop).
    LoopOperation* ownedPrevious_ = nullptr;
    LoopOperation* ownedNext_ = nullptr;
    TimerNode timer_;
};

}  // namespace vessa
