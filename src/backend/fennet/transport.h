#pragma once

#include <atomic>
#include <expected>
#include <string>

namespace wendlow::backend::fennet {

// Readies the connection to a server before each refresh (a remote server's forwarded sockets, for
// example). Destroying the transport ends whatever it keeps running.
class Transport {
public:
    virtual ~Transport() = default;
    // Called on the worker thread before every refresh; `stop` is set once the backend shuts down.
    virtual std::expected<void, std::string> prepare(const std::atomic<bool>& stop) = 0;
};

}  // namespace wendlow::backend::fennet
