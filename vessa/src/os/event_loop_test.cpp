/*
 * Exercises EventLoop through its public calls only: each test builds a loop, either on the system
 * clock or on a FakeClock passed by reference so the test moves time by hand, fills LoopOperation
 * records, adds them and drives run in NoWait, Once or UntilDone mode, then checks what the
 * callbacks received and what active reports. Recorder keeps every callback's operation and result
 * in order and can answer through an action, so a test can rearm, re-add or finish an operation
 * from inside its own callback. Pipes, socket pairs, loopback sockets, a temporary file and forked
 * children supply kernel events, while timers, cancels and resets cover the loop's own
 * bookkeeping, including deadline overflow and refused nested runs.
 */
#include "os/event_loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/log_capture.h"

namespace vessa {
namespace {

// The test's clock, given to a loop as std::ref(clock).
struct FakeClock {
    // The loop reads its time through this call, and it returns the stored value unchanged, so
    // loop time moves only when a test adds to value. The units are nanoseconds: adding
    // 200'000'000 moves a timer 200 ms closer.
    std::optional<std::int64_t> operator()() const { return value; }
    // Tests only ever add to this, so the loop's time never goes backwards under a FakeClock.
    std::int64_t value = 1'000'000'000;
};

// Records every callback of the operations that use it.
struct Recorder {
    // One callback invocation. The operation pointer is compared by address to tell which record
    // completed.
    struct Call {
        LoopOperation* operation;
        LoopResult result;
    };
    std::vector<Call> calls;
    // When this is empty the callback disarms. Otherwise the LoopAction it returns decides whether
    // the operation finishes or goes on.
    std::function<LoopAction(EventLoop&, LoopOperation&, LoopResult)> action;

    // Static, so it fits LoopCallback. Its userdata must point at a Recorder. The call is pushed
    // before action runs, so calls.size() inside the action already counts the current call (the
    // first callback sees 1).
    static LoopAction callback(void* userdata, EventLoop& loop, LoopOperation& operation, LoopResult result) {
        auto& self = *static_cast<Recorder*>(userdata);
        self.calls.push_back({&operation, result});
        return self.action ? self.action(loop, operation, result) : LoopAction::Disarm;
    }
    // Sets only userdata and callback. The test sets args on its own, and both must be in place
    // before add.
    void arm(LoopOperation& operation) {
        operation.userdata = this;
        operation.callback = callback;
    }
};

// A writable byte view over the string's characters, so a read lands directly in the string. The
// string must outlive the operation and must not be resized while the view is in use.
std::span<std::byte> asBytes(std::string& text) {
    return std::as_writable_bytes(std::span(text));
}

// A nonblocking, close-on-exec pipe. An end set to -1 is already closed, so the destructor skips
// it.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
    // Closing the write end makes the read end see end of stream, which the loop reports as Eof.
    void closeWrite() {
        ::close(write);
        write = -1;
    }
};

// With nothing active, every mode returns at once, including UntilDone.
TEST(EventLoop, RunWithNothingActiveReturnsAtOnce) {
    auto loop = EventLoop::init().value();
    for (auto mode : {RunMode::NoWait, RunMode::Once, RunMode::UntilDone}) {
        EXPECT_TRUE(loop->run(mode));
        EXPECT_EQ(loop->active(), 0u);
    }
}

// A 0 ms timer is due exactly at now. The first NoWait pass at the same clock does not fire it,
// and one nanosecond later it fires with result 0. So a timer fires only once now has moved
// strictly past its deadline.
TEST(EventLoopTimers, DueExactlyNowWaitsUntilNowHasPassedIt) {
    FakeClock clock;
    auto loop = EventLoop::init(std::ref(clock)).value();
    Recorder recorder;
    LoopOperation timer;
    loop->timer(timer, 0, &recorder, Recorder::callback);
    ASSERT_TRUE(loop->run(RunMode::NoWait));
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(loop->active(), 1u);

    clock.value += 1;
    ASSERT_TRUE(loop->run(RunMode::NoWait));
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].result, LoopResult(0));
    EXPECT_EQ(loop->active(), 0u);
}

