/*
 * Carries one phone connection between a WebSocket and a local server socket. The connection reads
 * the HTTP upgrade by hand, refuses unknown routes with a raw 404, and accepts the WebSocket. It
 * then runs a Noise handshake as responder and, only after the phone's key confirmation, connects
 * to the Unix socket chosen by the route and sends an empty readiness record. Two pumps then run
 * together: phone_to_server decrypts binary messages into the server, and server_to_phone is the
 * sole WebSocket writer, taking turns between server records, pongs and pings. Deadlines abort by
 * closing both sockets, the first abort reason wins, and run returns once both pumps have
 * finished.
 */
#include "relay/bridge.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "backend/fennet/client_socket.h"
#include "relay/noise.h"
#include "text/error_text.h"

namespace wendlow::relay {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using boost::system::error_code;
using asio::awaitable;

// Written raw to the underlying stream, because an unknown route is never upgraded to a WebSocket.
constexpr auto kResponse404 = std::string_view("HTTP/1.1 404 Not Found\r\n\r\nUnknown relay route");


// Failures land in the given error_code instead of throwing, so each step can choose its own
// failure text.
auto with(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// Errors that mean the peer went away; callers report these as a plain closed connection instead
// of the system message.
bool is_end_of_stream(const error_code& ec) {
    return ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::ssl::error::stream_truncated ||
           ec == beast::error::timeout || ec == asio::error::broken_pipe;
}

// Wakes one coroutine that waits for a change of state; the waiter checks its state before each wait,
// so a notification while it is busy elsewhere is never lost. Single-threaded use only.
class Signal {
public:
    // The expiry never passes, so a wait only ends when notify() cancels it.
    explicit Signal(const asio::any_io_executor& executor)
        : timer_(executor, asio::steady_timer::time_point::max()) {}
    // Cancelling with no pending wait does nothing, which is why waiters re-check their state
    // before waiting.
    void notify() { timer_.cancel(); }
    awaitable<void> wait() {
        error_code ec;
        co_await timer_.async_wait(with(ec));
        // Restores the far-future expiry so the next wait blocks until another notify.
        timer_.expires_at(asio::steady_timer::time_point::max());
    }

private:
    asio::steady_timer timer_;
};

// A time limit that, when it passes, runs its action (which closes the connection's sockets, so
// whatever waits on them returns at once).
class Deadline {
public:
    Deadline(const asio::any_io_executor& executor, std::function<void()> on_expire)
        : timer_(executor), on_expire_(std::move(on_expire)) {}
    // Each arm takes a new generation, so a handler left from an earlier arm or a disarm does
    // nothing even if its wait completed before the cancel reached it. The weak owner keeps an
    // expiry from acting on a connection that is already gone.
    void arm(std::chrono::milliseconds limit, std::weak_ptr<void> owner) {
        const unsigned generation = ++generation_;
        timer_.expires_after(limit);
        timer_.async_wait([this, generation, owner = std::move(owner)](const error_code& ec) {
            if (ec || owner.expired() || generation != generation_) return;
            on_expire_();
        });
    }
    // The generation bump covers a handler whose wait already completed but has not run yet, which
    // cancel alone cannot stop.
    void disarm() {
        ++generation_;
        timer_.cancel();
    }

private:
    asio::steady_timer timer_;
    std::function<void()> on_expire_;
    unsigned generation_ = 0;
};

// Counts the connection among the streaming ones for exactly as long as it lives.
class StreamGuard {
public:
    // The counter is shared and outlives the connection; run emplaces the guard after the Noise
    // phase and resets it after both pumps end, so only connections past the handshake are
    // counted.
    explicit StreamGuard(std::shared_ptr<std::atomic<std::size_t>> count) : count_(std::move(count)) { ++*count_; }
    ~StreamGuard() { --*count_; }
    StreamGuard(const StreamGuard&) = delete;
    StreamGuard& operator=(const StreamGuard&) = delete;

private:
    std::shared_ptr<std::atomic<std::size_t>> count_;
};

template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
public:
    // The deadline actions capture this; Deadline checks a weak owner before calling them, so they
    // never run on a destroyed connection.
    Connection(Stream stream, BridgeInputs inputs)
        : ws_(std::move(stream)),
          server_(ws_.get_executor()),
          inputs_(std::move(inputs)),
          handshake_deadline_(ws_.get_executor(), [this] { abort("Opening handshake time limit reached"); }),
          noise_deadline_(ws_.get_executor(), [this] { abort("Noise handshake time limit reached"); }),
          idle_deadline_(ws_.get_executor(), [this] { abort("No message from the phone within the idle limit"); }),
          phone_send_deadline_(ws_.get_executor(), [this] { abort("Sending to the phone took too long"); }),
          server_write_deadline_(ws_.get_executor(), [this] { abort("Writing to the server took too long"); }),
          writer_signal_(ws_.get_executor()),
          reader_signal_(ws_.get_executor()),
          done_signal_(ws_.get_executor()),
          ping_timer_(ws_.get_executor()) {}

    // The steps run strictly in order: route and WebSocket accept, Noise handshake, then the
    // stream phase. Any failed step returns its result before the server pumps exist.
    awaitable<BridgeResult> run(std::shared_ptr<Connection> self) {
        if (auto opened = co_await opening_handshake(); !opened) co_return opened;
        if (auto ready = co_await noise_phase(); !ready) co_return ready;
        if (inputs_.slot) inputs_.slot->handshake_done = true;

        guard_.emplace(inputs_.counters.connected_streams);
        inputs_.counters.paired->store(true);
        // Replaces the Noise-phase callback, which would end the connection on any control frame.
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            on_control_frame(kind, payload);
        });

