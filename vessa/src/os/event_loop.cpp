#include "os/event_loop.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>

#include "os/log.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace vessa {

namespace {

constexpr LogScope kEventLoopLog{"tamble_kqueue"};

constexpr int kMaxEvents = 256;
// One read or write moves at most this many bytes per call.
constexpr std::size_t kMaxIoCount = 2'147'483'647;

std::size_t clampCount(std::size_t count) {
    return count < kMaxIoCount ? count : kMaxIoCount;
}

LoopResult failure(int errnoValue) {
    return std::unexpected(errorFromErrno(errnoValue));
}

// The result of a byte-moving call: a count, 0 bytes as Eof where the kind reads a stream, or the error.
LoopResult byteResult(ssize_t count, bool zeroIsEof) {
    if (count < 0) return failure(errno);
    if (count == 0 && zeroIsEof) return std::unexpected(Error::Eof);
    return static_cast<std::uint64_t>(count);
}

template <typename Call>
ssize_t retryInterrupted(Call call) {
    while (true) {
        const ssize_t result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

std::int64_t saturatingAdd(std::int64_t base, std::uint64_t milliseconds) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    if (milliseconds > static_cast<std::uint64_t>(kMax / 1'000'000)) return kMax;
    const auto delta = static_cast<std::int64_t>(milliseconds) * 1'000'000;
    return base > kMax - delta ? kMax : base + delta;
}

// The readiness each kind waits for; 0 for kinds without a kernel event.
std::uint32_t interestOf(LoopOperationKind kind) {
    switch (kind) {
        case LoopOperationKind::Accept:
        case LoopOperationKind::Read:
        case LoopOperationKind::Pread:
        case LoopOperationKind::Recv:
        case LoopOperationKind::Recvfrom:
        case LoopOperationKind::Wakeup:
        case LoopOperationKind::Proc:
            return EPOLLIN;
        case LoopOperationKind::Connect:
        case LoopOperationKind::Write:
        case LoopOperationKind::Pwrite:
        case LoopOperationKind::Send:
        case LoopOperationKind::Sendto:
            return EPOLLOUT;
        default:
            return 0;
    }
}

int descriptorOf(const LoopOperation& operation) {
    return std::visit(
        [](const auto& args) -> int {
            if constexpr (requires { args.fd; }) {
                return args.fd;
            } else if constexpr (requires { args.socket; }) {
                return args.socket;
            } else {
                (void)args;
                return -1;
            }
        },
        operation.args);
}

// Performs the work of an operation whose descriptor (`registeredFd`, as the kernel queue knows it) is ready.
// WouldBlock means it was not ready after all (another reader came first): the operation keeps waiting.
LoopResult perform(LoopOperation& operation, int registeredFd) {
    using namespace loop_op;
    switch (operation.kind()) {
        case LoopOperationKind::Accept: {
            auto& args = std::get<Accept>(operation.args);
            args.peer.length = sizeof args.peer.storage;
            const int socket = static_cast<int>(retryInterrupted([&] {
                return ::accept4(args.socket, reinterpret_cast<sockaddr*>(&args.peer.storage),
                                 &args.peer.length, args.closeOnExec ? SOCK_CLOEXEC : 0);
            }));
            if (socket < 0) return failure(errno);
            return static_cast<std::uint64_t>(socket);
        }
        case LoopOperationKind::Connect: {
            auto& args = std::get<Connect>(operation.args);
            int socketError = 0;
            socklen_t length = sizeof socketError;
            if (::getsockopt(args.socket, SOL_SOCKET, SO_ERROR, &socketError, &length) < 0)
                return failure(errno);
            if (socketError != 0) return failure(socketError);
            return 0;
        }
        case LoopOperationKind::Read: {
            auto& args = std::get<Read>(operation.args);
            const auto bytes = args.buffer.bytes();
            if (bytes.empty()) {
                // Reads nothing: reports how many bytes are waiting.
                int available = 0;
                if (::ioctl(args.fd, FIONREAD, &available) < 0) return failure(errno);
                return static_cast<std::uint64_t>(available);
            }
            return byteResult(
                retryInterrupted([&] { return ::read(args.fd, bytes.data(), clampCount(bytes.size())); }),
                true);
        }
        case LoopOperationKind::Write: {
            auto& args = std::get<Write>(operation.args);
            const auto bytes = args.buffer.bytes();
            return byteResult(
                retryInterrupted([&] { return ::write(args.fd, bytes.data(), clampCount(bytes.size())); }),
                false);
        }
        case LoopOperationKind::Pread: {
            auto& args = std::get<Pread>(operation.args);
            return byteResult(retryInterrupted([&] {
                                  return ::pread(args.fd, args.buffer.data(), clampCount(args.buffer.size()),
                                                 args.offset);
                              }),
                              true);
        }
        case LoopOperationKind::Pwrite: {
            auto& args = std::get<Pwrite>(operation.args);
            return byteResult(retryInterrupted([&] {
                                  return ::pwrite(args.fd, args.buffer.data(), clampCount(args.buffer.size()),
                                                  args.offset);
                              }),
                              false);
        }
        case LoopOperationKind::Send: {
            auto& args = std::get<Send>(operation.args);
            const auto bytes = args.buffer.bytes();
            return byteResult(retryInterrupted([&] {
                                  return ::send(args.socket, bytes.data(), clampCount(bytes.size()),
                                                MSG_NOSIGNAL);
                              }),
                              false);
        }
        case LoopOperationKind::Recv: {
            auto& args = std::get<Recv>(operation.args);
            const auto bytes = args.buffer.bytes();
            return byteResult(retryInterrupted([&] {
                                  return ::recv(args.socket, bytes.data(), clampCount(bytes.size()), 0);
                              }),
                              true);
        }
        case LoopOperationKind::Sendto: {
            auto& args = std::get<Sendto>(operation.args);
            const auto bytes = args.buffer.bytes();
            return byteResult(retryInterrupted([&] {
                                  return ::sendto(args.socket, bytes.data(), clampCount(bytes.size()),
                                                  MSG_NOSIGNAL,
                                                  reinterpret_cast<const sockaddr*>(&args.address.storage),
                                                  args.address.length);
                              }),
                              false);
        }
        case LoopOperationKind::Recvfrom: {
            auto& args = std::get<Recvfrom>(operation.args);
            const auto bytes = args.buffer.bytes();
            args.sender.length = sizeof args.sender.storage;
            return byteResult(retryInterrupted([&] {
                                  return ::recvfrom(args.socket, bytes.data(), clampCount(bytes.size()), 0,
                                                    reinterpret_cast<sockaddr*>(&args.sender.storage),
                                                    &args.sender.length);
                              }),
                              false);
        }
        case LoopOperationKind::Wakeup:
            // The callback drains the port itself.
            return 0;
        case LoopOperationKind::Proc: {
            siginfo_t info{};
            // WNOWAIT: the parent still reaps its child; the watch only reports.
            if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(registeredFd), &info,
                         WEXITED | WNOHANG | WNOWAIT) < 0) {
                // Not our child: it ended, but its status is not ours to read.
                if (errno == ECHILD) return 0;
                return failure(errno);
            }
            if (info.si_pid == 0) return std::unexpected(Error::WouldBlock);
            return info.si_code == CLD_EXITED ? static_cast<std::uint64_t>(info.si_status) : 0;
        }
        case LoopOperationKind::Noop:
        case LoopOperationKind::Close:
        case LoopOperationKind::Shutdown:
        case LoopOperationKind::Timer:
        case LoopOperationKind::Cancel:
            break;
    }
    kEventLoopLog.warning("perform op={}", loopOperationKindName(operation.kind()));
    std::abort();
}

}  // namespace

