// Records per second and bytes per second through one relay connection on loopback: a phone written
// on Beast with our Noise initiator sends records that an echo server behind the relay returns.
//   relay_throughput [--benchmark_filter=...]   (argument: the record size in bytes)
#include <utility>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <thread>

#include "relay/bridge.h"
#include "relay/noise.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;
using namespace wendlow::relay;

// Echoes the bytes it reads, up to 64 KiB per read. It ends on the first read or write error,
// which includes the peer closing.
asio::awaitable<void> echo(asio::local::stream_protocol::socket socket) {
    std::vector<char> buffer(65536);
    for (;;) {
        error_code ec;
        const auto n = co_await socket.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        // async_write sends all n bytes, which async_read_some does not promise.
        co_await asio::async_write(socket, asio::buffer(buffer.data(), n), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
    }
}

// Runs the bridge and the echo server on a private io_context in a background thread; the
// benchmark thread reaches it over TCP on loopback.
class LoopbackRelay {
public:
    LoopbackRelay() {
        std::string pattern = (std::filesystem::temp_directory_path() / "wendlow-bench-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, which is why the buffer must be writable.
        dir_ = mkdtemp(pattern.data());
        inputs_.api_socket_path = dir_ + "/fennet.sock";
        // The phone side reads the same key back through key().
        inputs_.key.fill(0x5A);
        // Both acceptors exist before start() because its coroutine dereferences them. Port 0 lets
        // the system choose a port, which port() then reads.
        server_.emplace(io_, asio::local::stream_protocol::endpoint(inputs_.api_socket_path));
        listener_.emplace(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        start();
        thread_ = std::thread([this] { io_.run(); });
    }
    // stop() makes run() return so the join can finish; the directory, which holds the socket
    // file, is removed last.
    ~LoopbackRelay() {
        io_.stop();
        thread_.join();
        std::filesystem::remove_all(dir_);
    }
    unsigned short port() const { return listener_->local_endpoint().port(); }
    const PairingKey& key() const { return inputs_.key; }

    // One phone connection, bridged to one echoing server connection.
    void start() {
        // Serves exactly one phone. It accepts one TCP connection and runs the bridge on it
        // detached, then accepts one connection on the local socket and echoes on it.
        asio::co_spawn(io_, [this]() -> asio::awaitable<void> {
            error_code ec;
            auto socket = co_await listener_->async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            socket.set_option(asio::ip::tcp::no_delay(true), ec);  // as the relay's accept loop does
            asio::co_spawn(io_, bridge(std::move(socket), inputs_), asio::detached);
            auto server_side = co_await server_->async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            co_await echo(std::move(server_side));
        }, asio::detached);
    }

private:
    std::string dir_;
    BridgeInputs inputs_;
    asio::io_context io_;
    std::optional<asio::local::stream_protocol::acceptor> server_;
    std::optional<asio::ip::tcp::acceptor> listener_;
    std::thread thread_;
};

void RelayEchoRecords(benchmark::State& state) {
    LoopbackRelay relay;
    asio::io_context io;
    beast::websocket::stream<asio::ip::tcp::socket> ws(io);
    ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), relay.port()});
    ws.next_layer().set_option(asio::ip::tcp::no_delay(true));
    // The WebSocket target is kApiRoute, and the prologue below repeats it.
    ws.handshake("127.0.0.1", std::string(kApiRoute));
    ws.binary(true);
    ws.read_message_max(kMaxPhoneMessage);

    // The Noise prologue is mixed into the handshake hash, so both sides must use the same prefix
    // and route.
    const std::string prologue = std::string(kProloguePrefix) + std::string(kApiRoute);
    auto noise_state = noise::HandshakeState::create(
        noise::Role::Initiator, {reinterpret_cast<const std::uint8_t*>(prologue.data()), prologue.size()}, relay.key());
    std::vector<std::uint8_t> wire(kMaxPhoneMessage), plain(kMaxPhoneMessage);
    beast::flat_buffer buffer;
    // Reads one whole WebSocket message. The span views buffer and is valid only until the next
    // call.
    const auto receive = [&] {
        buffer.clear();
        ws.read(buffer);
        return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(buffer.cdata().data()), buffer.size());
    };
    // The initiator sends the first handshake message with an empty payload and reads the reply
    // before switching to transport mode.
    ws.write(asio::buffer(wire.data(), noise_state->write_message({}, wire).value()));
    noise_state->read_message(receive(), plain).value();
    auto transport = noise_state->into_transport().value();
    // One empty transport round trip completes before timing starts, so setup stays outside the
    // measured loop.
    ws.write(asio::buffer(wire.data(), transport.write_message({}, wire).value()));
    transport.read_message(receive(), plain).value();

    const std::size_t size = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint8_t> record(size, 0x42);
    for (auto _ : state) {
        ws.write(asio::buffer(wire.data(), transport.write_message(record, wire).value()));
        // The echo may come back as several records, so the plaintext lengths are summed until all
        // size bytes have returned.
        for (std::size_t echoed = 0; echoed < size;) echoed += transport.read_message(receive(), plain).value();
    }
    // One item is one full round trip of a record.
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
    error_code ignored;
    ws.next_layer().close(ignored);
}
// Real time is used because most of the work runs on the relay's thread and in the kernel, not on
// the benchmark thread.
BENCHMARK(RelayEchoRecords)->Arg(64)->Arg(1024)->Arg(16384)->Arg(32768)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
