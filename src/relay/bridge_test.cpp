/*
 * Runs bridge() end to end against a real phone. Each scenario starts a TestRelay, which binds
 * echo servers on the two Unix sockets, listens on a loopback TCP port and runs every accepted
 * connection through bridge() on its own io_context thread. A Python phone script is launched as a
 * child process with the port, route, hex key and scenario name. The test then takes that
 * connection's result from the relay and checks the error text, how many server connections were
 * made, and the shared counters. A second test walks check_sockets through missing paths, a
 * regular file and real sockets.
 */
#include "relay/bridge.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "relay/check_sockets.h"
#include "support/child_process.h"

namespace wendlow::relay {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// mkdtemp fills in the six X characters in place inside pattern, so the new directory's name comes
// back through that same buffer, and each call makes a fresh directory.
std::string temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wendlow-relay-XXXXXX").string();
    return mkdtemp(pattern.data());
}

// The server's two sockets, each echoing what it receives; "close-now" makes it close instead.
class EchoServer {
public:
    // Binding the acceptor creates the socket file at path; the accept loop is spawned on io but
    // only runs once io is run.
    EchoServer(asio::io_context& io, const std::string& path) : acceptor_(io, asio::local::stream_protocol::endpoint(path)) {
        asio::co_spawn(io, accept_loop(), asio::detached);
    }
    int accepted() const { return accepted_; }

private:
    // Each accepted socket counts once in accepted_ and gets its own echo coroutine, so one slow
    // connection does not block the next accept; any accept error ends the loop.
    asio::awaitable<void> accept_loop() {
        for (;;) {
            error_code ec;
            auto socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            ++accepted_;
            asio::co_spawn(acceptor_.get_executor(), echo(std::move(socket)), asio::detached);
        }
    }
    static asio::awaitable<void> echo(asio::local::stream_protocol::socket socket) {
        std::vector<char> buffer(65536);
        for (;;) {
            error_code ec;
            const auto n = co_await socket.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
            // The marker is looked for in each read on its own, and a read holding it ends the
            // coroutine without echoing, which drops the socket and closes the connection.
            if (ec || std::string_view(buffer.data(), n).find("close-now") != std::string_view::npos) co_return;
            co_await asio::async_write(socket, asio::buffer(buffer.data(), n), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
        }
    }
    asio::local::stream_protocol::acceptor acceptor_;
    // Atomic because accepted() is read on the test thread while the io thread increments it.
    std::atomic<int> accepted_ = 0;
};

// A relay for one test: bridge() on every connection to a loopback listener, results collected.
class TestRelay {
public:
    // The steps run in order: the key is filled as 0xA0, 0xA1, and so on, so key_hex() can hand
    // the same key to the phone; the echo servers bind before any connection can reach bridge();
    // the io thread starts last, once every object it touches exists. Port 0 lets the system pick
    // a free port, which port() reads back. Without client_socket only fennet.sock exists.
    TestRelay(bool client_socket, ConnectionLimits limits) : dir_(temp_dir()) {
        inputs_.api_socket_path = dir_ + "/fennet.sock";
        inputs_.limits = limits;
        for (std::size_t i = 0; i < inputs_.key.size(); ++i) inputs_.key[i] = static_cast<std::uint8_t>(0xA0 + i);
        api_.emplace(io_, inputs_.api_socket_path);
        if (client_socket) client_.emplace(io_, dir_ + "/fennet-client.sock");
        acceptor_.emplace(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        asio::co_spawn(io_, accept_loop(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    // Stopping io_ first makes run() return so the join can finish; the directory holding the
    // socket files is removed only after that.
    ~TestRelay() {
        io_.stop();
        thread_.join();
        std::filesystem::remove_all(dir_);
    }

    int port() const { return acceptor_->local_endpoint().port(); }
    std::string key_hex() const {
        std::string hex;
        for (auto byte : inputs_.key) hex += fmt::format("{:02x}", byte);
        return hex;
    }
    const RelayCounters& counters() const { return inputs_.counters; }
    // Counts connections to either echo server; the scenarios expect 0 when bridge() never reaches
    // the server and 1 otherwise.
    int server_connections() const { return api_->accepted() + (client_ ? client_->accepted() : 0); }

    // The result of the next connection to end.
    std::optional<BridgeResult> next_result() {
        std::unique_lock lock(mutex_);
        // Waits at most 20 seconds and returns nullopt on timeout; results come out in the order
        // the connections ended.
        if (!ended_.wait_for(lock, std::chrono::seconds(20), [this] { return !results_.empty(); })) return std::nullopt;
        auto result = results_.front();
        results_.erase(results_.begin());
        return result;
    }

private:
    asio::awaitable<void> accept_loop() {
        for (;;) {
            error_code ec;
            auto socket = co_await acceptor_->async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            // Each bridge() gets a copy of inputs_, but the counters are shared_ptrs, so every
            // copy updates the same values the test reads. The completion handler ignores the
            // exception pointer and pushes the result under the mutex before waking next_result().
            asio::co_spawn(io_, bridge(std::move(socket), inputs_), [this](std::exception_ptr, BridgeResult result) {
                std::lock_guard lock(mutex_);
                results_.push_back(std::move(result));
                ended_.notify_all();
            });
        }
    }

    std::string dir_;
    BridgeInputs inputs_;
    asio::io_context io_;
    std::optional<EchoServer> api_, client_;
    std::optional<asio::ip::tcp::acceptor> acceptor_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable ended_;
    std::vector<BridgeResult> results_;
};

// Sentinel for Scenario::result: any error text passes, as long as the connection ended with an
// error.
constexpr const char* kAnyError = "*";

// One row per run: the scenario name the phone script acts out, the route it asks for, the
// expected outcome, the server connections expected, whether the client socket exists, and which
// limit is shortened.
struct Scenario {
    std::string scenario;
    std::string_view route;
    std::optional<std::string> result;  // nullopt: success; kAnyError: some error
    int server_connections;
    bool client_socket = true;
    enum class Limits { standard, short_handshake, short_idle } limits = Limits::standard;
};

// Only the limit a scenario is about is short: a loaded machine can take longer than a short one
// for a handshake or a pong, and that must not end a scenario that waits on the other.
ConnectionLimits limits_of(Scenario::Limits which) {
    // Limits::standard keeps the defaults of ConnectionLimits unchanged.
    ConnectionLimits limits;
    if (which == Scenario::Limits::short_handshake) limits.noise_phase = std::chrono::milliseconds(300);
    if (which == Scenario::Limits::short_idle) {
        // A pong may come up to 800 ms late; the phone that answers stays three times the idle limit.
        limits.idle = std::chrono::seconds(1);
        limits.ping_period = std::chrono::milliseconds(200);
    }
    return limits;
}

TEST(Bridge, PhoneScenarios) {
    constexpr auto kShortHandshake = Scenario::Limits::short_handshake;
    constexpr auto kShortIdle = Scenario::Limits::short_idle;
    const Scenario scenarios[] = {
        {"echo", kApiRoute, std::nullopt, 1},
        {"echo", kClientRoute, std::nullopt, 1},
        {"server_closes", kClientRoute, std::nullopt, 1},
        {"wrong_key", kApiRoute, kAnyError, 0},
        {"wrong_prologue", kClientRoute, kAnyError, 0},
        {"handshake_payload", kApiRoute, "Handshake payload must be empty", 0},
        {"text_message_1", kApiRoute, "Expected a binary Noise message", 0},
        {"ping_before_confirmation", kApiRoute, "Expected a binary Noise message", 0},
        {"confirmation_payload", kApiRoute, "Expected empty key confirmation", 0},
        {"no_readiness", kClientRoute, kAnyError, 0, false},
        {"silent_after_message_1", kApiRoute, "Noise handshake time limit reached", 0, true, kShortHandshake},
        {"oversized", kApiRoute, kAnyError, 1},
        {"unmasked", kApiRoute, kAnyError, 1},
        {"empty_record", kApiRoute, "Empty stream record", 1},
        {"text_record", kApiRoute, "Expected binary stream data", 1},
        {"tampered_record", kClientRoute, kAnyError, 1},
        {"eof", kApiRoute, "WebSocket closed", 1},
        {"idle", kApiRoute, "No message from the phone within the idle limit", 1, true, kShortIdle},
        {"keepalive", kApiRoute, "WebSocket closed", 1, true, kShortIdle},
        {"target:/v1/fennet/", kApiRoute, "Unknown relay route", 0},
        {"target:/v1/fennet?", kApiRoute, "Unknown relay route", 0},
        {"target:/v1/fennet-client?a=b", kApiRoute, "Unknown relay route", 0},
        {"target:/", kApiRoute, "Unknown relay route", 0},
    };
    // Each scenario gets a fresh relay and directory, so counters and connection counts start from
    // zero.
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.scenario + " on " + std::string(s.route));
        TestRelay relay(s.client_socket, limits_of(s.limits));
        // The phone script's own checks show up in its exit status; its stdout and stderr are
        // printed when it fails.
        const auto phone = test_support::run_child({"/usr/bin/python3", WENDLOW_RELAY_PHONE, std::to_string(relay.port()),
                                               std::string(s.route), relay.key_hex(), s.scenario});
        EXPECT_EQ(phone.status, 0) << phone.out << phone.err;
        const auto result = relay.next_result();
        // Being an ASSERT, a missing result returns from the test body and skips the remaining
        // scenarios.
        ASSERT_TRUE(result.has_value()) << "the connection never ended";
        if (!s.result) {
            EXPECT_TRUE(result->has_value()) << result->error();
        } else {
            ASSERT_FALSE(result->has_value());
            if (*s.result != kAnyError) {
                EXPECT_EQ(result->error(), *s.result);
            }
        }
        EXPECT_EQ(relay.server_connections(), s.server_connections);
        // Paired exactly when the readiness message went out; nothing stays counted once it ended.
        EXPECT_EQ(relay.counters().paired->load(), s.server_connections == 1);
        EXPECT_EQ(relay.counters().connected_streams->load(), 0u);
    }
}

// The steps check the order of reports. With nothing present, the API path is reported. With only
// the client socket present, the API path is still reported, since it is checked first. A regular
// file at the API path is also refused. Both sockets give success. Removing the client file then
// makes it the one reported.
TEST(CheckSockets, BothSocketsMustExistAsSockets) {
    const std::string dir = temp_dir();
    const std::string api = dir + "/fennet.sock", client = dir + "/fennet-client.sock";
    const auto unavailable = [](const std::string& path) {
        return "Fennet socket is unavailable: " + path + ". Start Fennet, then try again.";
    };
    EXPECT_EQ(check_sockets(api).error(), unavailable(api));
    {
        asio::io_context io;
        // Binding creates fennet-client.sock; both acceptors close when this block ends.
        asio::local::stream_protocol::acceptor client_socket(io, asio::local::stream_protocol::endpoint(client));
        EXPECT_EQ(check_sockets(api).error(), unavailable(api));
        std::ofstream(api) << "not a socket";
        EXPECT_EQ(check_sockets(api).error(), unavailable(api));
        std::filesystem::remove(api);
        asio::local::stream_protocol::acceptor api_socket(io, asio::local::stream_protocol::endpoint(api));
        EXPECT_TRUE(check_sockets(api).has_value());
        // The acceptor stays open, but the path is gone, and the path is all check_sockets looks
        // at.
        std::filesystem::remove(client);
        EXPECT_EQ(check_sockets(api).error(), unavailable(client));
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace wendlow::relay