// A clock that cannot be read leaves the loop's time where it was: a timer neither fires early nor
// moves back to time 0.
TEST(EventLoopTimers, AnUnreadableClockStandsStill) {
    // An empty optional is how the clock says it cannot be read.
    std::optional<std::int64_t> time = 5'000'000'000;
    auto loop = EventLoop::init([&time] { return time; }).value();
    Recorder recorder;
    LoopOperation timer;
    // The deadline is 5'000'000'000 + 10 ms = 5'010'000'000 ns.
    loop->timer(timer, 10, &recorder, Recorder::callback);
    time.reset();
    ASSERT_TRUE(loop->run(RunMode::NoWait));
    // The failed read keeps the previous time instead of 0.
    EXPECT_EQ(loop->now(), 5'000'000'000);
    EXPECT_TRUE(recorder.calls.empty());
    // 5'011'000'000 is past 5'010'000'000, so the next pass fires the timer.
    time = 5'011'000'000;
    ASSERT_TRUE(loop->run(RunMode::NoWait));
    EXPECT_EQ(recorder.calls.size(), 1u);
}

// Timers are added in deadline order 30, 10, 20 ms and fire 10, 20, 30. Timer 10 rearms once with
// a deadline 25 ms after it first fired, about 35 ms from the start. That is after 30, so it fires
// last, and the second 10 closes the order.
TEST(EventLoopTimers, FireInDeadlineOrderAndRearm) {
    auto loop = EventLoop::init().value();
    std::vector<int> order;
    struct Timer {
        LoopOperation operation;
        int name;
        int rearms;
        std::vector<int>* order;
    } timers[] = {{{}, 30, 0, &order}, {{}, 10, 1, &order}, {{}, 20, 0, &order}};
    for (auto& timer : timers) {
        loop->timer(timer.operation, static_cast<std::uint64_t>(timer.name), &timer,
                    [](void* userdata, EventLoop& loop, LoopOperation& operation, LoopResult result) {
                        auto& self = *static_cast<Timer*>(userdata);
                        EXPECT_EQ(result, LoopResult(0));
                        self.order->push_back(self.name);
                        // Post-decrement: a count of 1 passes the test once and then stops at 0.
                        if (self.rearms-- > 0) {
                            // Move the deadline, then rearm: the same record runs again.
                            std::get<loop_op::Timer>(operation.args).deadline = loop.now() + 25'000'000;
                            return LoopAction::Rearm;
                        }
                        return LoopAction::Disarm;
                    });
    }
    ASSERT_TRUE(loop->run(RunMode::UntilDone));
    EXPECT_EQ(order, (std::vector<int>{10, 20, 30, 10}));
    EXPECT_EQ(loop->active(), 0u);
}

// The NoWait pass starts both 100 ms timers, so the cancel and the reset below act on active
// operations.
TEST(EventLoopTimers, CancelCompletesWithCanceledAndResetRestarts) {
    FakeClock clock;
    auto loop = EventLoop::init(std::ref(clock)).value();
    Recorder timerCalls;
    Recorder cancelCalls;
    LoopOperation plain;
    LoopOperation reset;
    LoopOperation cancelPlain;
    LoopOperation cancelReset;
    loop->timer(plain, 100, &timerCalls, Recorder::callback);
    loop->timer(reset, 100, &timerCalls, Recorder::callback);
    ASSERT_TRUE(loop->run(RunMode::NoWait));

    loop->cancel(cancelPlain, plain, &cancelCalls, Recorder::callback);
    // Because reset is already active, it is stopped through cancelReset. Only plain's Canceled
    // result reaches timerCalls, so stopping for a reset does not report Canceled to the timer's
    // own callback.
    loop->timerReset(reset, cancelReset, 500, &timerCalls, Recorder::callback);
    ASSERT_TRUE(loop->run(RunMode::NoWait));
    ASSERT_EQ(timerCalls.calls.size(), 1u);
    EXPECT_EQ(timerCalls.calls[0].operation, &plain);
    EXPECT_EQ(timerCalls.calls[0].result, LoopResult(std::unexpected(Error::Canceled)));
    ASSERT_EQ(cancelCalls.calls.size(), 1u);
    EXPECT_EQ(cancelCalls.calls[0].result, LoopResult(0));

    // 200 ms is past the old 100 ms deadline but before the new 500 ms one, so nothing fires.
    clock.value += 200'000'000;  // past the old deadline
    ASSERT_TRUE(loop->run(RunMode::NoWait));
    EXPECT_EQ(timerCalls.calls.size(), 1u);
    // The total is now 501 ms, one millisecond past the new deadline.
    clock.value += 301'000'000;  // past the new one
    ASSERT_TRUE(loop->run(RunMode::NoWait));
    ASSERT_EQ(timerCalls.calls.size(), 2u);
    EXPECT_EQ(timerCalls.calls[1].operation, &reset);
    EXPECT_EQ(timerCalls.calls[1].result, LoopResult(0));
    EXPECT_EQ(loop->active(), 0u);
}

// Two resets of a running timer before the loop runs again (a callback that moves a timer twice): the
// timer fires once, at the later deadline, and the loop reports nothing wrong.
TEST(EventLoopTimers, TwoResetsInOnePassFireOnceAtTheLastDeadline) {
    // Both resets reuse one cancel record before the loop runs.
    FakeClock clock;
    auto loop = EventLoop::init(std::ref(clock)).value();
    Recorder timerCalls;
    LoopOperation timer;
    LoopOperation cancel;
    loop->timer(timer, 100, &timerCalls, Recorder::callback);
    ASSERT_TRUE(loop->run(RunMode::NoWait));

    LogCapture capture;
    loop->timerReset(timer, cancel, 300, &timerCalls, Recorder::callback);
    loop->timerReset(timer, cancel, 200, &timerCalls, Recorder::callback);
    ASSERT_TRUE(loop->run(RunMode::NoWait));
    // At 150 ms neither deadline (300, then 200) is due yet.
    clock.value += 150'000'000;
    ASSERT_TRUE(loop->run(RunMode::NoWait));
    EXPECT_TRUE(timerCalls.calls.empty());
    // At 201 ms only the last reset's 200 ms deadline has passed.
    clock.value += 51'000'000;
    ASSERT_TRUE(loop->run(RunMode::NoWait));
    ASSERT_EQ(timerCalls.calls.size(), 1u);
    EXPECT_EQ(timerCalls.calls[0].result, LoopResult(0));
    // At 401 ms the first reset's 300 ms deadline has also passed, yet nothing more fires: the
    // earlier deadline was replaced, not kept as well.
    clock.value += 200'000'000;
    ASSERT_TRUE(loop->run(RunMode::NoWait));
    EXPECT_EQ(timerCalls.calls.size(), 1u);
    EXPECT_TRUE(capture.entries().empty());
    EXPECT_EQ(loop->active(), 0u);
}

// The cancel is issued while the timer is still only queued, and the timer's callback still gets
// Canceled rather than being dropped silently.
TEST(EventLoopTimers, CancelBeforeStartStillReportsCanceled) {
    auto loop = EventLoop::init().value();
    Recorder recorder;
    LoopOperation timer;
    LoopOperation cancel;
    loop->timer(timer, 1000, &recorder, Recorder::callback);
    loop->cancel(cancel, timer, nullptr, LoopOperation::noopCallback);
    ASSERT_TRUE(loop->run(RunMode::UntilDone));
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].result, LoopResult(std::unexpected(Error::Canceled)));
}

