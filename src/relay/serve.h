#pragma once

#include <utility>  // before Boost 1.74's awaitable.hpp, which uses std::exchange

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace wendlow::relay {

inline constexpr int kMaxConnections = 32;

// What the accept loop knows of one live connection; its task fills it in.
struct ConnectionSlot {
    bool handshake_done = false;  // the phone has proven the pairing key
    std::function<void()> close;  // ends the connection at once; empty until the task can be ended
};

using ConnectionTask = std::function<boost::asio::awaitable<void>(boost::asio::ip::tcp::socket,
                                                                  std::shared_ptr<ConnectionSlot>)>;

// The accept loop of both modes: at most 32 live connection tasks, TCP_NODELAY on every accepted socket.
// When all are taken, a new connection closes the oldest one that has not finished its handshake, so that
// silent or stalled clients cannot keep a phone out; only when every one has paired is the new one closed
// at once. Ends only when an accept or TCP_NODELAY fails.
boost::asio::awaitable<std::expected<void, std::string>> serve(boost::asio::ip::tcp::acceptor& listener,
                                                               ConnectionTask task);

}  // namespace wendlow::relay
