/*
 * Implements the bounded command queue. bounded creates one Shared block that a Sender and a
 * Receiver own jointly, and each end's destructor marks its side closed under the mutex. try_send
 * appends without waiting and wakes the receiver; receive_for waits on the condition variable
 * until a command arrives, the sender closes or the timeout passes.
 */
#include "backend/fennet/command_channel.h"

namespace wendlow::backend::fennet {

std::pair<CommandChannel::Sender, CommandChannel::Receiver> CommandChannel::bounded(std::size_t capacity) {
    auto shared = std::make_shared<Shared>();
    shared->capacity = capacity;
    return {Sender(shared), Receiver(shared)};
}

CommandChannel::Sender::~Sender() {
    // A moved-from end holds a null shared_ and must leave the shared state alone.
    if (!shared_) return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->sender_open = false;
    }
    // Wakes a receiver blocked in receive_for, so it returns Closed at once instead of waiting out
    // its timeout.
    shared_->ready.notify_all();
}

std::expected<void, std::string> CommandChannel::Sender::try_send(BackendCommand command) {
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->receiver_open) return std::unexpected("sending on a closed channel");
        if (shared_->queue.size() >= shared_->capacity) return std::unexpected("sending on a full channel");
        shared_->queue.push_back(std::move(command));
    }
    shared_->ready.notify_one();
    return {};
}

CommandChannel::Receiver::~Receiver() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_open = false;
    shared_->queue.clear();  // commands still queued are discarded
}

CommandChannel::Received CommandChannel::Receiver::receive_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->mutex);
    // Commands already queued are handed out before Closed is reported, so whatever the sender
    // queued before closing still arrives.
    const bool ready = shared_->ready.wait_for(lock, timeout, [&] { return !shared_->queue.empty() || !shared_->sender_open; });
    if (!shared_->queue.empty()) {
        BackendCommand command = std::move(shared_->queue.front());
        shared_->queue.pop_front();
        return command;
    }
    // The wait ended with an empty queue yet the predicate held, so the sender closed.
    if (ready) return Closed{};
    return TimedOut{};
}

}  // namespace wendlow::backend::fennet