// now is INT64_MAX - 5 ns. Adding even 1 ms (1'000'000 ns) would overflow, so both deadlines are
// clamped to INT64_MAX.
TEST(EventLoopTimers, FarDeadlinesSaturateInsteadOfOverflowing) {
    FakeClock clock;
    clock.value = std::numeric_limits<std::int64_t>::max() - 5;
    auto loop = EventLoop::init(std::ref(clock)).value();
    Recorder recorder;
    LoopOperation huge;
    LoopOperation nearEnd;
    loop->timer(huge, std::numeric_limits<std::uint64_t>::max(), &recorder, Recorder::callback);
    loop->timer(nearEnd, 1, &recorder, Recorder::callback);
    EXPECT_EQ(std::get<loop_op::Timer>(huge.args).deadline, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(std::get<loop_op::Timer>(nearEnd.args).deadline, std::numeric_limits<std::int64_t>::max());
    ASSERT_TRUE(loop->run(RunMode::NoWait));
    // now cannot pass INT64_MAX, so these timers can only end through cancellation. That is why
    // both cancels are needed for UntilDone to return.
    EXPECT_TRUE(recorder.calls.empty());
    LoopOperation cancelHuge;
    LoopOperation cancelNear;
    loop->cancel(cancelHuge, huge, nullptr, LoopOperation::noopCallback);
    loop->cancel(cancelNear, nearEnd, nullptr, LoopOperation::noopCallback);
    ASSERT_TRUE(loop->run(RunMode::UntilDone));
    EXPECT_EQ(recorder.calls.size(), 2u);
}

// The callback calls run on the same loop while the outer run is in progress. The inner call
// returns NestedRunsNotAllowed and does nothing.
TEST(EventLoop, NestedRunIsRefused) {
    auto loop = EventLoop::init().value();
    std::optional<std::expected<void, Error>> nested;
    LoopOperation timer;
    loop->timer(timer, 0, &nested, [](void* userdata, EventLoop& loop, LoopOperation&, LoopResult) {
        *static_cast<std::optional<std::expected<void, Error>>*>(userdata) = loop.run(RunMode::NoWait);
        return LoopAction::Disarm;
    });
    ASSERT_TRUE(loop->run(RunMode::UntilDone));
    ASSERT_TRUE(nested.has_value());
    ASSERT_FALSE(*nested);
    EXPECT_EQ(nested->error(), Error::NestedRunsNotAllowed);
    // The refused inner run did not break the outer one's state: the loop runs again.
    EXPECT_TRUE(loop->run(RunMode::NoWait));
}

// The callback rearms until two bytes have arrived. After the first byte active stays 1, and after
// the second it drops to 0.
TEST(EventLoopRead, RearmKeepsWaitingAndDisarmStops) {
    auto loop = EventLoop::init().value();
    Pipe pipe;
    Recorder recorder;
    std::string received;
    std::string buffer(16, '\0');
    recorder.action = [&](EventLoop&, LoopOperation&, LoopResult result) {
        // value_or(0) treats an error result as zero bytes, so a failure appends nothing.
        received.append(buffer.data(), result.value_or(0));
        return received.size() < 2 ? LoopAction::Rearm : LoopAction::Disarm;
    };
    LoopOperation read;
    read.args = loop_op::Read{pipe.read, ReadBuffer{asBytes(buffer)}};
    recorder.arm(read);
    loop->add(read);

    ASSERT_EQ(::write(pipe.write, "a", 1), 1);
    ASSERT_TRUE(loop->run(RunMode::Once));
    EXPECT_EQ(received, "a");
    EXPECT_EQ(loop->active(), 1u);
    ASSERT_EQ(::write(pipe.write, "b", 1), 1);
    ASSERT_TRUE(loop->run(RunMode::Once));
    EXPECT_EQ(received, "ab");
    EXPECT_EQ(loop->active(), 0u);

    // After disarm, the read no longer watches the pipe, so this byte triggers no callback.
    ASSERT_EQ(::write(pipe.write, "c", 1), 1);
    ASSERT_TRUE(loop->run(RunMode::NoWait));
    EXPECT_EQ(recorder.calls.size(), 2u);
}

// On its first call the callback points the same record at the second pipe and adds it. It then
// returns Disarm, yet active stays 1 because the re-add is queued.
TEST(EventLoopRead, CallbackMayAddItsOperationAnew) {
    auto loop = EventLoop::init().value();
    Pipe first;
    Pipe second;
    Recorder recorder;
    std::string buffer(8, '\0');
    recorder.action = [&](EventLoop& loop, LoopOperation& operation, LoopResult) {
        // Move on to the second pipe with the same record.
        if (recorder.calls.size() == 1) {
            operation.args = loop_op::Read{second.read, ReadBuffer{asBytes(buffer)}};
            loop.add(operation);
        }
        return LoopAction::Disarm;
    };
    LoopOperation read;
    read.args = loop_op::Read{first.read, ReadBuffer{asBytes(buffer)}};
    recorder.arm(read);
    loop->add(read);
    ASSERT_EQ(::write(first.write, "1", 1), 1);
    ASSERT_TRUE(loop->run(RunMode::Once));
    EXPECT_EQ(loop->active(), 1u);
    // The first pipe is no longer watched, so this byte does not reach the callback.
    ASSERT_EQ(::write(first.write, "x", 1), 1);  // no longer watched
    ASSERT_TRUE(loop->run(RunMode::NoWait));
    EXPECT_EQ(recorder.calls.size(), 1u);
    ASSERT_EQ(::write(second.write, "2", 1), 1);
    ASSERT_TRUE(loop->run(RunMode::UntilDone));
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(buffer[0], '2');
    EXPECT_EQ(loop->active(), 0u);
}

// Rearm while reads succeed and disarm on the first error. Closing the write end produces Eof as
// the second and final result.
TEST(EventLoopRead, ResultsOfAStream) {
    auto loop = EventLoop::init().value();
    Pipe pipe;
    Recorder recorder;
    LoopOperation read;
    // The operation's own 32 bytes when the caller gives no slice.
    read.args = loop_op::Read{pipe.read, ReadBuffer{std::array<std::byte, 32>{}}};
    recorder.arm(read);
    recorder.action = [](EventLoop&, LoopOperation&, LoopResult result) {
        return result ? LoopAction::Rearm : LoopAction::Disarm;
    };
    loop->add(read);
    ASSERT_EQ(::write(pipe.write, "hello", 5), 5);
    ASSERT_TRUE(loop->run(RunMode::Once));
    pipe.closeWrite();
    ASSERT_TRUE(loop->run(RunMode::UntilDone));
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[0].result, LoopResult(5));
    // Index 1 selects the inline array alternative of the buffer's storage, which received the
    // five bytes.
    auto& inlineBytes = std::get<1>(std::get<loop_op::Read>(read.args).buffer.storage);
    EXPECT_EQ(std::memcmp(inlineBytes.data(), "hello", 5), 0);
    EXPECT_EQ(recorder.calls[1].result, LoopResult(std::unexpected(Error::Eof)));
}