std::string_view loopOperationKindName(LoopOperationKind kind) {
    switch (kind) {
        case LoopOperationKind::Noop:
            return "noop";
        case LoopOperationKind::Accept:
            return "accept";
        case LoopOperationKind::Connect:
            return "connect";
        case LoopOperationKind::Read:
            return "read";
        case LoopOperationKind::Write:
            return "write";
        case LoopOperationKind::Pread:
            return "pread";
        case LoopOperationKind::Pwrite:
            return "pwrite";
        case LoopOperationKind::Send:
            return "send";
        case LoopOperationKind::Recv:
            return "recv";
        case LoopOperationKind::Sendto:
            return "sendto";
        case LoopOperationKind::Recvfrom:
            return "recvfrom";
        case LoopOperationKind::Close:
            return "close";
        case LoopOperationKind::Shutdown:
            return "shutdown";
        case LoopOperationKind::Timer:
            return "timer";
        case LoopOperationKind::Cancel:
            return "cancel";
        case LoopOperationKind::Wakeup:
            return "wakeup";
        case LoopOperationKind::Proc:
            return "proc";
    }
    return "unknown";
}

std::string_view loopOperationStateName(LoopOperationState state) {
    switch (state) {
        case LoopOperationState::Dead:
            return "dead";
        case LoopOperationState::Adding:
            return "adding";
        case LoopOperationState::Active:
            return "active";
    }
    return "unknown";
}

