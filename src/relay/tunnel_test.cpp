/*
 * Tests tunnel mode end to end with a fake cloudflared copied into a temporary directory and a
 * fake Fennet server. Each test writes a plan file of steps beside the fake, starts a Relay, and
 * polls it until its status leaves Starting or its worker ends. It then checks the status, the
 * arguments the fake recorded, and, through the pid file, that the child is gone. Phones are
 * Python scripts connecting to the port taken from the recorded --url argument. tunnel_endpoint is
 * also checked directly against single lines.
 */
#include "relay/tunnel.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "relay/relay.h"
#include "relay/serve.h"
#include "support/child_process.h"
#include "support/fake_fennet.h"
#include "relay/base64url_test_support.h"

namespace wendlow::relay {
namespace {

using wendlow::test_support::hex_of_base64url;

// Covers where the host scan stops ("/", ",", spaces), the 63-character label limit, hyphens at
// either edge, extra subdomains, empty labels, a longer suffix, case in the domain and plain http.
TEST(TunnelEndpoint, QuickTunnelHostsOnly) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"INF |  https://abc-def.trycloudflare.com  |", "wss://abc-def.trycloudflare.com"},
        {"https://abc-def.trycloudflare.com/path?x", "wss://abc-def.trycloudflare.com"},
        {"see https://A1.trycloudflare.com, then", "wss://A1.trycloudflare.com"},
        {"https://-abc.trycloudflare.com", std::nullopt},
        {"https://abc-.trycloudflare.com", std::nullopt},
        {"https://a.b.trycloudflare.com", std::nullopt},
        {"https://trycloudflare.com", std::nullopt},
        {"https://.trycloudflare.com", std::nullopt},
        {"https://" + std::string(63, 'a') + ".trycloudflare.com", "wss://" + std::string(63, 'a') + ".trycloudflare.com"},
        {"https://" + std::string(64, 'a') + ".trycloudflare.com", std::nullopt},
        {"https://abc.trycloudflare.community", std::nullopt},
        {"https://abc.TRYCLOUDFLARE.com", std::nullopt},
        {"http://abc.trycloudflare.com", std::nullopt},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(tunnel_endpoint(line), expected) << line;
}


class TunnelTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "wendlow-tunnel-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so pattern and dir_ hold the created path.
        dir_ = mkdtemp(pattern.data());
        fennet_.emplace(dir_);
        // The fake is installed as the second candidate that relay() lists.
        std::filesystem::copy_file(WENDLOW_FAKE_CLOUDFLARED, dir_ + "/cloudflared");
    }
    void TearDown() override {
        // The fake server goes before its directory is removed.
        fennet_.reset();
        std::filesystem::remove_all(dir_);
    }

    // Writes one step per line to cloudflared.plan, replacing any earlier plan.
    void plan(const std::vector<std::string>& steps) {
        std::ofstream out(dir_ + "/cloudflared.plan");
        for (const auto& step : steps) out << step << "\n";
    }
    std::unique_ptr<Relay> relay(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        RelayOptions options;
        options.config_dir = dir_ + "/config";
        // The first candidate never exists, so every run also passes through the ENOENT fallback
        // to the next candidate.
        options.cloudflared_candidates = {dir_ + "/missing/cloudflared", dir_ + "/cloudflared"};
        options.tunnel_limit = limit;
        return std::make_unique<Relay>(fennet_->api_path(), options);
    }
    // Polls at most 4000 × 5 ms (about 20 s) for the status to leave Starting.
    static bool settle(Relay& relay) {
        for (int i = 0; i < 4000; ++i) {
            relay.poll();
            if (!std::holds_alternative<status::Starting>(relay.status())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // True once the worker has ended, with the same bound of about 20 s.
    static bool collected(Relay& relay) {
        for (int i = 0; i < 4000 && relay.has_worker(); ++i) {
            relay.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return !relay.has_worker();
    }
    // A missing or unreadable pid file counts as never started. kill with signal 0 failing with
    // ESRCH means no such process exists.
    bool child_gone() {
        std::ifstream in(dir_ + "/cloudflared.pid");
        pid_t pid = 0;
        if (!(in >> pid)) return true;  // never started
        return kill(pid, 0) != 0 && errno == ESRCH;
    }
    // Recorded arguments without the program name; index 5 is the --url value.
    std::vector<std::string> arguments() {
        std::ifstream in(dir_ + "/cloudflared.args");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::string dir_;
    std::optional<test_support::FakeFennet> fennet_;
};

// The first plan gives two URLs before the registration, and the second gives the registration
// before the URL. Both must publish the second URL, which shows that the latest endpoint wins and
// that Ready waits for both.
TEST_F(TunnelTest, ReadyFollowsTheLaterOfUrlAndRegistration) {
    const std::vector<std::string> url_first = {"say INF Requesting new quick Tunnel",
                                                "say INF |  https://first-one.trycloudflare.com  |",
                                                "say INF |  https://second-one.trycloudflare.com  |",
                                                "say INF Registered tunnel connection connIndex=0", "wait"};
    const std::vector<std::string> registration_first = {"say INF Registered tunnel connection connIndex=0",
                                                         "say INF |  https://second-one.trycloudflare.com  |",
                                                         "wait"};
    for (const auto& steps : {url_first, registration_first}) {
        plan(steps);
        auto handle = relay();
        handle->start();
        ASSERT_TRUE(settle(*handle));
        ASSERT_TRUE(std::holds_alternative<status::Ready>(handle->status()));
        const auto info = std::get<status::Ready>(handle->status()).info;
        EXPECT_EQ(info->pairing.endpoint, "wss://second-one.trycloudflare.com");
        EXPECT_EQ(info->pairing.version, 1);

        const auto args = arguments();
        // Five fixed flags and the URL.
        ASSERT_EQ(args.size(), 6u);
        EXPECT_EQ(std::vector<std::string>(args.begin(), args.end() - 1),
                  (std::vector<std::string>{"tunnel", "--no-autoupdate", "--config", "/dev/null", "--url"}));
        ASSERT_TRUE(args[5].starts_with("http://127.0.0.1:"));

        // A phone reaches the server through the loopback listener with the published key.
        const auto phone = test_support::run_child({"/usr/bin/python3", WENDLOW_RELAY_PHONE, args[5].substr(17),
                                               "/v1/fennet", hex_of_base64url(info->pairing.psk), "echo"});
        EXPECT_EQ(phone.status, 0) << phone.out << phone.err;
        EXPECT_TRUE(handle->counters().paired->load());

        handle->stop();
        ASSERT_TRUE(collected(*handle));
        EXPECT_TRUE(std::holds_alternative<status::Stopped>(handle->status()));
        // Stopping must also kill the child, not just end the run.
        EXPECT_TRUE(child_gone());
    }
}

// Polls for about 20 s for Ready and returns its connection info, or null.
std::shared_ptr<const ConnectionInfo> ready_info(Relay& relay) {
    for (int i = 0; i < 4000; ++i) {
        relay.poll();
        if (const auto* ready = std::get_if<status::Ready>(&relay.status())) return ready->info;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return nullptr;
}

// A plain TCP client that connects and never sends a byte, so it never finishes a handshake.
int tcp_connect(const std::string& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// A phone in hold mode keeps a stream open on its own thread, because run_child blocks until the
// phone exits. Stopping the relay must end that stream, bring the counter back to 0 and let the
// phone exit with status 0.
TEST_F(TunnelTest, StreamingConnectionIsCountedAndEndsWithTheRun) {
    plan({"say https://held.trycloudflare.com", "say Registered tunnel connection", "wait"});
    auto handle = relay();
    handle->start();
    const auto info = ready_info(*handle);
    ASSERT_TRUE(info);
    const std::string port = arguments().at(5).substr(17);
    test_support::ChildResult phone;
    std::thread holder([&] {
        phone = test_support::run_child({"/usr/bin/python3", WENDLOW_RELAY_PHONE, port, "/v1/fennet-client",
                                    hex_of_base64url(info->pairing.psk), "hold"});
    });
    // Waits about 20 s at most for the stream to be counted.
    for (int i = 0; i < 4000 && handle->counters().connected_streams->load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(handle->counters().connected_streams->load(), 1u);
    handle->stop();
    EXPECT_TRUE(collected(*handle));
    holder.join();
    EXPECT_EQ(phone.status, 0) << phone.out << phone.err;
    EXPECT_EQ(handle->counters().connected_streams->load(), 0u);
    EXPECT_TRUE(handle->counters().paired->load());
}

// The peer closed if poll sees the socket readable within the timeout and read returns 0 bytes.
bool closed_by_peer(int fd, int timeout_ms) {
    pollfd wait{fd, POLLIN, 0};
    char byte;
    return poll(&wait, 1, timeout_ms) == 1 && read(fd, &byte, 1) == 0;
}

// Forty silent clients fill the 32 slots and then push out the oldest unfinished ones, and the
// phone must still get through.
TEST_F(TunnelTest, SilentConnectionsGiveWayToThePhone) {
    plan({"say https://flood.trycloudflare.com", "say Registered tunnel connection", "wait"});
    auto handle = relay();
    handle->start();
    const auto info = ready_info(*handle);
    ASSERT_TRUE(info);
    const std::string port = arguments().at(5).substr(17);
    // More clients than slots, none of them ever finishing a handshake.
    std::vector<int> silent;
    for (int i = 0; i < kMaxConnections + 8; ++i) silent.push_back(tcp_connect(port));
    const auto phone = test_support::run_child({"/usr/bin/python3", WENDLOW_RELAY_PHONE, port, "/v1/fennet",
                                           hex_of_base64url(info->pairing.psk), "echo"});
    EXPECT_EQ(phone.status, 0) << phone.out << phone.err;
    EXPECT_TRUE(handle->counters().paired->load());
    // The oldest made room, one for each newer arrival (the phone included); the newest are still held.
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(closed_by_peer(silent[i], 2000)) << "connection " << i;
    for (int i = 9; i < static_cast<int>(silent.size()); ++i) {
        // A zero timeout only checks that nothing is pending yet.
        EXPECT_FALSE(closed_by_peer(silent[i], 0)) << "connection " << i;
    }
    for (int fd : silent) close(fd);
    handle->shutdown();
    EXPECT_TRUE(child_gone());
}

// Each plan ends the run from the log side. The expected texts show the recent-lines cap: only
// "two" to "five" remain, "  two  " is trimmed, and a 400-character line is cut to 300.
TEST_F(TunnelTest, MonitorFailures) {
    struct Case {
        std::vector<std::string> steps;
        std::string expected;
        // Short enough for the time-limit cases to fail within the test.
        std::chrono::milliseconds limit = std::chrono::seconds(20);
    };
    const Case cases[] = {
        {{"say starting", "long 20000", "wait"}, "cloudflared produced an oversized log line."},
        {{"long 16383", "say ", "wait"}, "cloudflared produced an oversized log line."},
        {{"say one", "say   two  ", "say three", "say four", "say five", "exit 3"},
         "cloudflared exited (exit status 3). two three four five"},
        {{"say starting", "close", "wait"}, "cloudflared closed its output; restart the relay."},
        {{"say " + std::string(400, 'y'), "wait"},
         "Cloudflare did not establish a tunnel in 1 seconds. Check the network and try again. " + std::string(300, 'y'),
         std::chrono::seconds(1)},
        {{"wait"}, "Cloudflare did not establish a tunnel in 1 seconds. Check the network and try again. ",
         std::chrono::seconds(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        plan(c.steps);
        auto handle = relay(c.limit);
        handle->start();
        ASSERT_TRUE(collected(*handle));
        ASSERT_TRUE(std::holds_alternative<status::Failed>(handle->status()));
        EXPECT_EQ(std::get<status::Failed>(handle->status()).text, c.expected);
        // Every failure path must also leave no cloudflared behind.
        EXPECT_TRUE(child_gone());
    }
}

// A missing candidate gives the install hint. A file without execute permission stops the search
// with its own error, even though a working fake follows it. A missing API socket fails before
// cloudflared is started.
TEST_F(TunnelTest, StartFailures) {
    RelayOptions options;
    options.config_dir = dir_ + "/config";
    options.cloudflared_candidates = {dir_ + "/missing/cloudflared"};
    const auto failure_of = [&](const std::string& api) {
        Relay handle(api, options);
        handle.start();
        EXPECT_TRUE(collected(handle));
        return std::holds_alternative<status::Failed>(handle.status()) ? std::get<status::Failed>(handle.status()).text
                                                                        : "(not failed)";
    };
    EXPECT_EQ(failure_of(fennet_->api_path()),
              "cloudflared was not found. Install it with `brew install cloudflared` on macOS, or Cloudflare's "
              "package for Linux, then try again.");

    const std::string not_executable = dir_ + "/plain-file";
    // Created without execute permission, so the exec fails with EACCES rather than ENOENT, which
    // would have moved on to the fake.
    std::ofstream(not_executable) << "#!/bin/sh\n";
    options.cloudflared_candidates = {not_executable, dir_ + "/cloudflared"};
    EXPECT_EQ(failure_of(fennet_->api_path()),
              "Could not start cloudflared (" + not_executable + "): Permission denied");

    EXPECT_EQ(failure_of(dir_ + "/nothing.sock"),
              "Fennet socket is unavailable: " + dir_ + "/nothing.sock. Start Fennet, then try again.");
}

// shutdown must close the relay and kill the child while it is still waiting for a tunnel.
TEST_F(TunnelTest, ShutdownWhileWaitingForTheTunnelLeavesNoChild) {
    plan({"say INF Requesting new quick Tunnel", "wait"});
    auto handle = relay();
    handle->start();
    // The shutdown comes once cloudflared runs: a loaded machine may take a while to start it.
    for (int i = 0; i < 4000 && !std::filesystem::exists(dir_ + "/cloudflared.pid"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(std::filesystem::exists(dir_ + "/cloudflared.pid"));
    // Called only once the pid file shows that the fake is running.
    handle->shutdown();
    EXPECT_TRUE(std::holds_alternative<status::Closed>(handle->status()));
    EXPECT_TRUE(child_gone());
}

}  // namespace
}  // namespace wendlow::relay
