/*
 * Both classes guard every member with their mutex, since the worker and the handle call them from
 * different threads. A closed channel drops what it holds and refuses later sends. The stop signal
 * fires once; a wake attached after firing is posted at once, so a stop requested before the run
 * attaches is not lost, and after detach a fire posts nothing.
 */
#include "relay/run_context.h"

#include <boost/asio/post.hpp>

namespace wendlow::relay {

bool StatusChannel::send(Status status) {
    std::lock_guard lock(mutex_);
    if (receiver_closed_) return false;
    queue_.push_back(std::move(status));
    return true;
}

std::optional<Status> StatusChannel::try_receive() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    Status status = std::move(queue_.front());
    queue_.pop_front();
    return status;
}

void StatusChannel::close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_closed_ = true;
    queue_.clear();
}

void StopSignal::fire() {
    std::lock_guard lock(mutex_);
    if (fired_) return;
    fired_ = true;
    if (executor_) boost::asio::post(*executor_, wake_);
}

bool StopSignal::fired() const {
    std::lock_guard lock(mutex_);
    return fired_;
}

void StopSignal::attach(boost::asio::any_io_executor executor, std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    executor_ = std::move(executor);
    wake_ = std::move(wake);
    if (fired_) boost::asio::post(*executor_, wake_);
}

void StopSignal::detach() {
    std::lock_guard lock(mutex_);
    executor_.reset();
    wake_ = nullptr;
}

}  // namespace wendlow::relay
