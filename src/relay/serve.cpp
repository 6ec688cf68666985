#include "relay/serve.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

namespace wendlow::relay {

boost::asio::awaitable<std::expected<void, std::string>> serve(boost::asio::ip::tcp::acceptor& listener,
                                                               ConnectionTask task) {
    namespace asio = boost::asio;
    auto live = std::make_shared<int>(0);
    for (;;) {
        boost::system::error_code ec;
        auto socket = co_await listener.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return std::unexpected(ec.message());
        if (*live >= kMaxConnections) {
            socket.close(ec);
            continue;
        }
        // Small interactive records: no waiting to fill segments.
        socket.set_option(asio::ip::tcp::no_delay(true), ec);
        if (ec) co_return std::unexpected(ec.message());
        ++*live;
        asio::co_spawn(listener.get_executor(), task(std::move(socket)),
                       [live](std::exception_ptr) { --*live; });
    }
}

}  // namespace wendlow::relay