void EventLoop::Fifo::push(LoopOperation& operation) {
    operation.next_ = nullptr;
    if (tail == nullptr) {
        head = &operation;
    } else {
        tail->next_ = &operation;
    }
    tail = &operation;
}

LoopOperation* EventLoop::Fifo::pop() {
    LoopOperation* operation = head;
    if (operation == nullptr) return nullptr;
    head = operation->next_;
    if (head == nullptr) tail = nullptr;
    operation->next_ = nullptr;
    return operation;
}

std::expected<std::unique_ptr<EventLoop>, Error> EventLoop::init(MonotonicClock clock) {
    const int epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd < 0) {
        switch (errno) {
            case EMFILE:
                return std::unexpected(Error::ProcessFdQuotaExceeded);
            case ENFILE:
                return std::unexpected(Error::SystemFdQuotaExceeded);
            case ENOMEM:
                return std::unexpected(Error::SystemResources);
            default:
                return std::unexpected(Error::Unexpected);
        }
    }
    if (!clock) clock = monotonicNanoseconds;
    return std::unique_ptr<EventLoop>(new EventLoop(epollFd, std::move(clock)));
}

EventLoop::EventLoop(int epollFd, MonotonicClock clock) : epollFd_(epollFd), clock_(std::move(clock)) {
    refreshNow();
}

EventLoop::~EventLoop() {
    // Descriptors the loop made itself (process handles, duplicates) would otherwise outlive it.
    while (ownedFds_ != nullptr) {
        LoopOperation& operation = *ownedFds_;
        untrackOwnedFd(operation);
        ::close(operation.registeredFd_);
        operation.registeredFd_ = -1;
        operation.ownsRegisteredFd_ = false;
    }
    ::close(epollFd_);
}

std::int64_t EventLoop::readClock() {
    return clock_().value_or(now_);
}

void EventLoop::trackOwnedFd(LoopOperation& operation) {
    operation.ownedPrevious_ = nullptr;
    operation.ownedNext_ = ownedFds_;
    if (ownedFds_ != nullptr) ownedFds_->ownedPrevious_ = &operation;
    ownedFds_ = &operation;
}

void EventLoop::untrackOwnedFd(LoopOperation& operation) {
    if (operation.ownedPrevious_ != nullptr) {
        operation.ownedPrevious_->ownedNext_ = operation.ownedNext_;
    } else {
        ownedFds_ = operation.ownedNext_;
    }
    if (operation.ownedNext_ != nullptr) operation.ownedNext_->ownedPrevious_ = operation.ownedPrevious_;
    operation.ownedPrevious_ = nullptr;
    operation.ownedNext_ = nullptr;
}

void EventLoop::add(LoopOperation& operation) {
    if (operation.state_ == LoopOperationState::Active) {
        // Adding a started operation again would corrupt the loop's queues.
        kEventLoopLog.error("invalid state in submission queue state={}", loopOperationStateName(operation.state_));
        return;
    }
    if (operation.kind() == LoopOperationKind::Cancel) {
        startOperation(operation);
        return;
    }
    operation.state_ = LoopOperationState::Adding;
    if (operation.queue_ != LoopOperation::Queue::Submissions) {
        operation.queue_ = LoopOperation::Queue::Submissions;
        submissions_.push(operation);
    }
}

void EventLoop::timer(LoopOperation& operation, std::uint64_t milliseconds, void* userdata,
                      LoopCallback callback) {
    refreshNow();
    operation.args = loop_op::Timer{saturatingAdd(now_, milliseconds), std::nullopt};
    operation.userdata = userdata;
    operation.callback = callback;
    add(operation);
}

