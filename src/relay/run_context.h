#pragma once

#include <utility>  // before Boost 1.74's awaitable.hpp, which uses std::exchange

#include <chrono>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "relay/bridge.h"
#include "relay/pairing.h"

// What one relay run (tunnel or direct mode) is given by the controller, and how it talks back.
namespace wendlow::relay {

namespace status {
struct Stopped {
    bool operator==(const Stopped&) const = default;
};
struct Starting {
    bool operator==(const Starting&) const = default;
};
struct Ready {
    std::shared_ptr<const ConnectionInfo> info;
    bool operator==(const Ready&) const = default;
};
struct Stopping {
    bool operator==(const Stopping&) const = default;
};
struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
};
struct Closed {
    bool operator==(const Closed&) const = default;
};
}  // namespace status

using Status = std::variant<status::Stopped, status::Starting, status::Ready, status::Stopping, status::Failed,
                            status::Closed>;

// Statuses from the worker to the handle, first in first out; the handle takes them without blocking.
class StatusChannel {
public:
    // False when the handle no longer listens.
    bool send(Status status);
    std::optional<Status> try_receive();
    void close_receiver();

private:
    std::mutex mutex_;
    std::deque<Status> queue_;
    bool receiver_closed_ = false;
};

// The one-shot stop request. Fired by the handle (or by dropping it); the run waits for it on its
// own io_context, which the worker attaches while the run exists.
class StopSignal {
public:
    void fire();
    bool fired() const;
    // `wake` runs (through the run's executor) once the signal fires; at once if it already has.
    void attach(boost::asio::any_io_executor executor, std::function<void()> wake);
    void detach();

private:
    mutable std::mutex mutex_;
    bool fired_ = false;
    std::optional<boost::asio::any_io_executor> executor_;
    std::function<void()> wake_;
};

struct RunInputs {
    std::string api_socket_path;
    std::vector<std::filesystem::path> cloudflared_candidates;
    std::filesystem::path storage_dir;
    bool reset_pairing = false;
    std::chrono::milliseconds tunnel_limit{std::chrono::seconds(90)};
    RelayCounters counters;
    ConnectionLimits limits;
    bool direct = false;
    std::shared_ptr<StatusChannel> status;
    std::shared_ptr<StopSignal> stop;
    // Environment lookup (WENDLOW_DIRECT_IP, WENDLOW_DIRECT_PORT); tests replace it.
    std::function<std::optional<std::string>(const std::string&)> environment;
};

using RunResult = std::expected<void, std::string>;
using RunFunction = std::function<boost::asio::awaitable<RunResult>(RunInputs)>;

}  // namespace wendlow::relay