// With an empty span, the result is the count of bytes waiting in the pipe, here 5.
TEST(EventLoopRead, EmptyBufferReportsWaitingBytes) {
    auto loop = EventLoop::init().value();
    Pipe pipe;
    Recorder recorder;
    LoopOperation read;
    read.args = loop_op::Read{pipe.read, ReadBuffer{std::span<std::byte>()}};
    recorder.arm(read);
    loop->add(read);
    ASSERT_EQ(::write(pipe.write, "12345", 5), 5);
    ASSERT_TRUE(loop->run(RunMode::Once));
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].result, LoopResult(5));
}

// The NoWait pass starts the read, so the cancel stops a registered read rather than a queued one.
TEST(EventLoopRead, CancelStopsAWaitingRead) {
    auto loop = EventLoop::init().value();
    Pipe pipe;
    Recorder recorder;
    std::string buffer(4, '\0');
    LoopOperation read;
    read.args = loop_op::Read{pipe.read, ReadBuffer{asBytes(buffer)}};
    recorder.arm(read);
    loop->add(read);
    ASSERT_TRUE(loop->run(RunMode::NoWait));
    LoopOperation cancel;
    loop->cancel(cancel, read, nullptr, LoopOperation::noopCallback);
    ASSERT_TRUE(loop->run(RunMode::UntilDone));
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].result, LoopResult(std::unexpected(Error::Canceled)));
    // No longer registered: data arriving now wakes nothing.
    ASSERT_EQ(::write(pipe.write, "x", 1), 1);
    ASSERT_TRUE(loop->run(RunMode::NoWait));
    EXPECT_EQ(recorder.calls.size(), 1u);
}

