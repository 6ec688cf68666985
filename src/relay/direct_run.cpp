/*
 * Runs one direct-mode relay: it checks the API socket, picks a local IPv4 address and a port, and
 * binds a listener. It then loads or makes the pairing identity for the actually bound address and
 * port, and reports `Ready` with the TLS endpoint, key and fingerprint. Each accepted connection
 * passes through `tls_connection`, which performs the TLS handshake under a time limit and then
 * hands the stream to `bridge`. The run ends when the stop request fires or the accept loop ends.
 * A shared `Outcome` records whichever comes first and wakes the waiting coroutine.
 */
#include "relay/direct_run.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "relay/check_sockets.h"
#include "relay/direct/local_address.h"
#include "relay/direct/storage.h"
#include "relay/serve.h"
#include "text/error_text.h"

namespace wendlow::relay {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;


// One direct connection: TLS within its limit (a failed or late handshake ends it silently), then the protocol.
asio::awaitable<void> tls_connection(asio::ip::tcp::socket socket, std::shared_ptr<asio::ssl::context> tls,
                                     BridgeInputs inputs) {
    asio::ssl::stream<asio::ip::tcp::socket> stream(std::move(socket), *tls);
    asio::steady_timer limit(stream.get_executor());
    limit.expires_after(inputs.limits.tls_handshake);
    // If the timer expires before the handshake completes, closing the TCP socket makes the
    // pending handshake fail. When the timer is cancelled, the handler gets an error and does
    // nothing.
    limit.async_wait([&stream](const error_code& ec) {
        if (!ec) {
            error_code ignored;
            stream.next_layer().close(ignored);
        }
    });
    // Until the bridge takes the stream, making room for a newer connection closes it here.
    if (inputs.slot) {
        inputs.slot->close = [&stream] {
            error_code ignored;
            stream.next_layer().close(ignored);
        };
    }
    error_code ec;
    // `redirect_error` turns a failed handshake into `ec` instead of an exception, so the
    // connection ends without a report.
    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    limit.cancel();
    // Cleared before `bridge` takes the stream, so the slot no longer closes a stream owned by
    // `bridge`.
    if (inputs.slot) inputs.slot->close = nullptr;
    if (ec) co_return;
    co_await bridge(std::move(stream), std::move(inputs));
}

}  // namespace

asio::awaitable<RunResult> direct_run(RunInputs inputs) {
    // Returns the socket check's failure unchanged when the socket check fails.
    if (auto sockets = check_sockets(inputs.api_socket_path); !sockets) co_return sockets;
    auto entries = direct::interface_addresses();
    if (!entries) co_return failure(entries.error());
    const auto address = direct::choose_address(*entries, inputs.environment);
    if (!address) co_return failure(address.error());
    const auto port = direct::choose_port(inputs.environment);
    if (!port) co_return failure(port.error());

    const auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::acceptor listener(executor);
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4(*address), *port);
    error_code ec;
    listener.open(endpoint.protocol(), ec);
    // Each step runs only if the earlier ones succeeded, and any failure yields one message with
    // the address and port.
    if (!ec) listener.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) listener.bind(endpoint, ec);
    if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        co_return failure("Could not listen on " + direct::dotted(*address) + ":" + std::to_string(*port) + ": " +
                          ec.message() +
                          ". Stop another direct relay using this port, or set WENDLOW_DIRECT_PORT to a different "
                          "fixed port.");
    }
    // The identity and the public endpoint use the endpoint the kernel actually bound, not only
    // the requested one.
    const auto bound = listener.local_endpoint(ec);
    if (ec) co_return failure(ec.message());
    const std::string bound_address = bound.address().to_string();

    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    auto identity = direct::identity(inputs.storage_dir, inputs.api_socket_path, bound_address, bound.port(),
                                     inputs.reset_pairing, now);
    if (!identity) co_return failure(identity.error());
    auto tls = identity->acceptor();
    if (!tls) co_return failure(tls.error());

    const std::string public_endpoint = "wss://" + bound_address + ":" + std::to_string(bound.port());
    auto info = ConnectionInfo::with_tls(public_endpoint, identity->key, identity->fingerprint());
    if (!info) co_return failure(info.error());
    // A failed `send` means nobody is listening for status, so the run ends.
    if (!inputs.status->send(status::Ready{*info})) co_return failure("Relay controller is gone");

    // Until the stop request, or until accepting fails. Shared, since a late wake-up may outlive this frame.
    struct Outcome {
        // A timer that never expires on its own serves as a wake-up event: `finish` cancels it to
        // end the wait.
        explicit Outcome(const asio::any_io_executor& executor) : done(executor, asio::steady_timer::time_point::max()) {}
        void finish(RunResult result) {
            // Only the first result is kept, so a later accept-loop completion cannot overwrite
            // the stop result.
            if (!value) value = std::move(result);
            done.cancel();
        }
        asio::steady_timer done;
        std::optional<RunResult> value;
    };
    auto outcome = std::make_shared<Outcome>(executor);
    inputs.stop->attach(executor, [outcome] { outcome->finish(RunResult{}); });
    // Copies the TLS context pointer, the inputs and the key into each connection, so connections
    // do not depend on this frame.
    const auto connection = [tls = *tls, inputs, key = identity->key](asio::ip::tcp::socket socket,
                                                                       std::shared_ptr<ConnectionSlot> slot) {
        return tls_connection(std::move(socket), tls,
                              BridgeInputs{inputs.api_socket_path, key, inputs.counters, inputs.limits,
                                           std::move(slot)});
    };
    asio::co_spawn(executor, serve(listener, connection),
                   [outcome](std::exception_ptr, std::expected<void, std::string> result) {
                       // Even a normal return from `serve` is reported as a failure, since
                       // accepting should only stop on request.
                       outcome->finish(result ? failure("Accept loop ended") : failure(result.error()));
                   });
    while (!outcome->value) co_await outcome->done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // Detaching first keeps the stop callback from firing after the run. Closing the listener then
    // ends `serve`, whose late `finish` is ignored.
    inputs.stop->detach();
    listener.close(ec);
    co_return *outcome->value;
}

}  // namespace wendlow::relay