void EventLoop::timerReset(LoopOperation& timerOperation, LoopOperation& cancelOperation,
                           std::uint64_t milliseconds, void* userdata, LoopCallback callback) {
    const bool running = timerOperation.state_ == LoopOperationState::Active &&
                         timerOperation.kind() == LoopOperationKind::Timer && timerOperation.timer_.inHeap;
    if (!running) {
        timer(timerOperation, milliseconds, userdata, callback);
        return;
    }
    refreshNow();
    std::get<loop_op::Timer>(timerOperation.args).resetDeadline = saturatingAdd(now_, milliseconds);
    timerOperation.userdata = userdata;
    timerOperation.callback = callback;
    // A stop already on its way restarts the timer at the new deadline too; queuing the companion again
    // while it is still in flight would corrupt the loop's queues.
    if (cancelOperation.state_ != LoopOperationState::Dead) return;
    cancel(cancelOperation, timerOperation, nullptr, LoopOperation::noopCallback);
}

void EventLoop::cancel(LoopOperation& cancelOperation, LoopOperation& target, void* userdata,
                       LoopCallback callback) {
    cancelOperation.args = loop_op::Cancel{&target};
    cancelOperation.userdata = userdata;
    cancelOperation.callback = callback;
    add(cancelOperation);
}

void EventLoop::complete(LoopOperation& operation, LoopResult result) {
    operation.result_ = result;
    if (operation.state_ != LoopOperationState::Active) {
        operation.state_ = LoopOperationState::Active;
        ++active_;
    }
    operation.queue_ = LoopOperation::Queue::Completions;
    completions_.push(operation);
}

bool EventLoop::registerInterest(LoopOperation& operation, int fd, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.ptr = &operation;
    int registered = fd;
    bool owns = operation.ownsRegisteredFd_;
    int status = ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, registered, &event);
    if (status < 0 && errno == EEXIST) {
        // epoll knows a descriptor once; a second operation on the same one (a read beside a write) waits on
        // a duplicate of it.
        registered = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (registered < 0) {
            complete(operation, failure(errno));
            return false;
        }
        if (owns) ::close(fd);
        owns = true;
        status = ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, registered, &event);
    }
    if (status < 0) {
        const int error = errno;
        if (owns) ::close(registered);
        operation.ownsRegisteredFd_ = false;
        if (error == EPERM) {
            // Regular files are always ready and cannot be watched: do the work now.
            operation.registeredFd_ = -1;
            complete(operation, perform(operation, -1));
        } else {
            complete(operation, failure(error));
        }
        return false;
    }
    operation.registeredFd_ = registered;
    operation.ownsRegisteredFd_ = owns;
    operation.registeredPass_ = pass_;
    if (owns) trackOwnedFd(operation);
    operation.state_ = LoopOperationState::Active;
    ++active_;
    return true;
}

void EventLoop::unregister(LoopOperation& operation) {
    if (operation.registeredFd_ < 0) return;
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, operation.registeredFd_, nullptr);
    if (operation.ownsRegisteredFd_) {
        untrackOwnedFd(operation);
        ::close(operation.registeredFd_);
        operation.ownsRegisteredFd_ = false;
    }
    operation.registeredFd_ = -1;
}

