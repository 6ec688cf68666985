#pragma once

#include <atomic>
#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without it
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "relay/pairing.h"
#include "relay/protocol.h"
#include "relay/serve.h"

// One phone connection from the accepted stream to its end: WebSocket upgrade on one of the two routes,
// the Noise handshake keyed by the pairing key, then records pumped both ways between the phone and the
// server socket that the route selects.
namespace wendlow::relay {

// What every connection of one relay run shares with the controller.
struct RelayCounters {
    std::shared_ptr<std::atomic<std::size_t>> connected_streams = std::make_shared<std::atomic<std::size_t>>(0);
    std::shared_ptr<std::atomic<bool>> paired = std::make_shared<std::atomic<bool>>(false);
};

struct BridgeInputs {
    std::string api_socket_path;
    PairingKey key{};
    RelayCounters counters;
    ConnectionLimits limits;
    // Told when the handshake is done and how to end the connection early (none: nobody asks).
    std::shared_ptr<ConnectionSlot> slot;
};

using BridgeResult = std::expected<void, std::string>;

// Returns when the connection is over, with the reason it ended. Runs on a single-threaded io_context.
template <class Stream>
boost::asio::awaitable<BridgeResult> bridge(Stream stream, BridgeInputs inputs);

extern template boost::asio::awaitable<BridgeResult> bridge(boost::asio::ip::tcp::socket, BridgeInputs);
extern template boost::asio::awaitable<BridgeResult> bridge(boost::asio::ssl::stream<boost::asio::ip::tcp::socket>,
                                                            BridgeInputs);
extern template boost::asio::awaitable<BridgeResult> bridge(boost::asio::local::stream_protocol::socket,
                                                            BridgeInputs);

}  // namespace wendlow::relay
