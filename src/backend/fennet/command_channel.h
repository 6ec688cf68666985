#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "backend/backend_command.h"

namespace wendlow::backend::fennet {

// A bounded queue of commands from the UI thread to one worker. Sending never waits; closing either end
// is seen by the other.
class CommandChannel {
    struct Shared {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<BackendCommand> queue;
        std::size_t capacity = 0;
        bool sender_open = true;
        bool receiver_open = true;
    };

public:
    class Sender {
    public:
        explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&&) noexcept = default;
        ~Sender();
        // Fails with "sending on a full channel" or "sending on a closed channel"; the command is dropped.
        std::expected<void, std::string> try_send(BackendCommand command);

    private:
        std::shared_ptr<Shared> shared_;
    };

    struct TimedOut {};
    struct Closed {};
    using Received = std::variant<BackendCommand, TimedOut, Closed>;

    class Receiver {
    public:
        explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&&) noexcept = default;
        ~Receiver();
        // The next command, waiting at most `timeout`; Closed once the sender is gone and the queue is empty.
        Received receive_for(std::chrono::milliseconds timeout);

    private:
        std::shared_ptr<Shared> shared_;
    };

    static std::pair<Sender, Receiver> bounded(std::size_t capacity);
};

}  // namespace wendlow::backend::fennet
