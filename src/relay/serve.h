#pragma once

#include <utility>  // before Boost 1.74's awaitable.hpp, which uses std::exchange

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <expected>
#include <functional>
#include <string>

namespace wendlow::relay {

inline constexpr int kMaxConnections = 32;

using ConnectionTask = std::function<boost::asio::awaitable<void>(boost::asio::ip::tcp::socket)>;

// The accept loop of both modes: at most 32 live connection tasks (a further connection is closed at
// once), TCP_NODELAY on every accepted socket. Ends only when an accept or TCP_NODELAY fails.
boost::asio::awaitable<std::expected<void, std::string>> serve(boost::asio::ip::tcp::acceptor& listener,
                                                               ConnectionTask task);

}  // namespace wendlow::relay