// Both operations use pair[0]. The send is ready at once, so Once returns after its callback. The
// recv completes only after the peer writes "pong", which gives the call order send, then recv.
TEST(EventLoopRead, ReadAndWriteOnOneSocketAtOnce) {
    auto loop = EventLoop::init().value();
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    Recorder recorder;
    std::string in(8, '\0');
    LoopOperation recv;
    recv.args = loop_op::Recv{pair[0], ReadBuffer{asBytes(in)}};
    recorder.arm(recv);
    // An inline buffer: the first length bytes of its own array are sent.
    WriteBuffer::Inline out;
    std::memcpy(out.bytes.data(), "ping", 4);
    out.length = 4;
    LoopOperation send;
    send.args = loop_op::Send{pair[0], WriteBuffer{out}};
    recorder.arm(send);
    loop->add(recv);
    loop->add(send);
    ASSERT_TRUE(loop->run(RunMode::Once));  // the send is ready at once
    char peer[8];
    ASSERT_EQ(::read(pair[1], peer, sizeof peer), 4);
    EXPECT_EQ(std::string(peer, 4), "ping");
    ASSERT_EQ(::write(pair[1], "pong", 4), 4);
    ASSERT_TRUE(loop->run(RunMode::UntilDone));
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[0].operation, &send);
    EXPECT_EQ(recorder.calls[1].operation, &recv);
    EXPECT_EQ(recorder.calls[1].result, LoopResult(4));
    EXPECT_EQ(in.substr(0, 4), "pong");
    ::close(pair[0]);
    ::close(pair[1]);
}