        const auto ex = ws_.get_executor();
        // Both pumps share this completion; an exception becomes a generic failure, and finish
        // keeps only the first result.
        const auto finished = [self](std::exception_ptr error, BridgeResult result) {
            self->finish(error ? failure("Connection task failed") : std::move(result));
        };
        asio::co_spawn(ex, phone_to_server(self), finished);
        asio::co_spawn(ex, server_to_phone(self), finished);
        while (finished_pumps_ < 2) co_await done_signal_.wait();
        // Both pumps are done here; the guard is dropped before returning so the streaming count
        // falls at once.
        close_transport();
        guard_.reset();
        co_return *result_;
    }

    // Makes room for a newer connection while this one has not finished its handshake.
    void close_for_newer() { abort("Closed to make room for a newer connection"); }

private:
    using Self = std::shared_ptr<Connection>;

    std::weak_ptr<void> weak() { return this->weak_from_this(); }

    // Ends the connection for a reason that outranks whatever the pumps see as a consequence.
    void abort(std::string reason) {
        // The first reason wins; later aborts only repeat the close, which is then a no-op.
        if (!abort_reason_) abort_reason_ = std::move(reason);
        close_transport();
    }

    // Closing both sockets makes pending reads and writes complete with errors. Cancelling the
    // ping timer ends tick_pings, and the two notifies wake the reader and writer so they see
    // closed_.
    void close_transport() {
        if (closed_) return;
        closed_ = true;
        error_code ignored;
        beast::get_lowest_layer(ws_).close(ignored);
        server_.close(ignored);
        ping_timer_.cancel();
        writer_signal_.notify();
        reader_signal_.notify();
    }

    // An error that follows an abort is usually the closed socket itself, so the abort reason is
    // reported instead.
    BridgeResult failed(const error_code& ec) {
        if (abort_reason_) return failure(*abort_reason_);
        return failure(ec.message());
    }

    // The first result is kept, but an abort reason overrides it. Closing the transport here stops
    // the other pump, and every call counts one finished pump.
    void finish(BridgeResult result) {
        if (!result_) {
            result_ = abort_reason_ ? failure(*abort_reason_) : std::move(result);
            close_transport();
        }
        ++finished_pumps_;
        done_signal_.notify();
    }

    awaitable<BridgeResult> opening_handshake() {
        // One limit covers both the HTTP read and the WebSocket accept.
        handshake_deadline_.arm(inputs_.limits.opening_handshake, weak());
        const auto result = co_await accept_route();
        handshake_deadline_.disarm();
        co_return result;
    }

    awaitable<BridgeResult> accept_route() {
        error_code ec;
        beast::flat_buffer buffer;
        http::request_parser<http::empty_body> parser;
        // Bounds the request header at 16384 bytes.
        parser.header_limit(16384);
        // Reads from the raw stream so the target can be checked before any WebSocket accept.
        co_await http::async_read(ws_.next_layer(), buffer, parser, with(ec));
        if (ec) co_return failed(ec);
        const auto& request = parser.get();
        if (!websocket::is_upgrade(request)) co_return failure("Not a WebSocket upgrade");
        // Byte for byte: a trailing slash or any "?" makes the target unknown.
        const std::string_view target(request.target().data(), request.target().size());
        if (target != kApiRoute && target != kClientRoute) {
            co_await asio::async_write(ws_.next_layer(), asio::buffer(kResponse404), with(ec));
            // The connection fails with the unknown-route text whatever became of the 404 write.
            co_return failure(std::string(kUnknownRouteBody));
        }
        route_ = std::string(target);
        // auto_fragment(false) sends each message as one frame, and binary(true) makes every write
        // a binary message.
        ws_.read_message_max(kMaxPhoneMessage);
        ws_.auto_fragment(false);
        ws_.binary(true);
        co_await ws_.async_accept(request, with(ec));
        if (ec) co_return failed(ec);
        co_return BridgeResult{};
    }

    // The payload of the next message of the Noise phase, which must be binary.
    awaitable<std::expected<std::span<const std::uint8_t>, std::string>> binary() {
        error_code ec;
        message_.clear();
        co_await ws_.async_read(message_, with(ec));
        // A control frame during the Noise phase sets the flag and closes the transport. Checking
        // the flag first reports the protocol breach rather than the resulting socket error.
        if (control_in_noise_phase_ || ec == websocket::error::closed) {
            co_return failure("Expected a binary Noise message");
        }
        if (abort_reason_) co_return failure(*abort_reason_);
        if (is_end_of_stream(ec)) co_return failure("Connection closed");
        if (ec) co_return failure(ec.message());
        if (!ws_.got_binary()) co_return failure("Expected a binary Noise message");
        const auto data = message_.cdata();
        co_return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data.data()), data.size());
    }

    awaitable<BridgeResult> noise_phase() {
        noise_deadline_.arm(inputs_.limits.noise_phase, weak());
        // Before the confirmation only binary Noise messages count; a control frame ends the connection.
        ws_.control_callback([this](websocket::frame_type, beast::string_view) {
            control_in_noise_phase_ = true;
            // The callback runs inside a read, so the close is posted to run after it returns.
            asio::post(ws_.get_executor(), [self = this->shared_from_this()] { self->close_transport(); });
        });
        auto result = co_await handshake();
        noise_deadline_.disarm();
        co_return result;
    }

    awaitable<BridgeResult> handshake() {
        // The route is part of the prologue, so the handshake only succeeds if the phone used the
        // same route.
        const std::string prologue = std::string(kProloguePrefix) + route_;
        auto state = noise::HandshakeState::create(
            noise::Role::Responder,
            noise::Bytes(reinterpret_cast<const std::uint8_t*>(prologue.data()), prologue.size()), inputs_.key);
        if (!state) co_return failure(state.error());
        // Sized for the largest phone message and reused for every handshake read and write.
        std::vector<std::uint8_t> buffer(kMaxPhoneMessage);

        auto first = co_await binary();
        if (!first) co_return failure(first.error());
        auto payload = state->read_message(*first, buffer);
        if (!payload) co_return failure(payload.error());
        // The phone's first handshake message must carry no payload.
        if (*payload != 0) co_return failure("Handshake payload must be empty");

        auto second = state->write_message({}, buffer);
        if (!second) co_return failure(second.error());
        error_code ec;
        co_await ws_.async_write(asio::buffer(buffer.data(), *second), with(ec));
        if (ec) co_return failed(ec);
        auto transport = state->into_transport();
        if (!transport) co_return failure(transport.error());
        transport_.emplace(*transport);

        // The confirmation is the first record under the transport keys; it must decrypt to an
        // empty payload, which proves the phone holds the key.
        auto confirmation = co_await binary();
        if (!confirmation) co_return failure(confirmation.error());
        auto confirmed = transport_->read_message(*confirmation, buffer);
        if (!confirmed) co_return failure(confirmed.error());
        if (*confirmed != 0) co_return failure("Expected empty key confirmation");

        // Only now, with the key proven, is the server reached at all.
        const std::string path = route_ == kApiRoute ? inputs_.api_socket_path
                                                      : backend::fennet::client_socket(inputs_.api_socket_path);
        // sun_path needs room for a terminating null, so a path as long as the array is refused.
        if (path.size() >= sizeof(sockaddr_un{}.sun_path)) co_return failure("Server socket path is too long");
        co_await server_.async_connect(asio::local::stream_protocol::endpoint(path), with(ec));
        if (ec) co_return failed(ec);

        // An empty record sent after a successful connect tells the phone the server is reachable.
        auto readiness = transport_->write_message({}, buffer);
        if (!readiness) co_return failure(readiness.error());
        co_await ws_.async_write(asio::buffer(buffer.data(), *readiness), with(ec));
        if (ec) co_return failed(ec);
        co_return BridgeResult{};
    }

    void on_control_frame(websocket::frame_type kind, beast::string_view payload) {
        // Close frames are left to the read in progress, which then returns
        // websocket::error::closed.
        if (kind == websocket::frame_type::close) return;
        // Any message from the phone, pings and pongs included, keeps the connection alive.
        idle_deadline_.arm(inputs_.limits.idle, weak());
        if (kind != websocket::frame_type::ping) return;
        // A full pong queue aborts the connection instead of growing without bound; the abort is
        // posted because the callback runs inside a read.
        if (pongs_.size() >= kPongQueueLength) {
            asio::post(ws_.get_executor(),
                       [self = this->shared_from_this()] { self->abort("Pong queue is full"); });
            return;
        }
        pongs_.emplace_back(payload.data(), payload.size());
        // Only server_to_phone may write, so the pong is queued for it.
        writer_signal_.notify();
    }

    // The idle deadline covers each read; any phone control frame re-arms it while the read is
    // pending.
    awaitable<BridgeResult> phone_to_server(Self) {
        std::vector<std::uint8_t> plaintext(kMaxRecordPlaintext);
        beast::flat_buffer message(kReadBuffer);
        for (;;) {
            error_code ec;
            message.clear();
            idle_deadline_.arm(inputs_.limits.idle, weak());
            co_await ws_.async_read(message, with(ec));
            idle_deadline_.disarm();
            if (abort_reason_) co_return failure(*abort_reason_);
            // The phone sent a Close frame, which counts as a clean end.
            if (ec == websocket::error::closed) co_return BridgeResult{};
            if (is_end_of_stream(ec)) co_return failure("WebSocket closed");
            if (ec) co_return failed(ec);
            if (!ws_.got_binary()) co_return failure("Expected binary stream data");

            const auto data = message.cdata();
            // The single-threaded runtime runs one pump at a time, so the transport state needs no lock.
            auto length = transport_->read_message(
                {static_cast<const std::uint8_t*>(data.data()), data.size()}, plaintext);
            if (!length) co_return failure(length.error());
            // Empty records belong only to the handshake; in the stream phase one ends the
            // connection.
            if (*length == 0) co_return failure("Empty stream record");

            // The send limit bounds each write to the server; if it passes, abort closes the
            // socket and the write returns an error.
            server_write_deadline_.arm(inputs_.limits.send, weak());
            co_await asio::async_write(server_, asio::buffer(plaintext.data(), *length), with(ec));
            server_write_deadline_.disarm();
            if (ec) co_return failed(ec);
        }
    }

    // Holds at most one record: while record_length_ is nonzero it waits until the writer takes
    // it. End of file sets server_ended_, other errors set server_error_, and every outcome wakes
    // the writer.
    awaitable<void> read_server(Self) {
        while (!closed_) {
            if (record_length_ != 0) {
                co_await reader_signal_.wait();
                continue;
            }
            error_code ec;
            // Each read becomes one record of at most kMaxRecordPlaintext bytes.
            const std::size_t n = co_await server_.async_read_some(asio::buffer(server_buffer_), with(ec));
            if (ec == asio::error::eof) {
                server_ended_ = true;
            } else if (ec) {
                server_error_ = ec;
            } else {
                record_length_ = n;
            }
            writer_signal_.notify();
            if (ec) co_return;
        }
    }

    awaitable<void> tick_pings(Self) {
        ping_timer_.expires_after(inputs_.limits.ping_period);
        while (!closed_) {
            error_code ec;
            co_await ping_timer_.async_wait(with(ec));
            if (ec || closed_) co_return;
            // Ticks are counted rather than flagged, so a tick that comes while the writer is busy
            // is not lost.
            ++pings_due_;
            writer_signal_.notify();
            // Late ticks follow at once, one after another.
            ping_timer_.expires_at(ping_timer_.expiry() + inputs_.limits.ping_period);
        }
    }

    template <class Send>
    awaitable<error_code> send_to_phone(Send send) {
        error_code ec;
        phone_send_deadline_.arm(inputs_.limits.send, weak());
        co_await send(ec);
        phone_send_deadline_.disarm();
        co_return ec;
    }

    // The only writer of the WebSocket: records from the server, queued pongs and pings, in turn.
    awaitable<BridgeResult> server_to_phone(Self self) {
        server_buffer_.resize(kMaxRecordPlaintext);
        std::vector<std::uint8_t> encrypted(kMaxPhoneMessage);
        const auto ex = ws_.get_executor();
        // Both helpers end on their own, on closed_ or on a server read error; their self copies
        // keep the connection alive until then.
        asio::co_spawn(ex, read_server(self), asio::detached);
        asio::co_spawn(ex, tick_pings(self), asio::detached);

        // Each turn starts one source later: turn 0 tries record, pong, ping; turn 1 tries pong,
        // ping, record; turn 2 tries ping, record, pong. At most one message is sent per turn, so
        // no source starves the others.
        for (unsigned turn = 0;; ++turn) {
            if (closed_) co_return failure(abort_reason_.value_or("Connection closed"));
            bool sent = false;
            for (unsigned i = 0; i < 3 && !sent; ++i) {
                error_code ec;
                switch ((turn + i) % 3) {
                case 0:
                    if (record_length_ == 0) break;
                    {
                        auto length = transport_->write_message({server_buffer_.data(), record_length_}, encrypted);
                        if (!length) co_return failure(length.error());
                        // The record is already encrypted, so server_buffer_ is freed and the
                        // reader woken before the send, overlapping the next server read with it.
                        record_length_ = 0;
                        reader_signal_.notify();
                        ec = co_await send_to_phone([&](error_code& out) {
                            return ws_.async_write(asio::buffer(encrypted.data(), *length), with(out));
                        });
                    }
                    sent = true;
                    break;
                case 1:
                    if (pongs_.empty()) break;
                    {
                        // Copied out before the pop, because the queue can change while the pong
                        // is written.
                        const websocket::ping_data payload(pongs_.front());
                        pongs_.pop_front();
                        ec = co_await send_to_phone([&](error_code& out) { return ws_.async_pong(payload, with(out)); });
                    }
                    sent = true;
                    break;
                case 2:
                    if (pings_due_ == 0) break;
                    --pings_due_;
                    ec = co_await send_to_phone([&](error_code& out) { return ws_.async_ping({}, with(out)); });
                    sent = true;
                    break;
                }
                if (ec) co_return failed(ec);
            }
            if (sent) continue;
            // Reached only when nothing is left to send, so queued records, pongs and pings go out
            // before the Close.
            if (server_ended_) {
                // Whatever becomes of the Close frame, the server's end is a clean end.
                co_await send_to_phone([&](error_code& out) { return ws_.async_close(websocket::close_reason{}, with(out)); });
                co_return BridgeResult{};
            }
            if (server_error_) co_return failed(*server_error_);
            // Woken by the reader, the pinger, a ping from the phone, or close_transport.
            co_await writer_signal_.wait();
        }
    }

    websocket::stream<Stream> ws_;
    asio::local::stream_protocol::socket server_;
    BridgeInputs inputs_;
    std::string route_;
    // Set once the handshake ends; both pumps then use it, one record at a time.
    std::optional<noise::TransportState> transport_;
    // Receives Noise-phase messages; binary() returns spans into it.
    beast::flat_buffer message_{kReadBuffer};

    Deadline handshake_deadline_, noise_deadline_, idle_deadline_, phone_send_deadline_, server_write_deadline_;
    Signal writer_signal_, reader_signal_, done_signal_;
    asio::steady_timer ping_timer_;

    std::optional<StreamGuard> guard_;
    std::deque<std::string> pongs_;
    std::vector<std::uint8_t> server_buffer_;
    // Zero means server_buffer_ is empty; the reader fills it and the writer empties it.
    std::size_t record_length_ = 0;
    unsigned pings_due_ = 0;
    bool server_ended_ = false;
    std::optional<error_code> server_error_;

    bool control_in_noise_phase_ = false;
    bool closed_ = false;
    std::optional<std::string> abort_reason_;
    // The first result from finish; run returns it.
    std::optional<BridgeResult> result_;
    // Counts finish calls; run waits for two.
    int finished_pumps_ = 0;
};

}  // namespace

template <class Stream>
awaitable<BridgeResult> bridge(Stream stream, BridgeInputs inputs) {
    // Shared ownership lets the pumps and posted handlers keep the connection alive with self
    // copies.
    auto connection = std::make_shared<Connection<Stream>>(std::move(stream), inputs);
    if (inputs.slot) {
        // The hook holds only a weak pointer, so it never keeps the connection alive and does
        // nothing once it is gone.
        inputs.slot->close = [weak = std::weak_ptr(connection)] {
            if (auto alive = weak.lock()) alive->close_for_newer();
        };
    }
    co_return co_await connection->run(connection);
}

// Instantiated for plain TCP, TLS over TCP and Unix sockets.
template awaitable<BridgeResult> bridge(asio::ip::tcp::socket, BridgeInputs);
template awaitable<BridgeResult> bridge(asio::ssl::stream<asio::ip::tcp::socket>, BridgeInputs);
template awaitable<BridgeResult> bridge(asio::local::stream_protocol::socket, BridgeInputs);

}  // namespace wendlow::relay
