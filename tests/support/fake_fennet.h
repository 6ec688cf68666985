/*
 * Serves two Unix sockets from one io_context on a background thread. Each accept loop counts
 * connections and spawns an echo coroutine per connection, which writes back every chunk it reads
 * until an error or a chunk containing close-now. stop halts the context, joins the thread, closes
 * both acceptors and unlinks both socket files. It returns at once when the thread was already
 * joined, so the destructor's call after an explicit stop does nothing.
 */
#pragma once

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace wendlow::test_support {

// The fennet server as the relay sees it: an API socket and a client socket beside it, each echoing
// what it receives on every connection ("close-now" closes the connection instead). Runs on its own
// thread until destroyed.
class FakeFennet {
public:
    explicit FakeFennet(const std::string& dir)
        : api_path_(dir + "/fennet.sock"),
          api_(io_, boost::asio::local::stream_protocol::endpoint(api_path_)),
          client_(io_, boost::asio::local::stream_protocol::endpoint(dir + "/fennet-client.sock")) {
        boost::asio::co_spawn(io_, accept_loop(api_), boost::asio::detached);
        boost::asio::co_spawn(io_, accept_loop(client_), boost::asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~FakeFennet() { stop(); }
    // Closes both sockets for good and removes their files.
    void stop() {
        if (!thread_.joinable()) return;
        io_.stop();
        thread_.join();
        boost::system::error_code ignored;
        api_.close(ignored);
        client_.close(ignored);
        std::remove(api_path_.c_str());
        std::remove(client_path().c_str());
    }
    const std::string& api_path() const { return api_path_; }
    // Drops the five characters of ".sock" and appends the client suffix; for example,
    // dir/fennet.sock gives dir/fennet-client.sock.
    std::string client_path() const { return api_path_.substr(0, api_path_.size() - 5) + "-client.sock"; }
    int connections() const { return connections_; }

private:
    using Socket = boost::asio::local::stream_protocol::socket;
    boost::asio::awaitable<void> accept_loop(boost::asio::local::stream_protocol::acceptor& acceptor) {
        for (;;) {
            boost::system::error_code ec;
            Socket socket = co_await acceptor.async_accept(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
            // An accept error, such as the one from a closed acceptor, ends this loop for good.
            if (ec) co_return;
            ++connections_;
            boost::asio::co_spawn(io_, echo(std::move(socket)), boost::asio::detached);
        }
    }
    static boost::asio::awaitable<void> echo(Socket socket) {
        std::vector<char> buffer(65536);
        for (;;) {
            boost::system::error_code ec;
            const auto n = co_await socket.async_read_some(boost::asio::buffer(buffer),
                                                           boost::asio::redirect_error(boost::asio::use_awaitable, ec));
            // close-now is looked for in each chunk alone, so the text split across two reads is
            // not seen. A chunk that contains it is not echoed.
            if (ec || std::string_view(buffer.data(), n).find("close-now") != std::string_view::npos) co_return;
            co_await boost::asio::async_write(socket, boost::asio::buffer(buffer.data(), n),
                                              boost::asio::redirect_error(boost::asio::use_awaitable, ec));
            if (ec) co_return;
        }
    }

    std::string api_path_;
    boost::asio::io_context io_;
    boost::asio::local::stream_protocol::acceptor api_, client_;
    // Atomic because the io thread increments it while the test thread reads it.
    std::atomic<int> connections_ = 0;
    std::thread thread_;
};

}  // namespace wendlow::test_support