// A Pwrite of 10 bytes at offset 0, then a Pread of 4 bytes at offset 5, which gives "byte" from
// "file bytes". Both complete within UntilDone without any readiness wait.
TEST(EventLoopFiles, RegularFilesCompleteWithoutWaiting) {
    auto loop = EventLoop::init().value();
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const int fd = ::fileno(file);
    Recorder recorder;
    const std::string text = "file bytes";
    LoopOperation write;
    write.args = loop_op::Pwrite{fd, std::as_bytes(std::span(text)), 0};
    recorder.arm(write);
    loop->add(write);
    ASSERT_TRUE(loop->run(RunMode::UntilDone));
    std::string back(4, '\0');
    LoopOperation read;
    read.args = loop_op::Pread{fd, asBytes(back), 5};
    recorder.arm(read);
    loop->add(read);
    ASSERT_TRUE(loop->run(RunMode::UntilDone));
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[0].result, LoopResult(10));
    EXPECT_EQ(recorder.calls[1].result, LoopResult(4));
    EXPECT_EQ(back, "byte");
    std::fclose(file);
}

TEST(EventLoopSockets, AcceptConnectAndShutdownOverLoopback) {
    auto loop = EventLoop::init().value();
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // sin_port stays 0, so the kernel picks a free port, and getsockname then reads it back into
    // address for the connect.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    Recorder recorder;
    LoopOperation accept;
    accept.args = loop_op::Accept{listener};
    recorder.arm(accept);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    LoopOperation connect;
    loop_op::Connect connectArgs{client, {}};
    std::memcpy(&connectArgs.address.storage, &address, sizeof address);
    connectArgs.address.length = sizeof address;
    connect.args = connectArgs;
    recorder.arm(connect);
    loop->add(accept);
    loop->add(connect);
    ASSERT_TRUE(loop->run(RunMode::UntilDone));
    ASSERT_EQ(recorder.calls.size(), 2u);
    int accepted = -1;
    // Accept and connect may complete in either order, so the accepted socket is found by
    // operation rather than by position.
    for (const auto& call : recorder.calls) {
        ASSERT_TRUE(call.result) << errorName(call.result.error());
        if (call.operation == &accept) accepted = static_cast<int>(*call.result);
    }
    ASSERT_GE(accepted, 0);
    // The accepted socket comes back close-on-exec.
    EXPECT_EQ(::fcntl(accepted, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

    // The client shuts down its sending side: the accepted socket reads the end of the stream.
    LoopOperation shutdown;
    shutdown.args = loop_op::Shutdown{client, ShutdownHow::Send};
    recorder.arm(shutdown);
    std::string buffer(4, '\0');
    LoopOperation recv;
    recv.args = loop_op::Recv{accepted, ReadBuffer{asBytes(buffer)}};
    recorder.arm(recv);
    LoopOperation close;
    close.args = loop_op::Close{client};
    recorder.arm(close);
    loop->add(shutdown);
    loop->add(recv);
    // Shutdown is expected at index 2 with result 0 and recv at index 3 with Eof. Close is added
    // only after this run, so it lands at index 4.
    ASSERT_TRUE(loop->run(RunMode::UntilDone));
    loop->add(close);
    ASSERT_TRUE(loop->run(RunMode::UntilDone));
    ASSERT_EQ(recorder.calls.size(), 5u);
    EXPECT_EQ(recorder.calls[2].result, LoopResult(0));
    EXPECT_EQ(recorder.calls[3].result, LoopResult(std::unexpected(Error::Eof)));
    EXPECT_EQ(recorder.calls[4].result, LoopResult(0));

    // Connecting to a port nobody listens on reports the refusal.
    ::close(listener);
    const int lonely = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connectArgs.socket = lonely;
    connect.args = connectArgs;
    loop->add(connect);
    ASSERT_TRUE(loop->run(RunMode::UntilDone));
    EXPECT_EQ(recorder.calls.back().result, LoopResult(std::unexpected(Error::ConnectionRefused)));
    ::close(lonely);
    ::close(accepted);
}

TEST(EventLoopProcess, WatchReportsTheExitCode) {
    struct Case {
        int exitCode;  // -1: killed by a signal
        std::uint64_t expected;
    };
    // Exit code 7 gives 7, exit 0 gives 0, and a child killed by SIGKILL gives 0.
    for (const Case c : {Case{7, 7}, Case{0, 0}, Case{-1, 0}}) {
        auto loop = EventLoop::init().value();
        int gate[2];
        ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            char byte;
            ::close(gate[1]);
            // Wait until the watch is in place, then end as the case says.
            while (::read(gate[0], &byte, 1) < 0) {
            }
            if (c.exitCode < 0) ::raise(SIGKILL);
            ::_exit(c.exitCode);
        }
        ::close(gate[0]);
        Recorder recorder;
        LoopOperation watch;
        watch.args = loop_op::Proc{child};
        recorder.arm(watch);
        loop->add(watch);
        // This NoWait pass starts the watch before the child is released, so the exit cannot
        // happen before the watch exists.
        ASSERT_TRUE(loop->run(RunMode::NoWait));
        ::close(gate[1]);
        ASSERT_TRUE(loop->run(RunMode::UntilDone));
        ASSERT_EQ(recorder.calls.size(), 1u);
        EXPECT_EQ(recorder.calls[0].result, LoopResult(c.expected)) << c.exitCode;
        // The watch leaves the reaping to the parent.
        int status = 0;
        // waitpid still finds the child, so completing the watch did not reap it.
        EXPECT_EQ(::waitpid(child, &status, 0), child);
    }
}

TEST(EventLoopProcess, UnknownProcessIsAnError) {
    auto loop = EventLoop::init().value();
    Recorder recorder;
    LoopOperation watch;
    // Starting a watch on this pid fails, and the only check is that its single callback gets an
    // error.
    watch.args = loop_op::Proc{0x3ffffff};
    recorder.arm(watch);
    loop->add(watch);
    ASSERT_TRUE(loop->run(RunMode::UntilDone));
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_FALSE(recorder.calls[0].result);
}

// The read is started and active. Adding it again logs exactly one error entry and leaves active
// at 1, and a cancel is then needed to finish it.
TEST(EventLoop, AddingAStartedOperationAgainIsRefusedAndLogged) {
    auto loop = EventLoop::init().value();
    Pipe pipe;
    std::string buffer(4, '\0');
    LoopOperation read;
    read.args = loop_op::Read{pipe.read, ReadBuffer{asBytes(buffer)}};
    loop->add(read);
    ASSERT_TRUE(loop->run(RunMode::NoWait));
    LogCapture capture;
    loop->add(read);
    const std::vector<LogEntry> expected = {
        {LogLevel::Error, "tamble_kqueue", "invalid state in submission queue state=active"}};
    EXPECT_EQ(capture.entries(), expected);
    EXPECT_EQ(loop->active(), 1u);
    LoopOperation cancel;
    loop->cancel(cancel, read, nullptr, LoopOperation::noopCallback);
    ASSERT_TRUE(loop->run(RunMode::UntilDone));
    EXPECT_EQ(loop->active(), 0u);
}

}  // namespace
}  // namespace vessa