void EventLoop::startOperation(LoopOperation& operation) {
    using namespace loop_op;
    if (operation.state_ == LoopOperationState::Active) {
        kEventLoopLog.error("invalid state in submission queue state={}", loopOperationStateName(operation.state_));
        return;
    }
    operation.state_ = LoopOperationState::Dead;
    operation.result_.reset();
    switch (operation.kind()) {
        case LoopOperationKind::Noop:
            return;
        case LoopOperationKind::Connect: {
            auto& args = std::get<Connect>(operation.args);
            const int status = ::connect(
                args.socket, reinterpret_cast<const sockaddr*>(&args.address.storage), args.address.length);
            if (status == 0) {
                complete(operation, 0);
            } else if (errno == EINPROGRESS || errno == EALREADY || errno == EINTR) {
                registerInterest(operation, args.socket, EPOLLOUT);
            } else {
                complete(operation, failure(errno));
            }
            return;
        }
        case LoopOperationKind::Close: {
            ::close(std::get<Close>(operation.args).fd);
            complete(operation, 0);
            return;
        }
        case LoopOperationKind::Shutdown: {
            const auto& args = std::get<Shutdown>(operation.args);
            const int how = args.how == ShutdownHow::Receive ? SHUT_RD
                            : args.how == ShutdownHow::Send  ? SHUT_WR
                                                             : SHUT_RDWR;
            complete(operation, ::shutdown(args.socket, how) == 0 ? LoopResult(0) : failure(errno));
            return;
        }
        case LoopOperationKind::Timer: {
            operation.timer_.deadline = std::get<Timer>(operation.args).deadline;
            operation.timer_.owner = &operation;
            timers_.insert(operation.timer_);
            operation.state_ = LoopOperationState::Active;
            ++active_;
            return;
        }
        case LoopOperationKind::Cancel:
            operation.state_ = LoopOperationState::Active;
            ++active_;
            operation.queue_ = LoopOperation::Queue::Cancellations;
            cancellations_.push(operation);
            return;
        case LoopOperationKind::Proc: {
            const pid_t pid = std::get<Proc>(operation.args).pid;
            const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
            if (pidfd < 0) {
                complete(operation, failure(errno));
                return;
            }
            operation.ownsRegisteredFd_ = true;
            registerInterest(operation, pidfd, EPOLLIN);
            return;
        }
        default:
            registerInterest(operation, descriptorOf(operation), interestOf(operation.kind()));
            return;
    }
}

void EventLoop::stopOperation(LoopOperation& target) {
    if (target.registeredFd_ >= 0) {
        unregister(target);
        complete(target, std::unexpected(Error::Canceled));
        return;
    }
    if (target.kind() == LoopOperationKind::Timer && target.timer_.inHeap) {
        timers_.remove(target.timer_);
        auto& args = std::get<loop_op::Timer>(target.args);
        if (args.resetDeadline) {
            // A reset: the timer starts again at its new deadline at the next pass.
            args.deadline = *args.resetDeadline;
            args.resetDeadline.reset();
            target.state_ = LoopOperationState::Adding;
            --active_;
            target.queue_ = LoopOperation::Queue::Submissions;
            submissions_.push(target);
        } else {
            complete(target, std::unexpected(Error::Canceled));
        }
    }
    // Anything else is already finishing (its result waits for its callback): left alone.
}

void EventLoop::startCancellations() {
    while (LoopOperation* cancelOperation = cancellations_.pop()) {
        cancelOperation->queue_ = LoopOperation::Queue::None;
        LoopOperation* target = std::get<loop_op::Cancel>(cancelOperation->args).target;
        if (target != nullptr && target != cancelOperation) {
            if (target->state_ == LoopOperationState::Adding) {
                // Not started yet: it never will be (the submission pass drops it).
                target->state_ = LoopOperationState::Dead;
            } else if (target->state_ == LoopOperationState::Active) {
                stopOperation(*target);
            }
        }
        complete(*cancelOperation, 0);
    }
}

void EventLoop::startSubmissions() {
    while (LoopOperation* operation = submissions_.pop()) {
        operation->queue_ = LoopOperation::Queue::None;
        switch (operation->state_) {
            case LoopOperationState::Adding:
                startOperation(*operation);
                break;
            case LoopOperationState::Dead:
                // Canceled before it started: a timer still reports that, anything else just goes away.
                if (operation->kind() == LoopOperationKind::Timer) {
                    complete(*operation, std::unexpected(Error::Canceled));
                }
                break;
            case LoopOperationState::Active:
                kEventLoopLog.error("invalid state in submission queue state={}",
                           loopOperationStateName(operation->state_));
                break;
        }
    }
}

bool EventLoop::fireTimers() {
    bool callbackRan = false;
    // Strictly before now: a timer due exactly now waits for the next pass.
    while (!timers_.empty() && timers_.top()->deadline < now_) {
        auto& operation = *static_cast<LoopOperation*>(timers_.popMinimum()->owner);
        operation.state_ = LoopOperationState::Dead;
        --active_;
        const LoopAction action = operation.callback(operation.userdata, *this, operation, 0);
        callbackRan = true;
        // A callback may have armed the timer anew itself; rearm restarts it otherwise.
        if (action == LoopAction::Rearm && operation.state_ == LoopOperationState::Dead)
            startOperation(operation);
    }
    return callbackRan;
}

