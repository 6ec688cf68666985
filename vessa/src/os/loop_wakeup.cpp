#include "os/loop_wakeup.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <shared_mutex>

#include "os/log.h"

namespace vessa {

namespace {
constexpr LogScope kLoopWakeupLog{};
}

struct LoopWakeup::State {
    // Notifiers share the lock while they write; destroy takes it exclusively to close, so no write can
    // reach a descriptor number after it was closed and perhaps handed out again.
    std::shared_mutex lock;
    int fd = -1;
};

namespace {

std::expected<void, Error> notifyState(LoopWakeup::State* state) {
    Error error = Error::WakeupClosed;
    if (state != nullptr) {
        std::shared_lock guard(state->lock);
        if (state->fd >= 0) {
            const std::uint64_t one = 1;
            while (true) {
                if (::write(state->fd, &one, sizeof one) == static_cast<ssize_t>(sizeof one)) return {};
                if (errno == EINTR) continue;
                // The counter is full: a wake-up is pending already.
                if (errno == EAGAIN) return {};
                error = errorFromErrno(errno);
                break;
            }
        }
    }
    kLoopWakeupLog.warning("wakeup notify err={}", error);
    return std::unexpected(error);
}

}  // namespace

std::expected<LoopWakeup, Error> LoopWakeup::init() {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        switch (errno) {
            case EMFILE:
                return std::unexpected(Error::ProcessFdQuotaExceeded);
            case ENFILE:
                return std::unexpected(Error::SystemFdQuotaExceeded);
            default:
                return std::unexpected(Error::WakeupAllocFailed);
        }
    }
    auto state = std::make_shared<State>();
    state->fd = fd;
    return LoopWakeup(std::move(state));
}

LoopWakeup& LoopWakeup::operator=(LoopWakeup&& other) noexcept {
    if (this != &other) {
        destroy();
        state_ = std::move(other.state_);
    }
    return *this;
}

LoopWakeup::~LoopWakeup() {
    destroy();
}

void LoopWakeup::destroy() {
    if (!state_) return;
    std::unique_lock guard(state_->lock);
    if (state_->fd >= 0) {
        ::close(state_->fd);
        state_->fd = -1;
    }
}

std::expected<void, Error> LoopWakeup::notify() const {
    return notifyState(state_.get());
}

void LoopWakeup::drain() const {
    const int descriptor = fd();
    if (descriptor < 0) return;
    std::uint64_t count = 0;
    // One read takes the whole counter; more reads only repeat after an interruption.
    while (::read(descriptor, &count, sizeof count) < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) {
            kLoopWakeupLog.warning("wakeup drain err, may duplicate async wakeups err={}", errorFromErrno(errno));
        }
        return;
    }
}

int LoopWakeup::fd() const {
    return state_ ? state_->fd : -1;
}

LoopWakeupHandle LoopWakeup::handle() const {
    return LoopWakeupHandle(state_);
}

std::expected<void, Error> LoopWakeupHandle::notify() const {
    return notifyState(state_.get());
}

}  // namespace vessa
