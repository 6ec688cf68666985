#include "relay/serve.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <list>

namespace wendlow::relay {
namespace {

struct Live {
    std::shared_ptr<ConnectionSlot> slot = std::make_shared<ConnectionSlot>();
    bool closing = false;
};

using LiveList = std::list<Live>;

// Ends the oldest connection still in its handshake; false when every one has paired (or cannot be ended
// yet). Its task leaves the list when it finishes.
bool close_oldest_unfinished(LiveList& live) {
    for (auto& connection : live) {
        if (connection.closing || connection.slot->handshake_done || !connection.slot->close) continue;
        connection.closing = true;
        connection.slot->close();
        return true;
    }
    return false;
}

}  // namespace

boost::asio::awaitable<std::expected<void, std::string>> serve(boost::asio::ip::tcp::acceptor& listener,
                                                               ConnectionTask task) {
    namespace asio = boost::asio;
    // Shared with the completion handlers, which may run after this loop has ended.
    auto live = std::make_shared<LiveList>();
    for (;;) {
        boost::system::error_code ec;
        auto socket = co_await listener.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return std::unexpected(ec.message());
        if (live->size() >= static_cast<std::size_t>(kMaxConnections) && !close_oldest_unfinished(*live)) {
            socket.close(ec);
            continue;
        }
        // Small interactive records: no waiting to fill segments.
        socket.set_option(asio::ip::tcp::no_delay(true), ec);
        if (ec) co_return std::unexpected(ec.message());
        const auto entry = live->insert(live->end(), Live{});
        asio::co_spawn(listener.get_executor(), task(std::move(socket), entry->slot),
                       [live, entry](std::exception_ptr) { live->erase(entry); });
    }
}

}  // namespace wendlow::relay