bool EventLoop::runCompletions() {
    // Only what is queued now: completions queued by these callbacks run in the next pass.
    Fifo batch = completions_;
    completions_ = Fifo{};
    bool callbackRan = false;
    while (LoopOperation* operation = batch.pop()) {
        operation->queue_ = LoopOperation::Queue::None;
        const LoopResult result = operation->result_.value_or(0);
        operation->result_.reset();
        operation->state_ = LoopOperationState::Dead;
        --active_;
        const LoopAction action = operation->callback(operation->userdata, *this, *operation, result);
        callbackRan = true;
        if (action == LoopAction::Rearm && operation->state_ == LoopOperationState::Dead) add(*operation);
    }
    return callbackRan;
}

int EventLoop::waitTimeout(RunMode mode, bool callbackRan) const {
    if (mode == RunMode::NoWait || (mode == RunMode::Once && callbackRan)) return 0;
    if (!completions_.empty() || !submissions_.empty() || !cancellations_.empty()) return 0;
    if (timers_.empty()) return -1;
    const std::int64_t remaining = timers_.top()->deadline - now_;
    if (remaining <= 0) return 0;
    // Rounded up, so that the wait never ends just before the deadline and spins.
    const std::int64_t milliseconds = (remaining + 999'999) / 1'000'000;
    return milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds);
}

std::expected<bool, Error> EventLoop::waitAndDispatch(int timeoutMilliseconds) {
    epoll_event events[kMaxEvents];
    int count;
    while ((count = ::epoll_wait(epollFd_, events, kMaxEvents, timeoutMilliseconds)) < 0) {
        if (errno == EINTR) continue;
        switch (errno) {
            case ESRCH:
                return std::unexpected(Error::ProcessNotFound);
            case ENOMEM:
                return std::unexpected(Error::SystemResources);
            default:
                return std::unexpected(Error::AccessDenied);
        }
    }
    // Operations registered by the callbacks below get this pass number: the events just returned are not
    // theirs even when the record was reused.
    ++pass_;
    bool callbackRan = false;
    for (int i = 0; i < count; ++i) {
        auto& operation = *static_cast<LoopOperation*>(events[i].data.ptr);
        // Stopped or finished by an earlier callback of this batch: its event is stale.
        if (operation.state_ != LoopOperationState::Active || operation.registeredFd_ < 0 ||
            operation.registeredPass_ == pass_) {
            continue;
        }
        const LoopResult result = perform(operation, operation.registeredFd_);
        if (!result && result.error() == Error::WouldBlock) continue;
        // Dead while its callback runs, like every other operation, so that the callback may add it anew.
        operation.state_ = LoopOperationState::Dead;
        const LoopAction action = operation.callback(operation.userdata, *this, operation, result);
        callbackRan = true;
        if (operation.state_ == LoopOperationState::Dead && action == LoopAction::Rearm) {
            operation.state_ = LoopOperationState::Active;  // keeps its kernel event
            continue;
        }
        // Disarmed, or added again by its callback (which then starts it afresh).
        unregister(operation);
        --active_;
    }
    return callbackRan;
}

std::expected<void, Error> EventLoop::run(RunMode mode) {
    if (stopped_) return {};
    if (running_) return std::unexpected(Error::NestedRunsNotAllowed);
    running_ = true;
    struct ClearRunning {
        bool& running;
        ~ClearRunning() { running = false; }
    } clearRunning{running_};

    bool callbackRan = false;
    const auto finished = [&] {
        const bool idle = active_ == 0 || (mode == RunMode::Once && callbackRan);
        return idle && completions_.empty() && submissions_.empty() && cancellations_.empty();
    };
    while (true) {
        startCancellations();
        startSubmissions();
        if (stopped_) return {};
        refreshNow();
        if (finished()) return {};

        if (fireTimers()) callbackRan = true;
        if (runCompletions()) callbackRan = true;
        startCancellations();
        startSubmissions();
        if (stopped_ || finished()) return {};

        const auto dispatched = waitAndDispatch(waitTimeout(mode, callbackRan));
        if (!dispatched) return std::unexpected(dispatched.error());
        if (*dispatched) callbackRan = true;
        if (mode == RunMode::NoWait) return {};
    }
}

}  // namespace vessa
