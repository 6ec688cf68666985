/*
 * Starts direct-mode relays inside a network namespace with a fake API server and checks them from
 * the outside with openssl and a Python client. The first two runs share one configuration
 * directory and must present the same fingerprint and key. Each run must pass an openssl TLS check
 * and a round trip through the Python client, and a second relay on the same port must fail to
 * listen. A last run on port 10002, set through the environment, must present a different
 * fingerprint. Failures inside the namespace are printed and reported as a nonzero status, which
 * the outer test compares with 0.
 */
#include "relay/direct_run.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "relay/relay.h"
#include "support/child_process.h"
#include "support/fake_fennet.h"
#include "support/network_namespace.h"
#include "relay/base64url_test_support.h"

namespace wendlow::relay {
namespace {

using wendlow::test_support::hex_of_base64url;

namespace fs = std::filesystem;


// Prints the message and returns 1 from the enclosing function, whose status the outer test then
// sees as nonzero.
#define CHILD_CHECK(condition, message)                                          \
    do {                                                                         \
        if (!(condition)) {                                                      \
            std::cerr << "direct mode: " << message << std::endl;                \
            return 1;                                                            \
        }                                                                        \
    } while (0)

std::optional<Status> settled(Relay& relay) {
    // Polls for up to 4000 × 5 ms, which is 20 seconds, and returns the first status that is no
    // longer `Starting`; it gives `nullopt` if none arrives.
    for (int i = 0; i < 4000; ++i) {
        relay.poll();
        if (!std::holds_alternative<status::Starting>(relay.status())) return relay.status();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

TEST(DirectRun, TlsPairingInANetworkNamespace) {
    std::string pattern = (fs::temp_directory_path() / "wendlow-direct-run-XXXXXX").string();
    const std::string dir = mkdtemp(pattern.data());
    const int status = test_support::in_network_namespace([&]() -> int {
        test_support::FakeFennet fennet(dir);
        RelayOptions options;
        options.config_dir = dir + "/config/wendlow";
        std::map<std::string, std::string> environment;
        // Looks names up in the local map, so the test can set `WENDLOW_DIRECT_PORT` later without
        // touching the real environment.
        options.environment = [&environment](const std::string& name) -> std::optional<std::string> {
            const auto found = environment.find(name);
            return found == environment.end() ? std::nullopt : std::optional(found->second);
        };
        std::string first_fingerprint, first_key;
        for (int run = 0; run < 2; ++run) {
            Relay relay(fennet.api_path(), options);
            relay.switch_mode();
            const auto ready = settled(relay);
            CHILD_CHECK(ready && std::holds_alternative<status::Ready>(*ready),
                        "not ready: " << (ready && std::holds_alternative<status::Failed>(*ready)
                                              ? std::get<status::Failed>(*ready).text
                                              : "no status"));
            const auto info = std::get<status::Ready>(*ready).info;
            CHILD_CHECK(info->pairing.endpoint == "wss://192.0.2.10:10001", "endpoint " << info->pairing.endpoint);
            CHILD_CHECK(info->pairing.version == 2 && info->pairing.connection == "direct", "payload " << info->payload);
            const std::string fingerprint = info->pairing.tls_cert_sha256.value_or("");
            if (run == 0) {
                first_fingerprint = fingerprint;
                first_key = info->pairing.psk;
            } else {
                // The second run reads the identity saved by the first, so the fingerprint and key
                // must both match.
                CHILD_CHECK(fingerprint == first_fingerprint && info->pairing.psk == first_key,
                            "the second run did not reuse the saved identity");
            }

            const auto shown = test_support::run_child(
                {"/usr/bin/openssl", "s_client", "-connect", "192.0.2.10:10001", "-alpn", "http/1.1"});
            CHILD_CHECK(shown.out.find("ALPN protocol: http/1.1") != std::string::npos, "s_client: " << shown.out);
            CHILD_CHECK(shown.out.find("IP Address:192.0.2.10") != std::string::npos ||
                            shown.out.find("subject=CN = wendlow direct relay") != std::string::npos,
                        "certificate: " << shown.out);

            // The Python client takes the key as hex and the fingerprint, and must complete an
            // echo over the TLS endpoint.
            const auto phone = test_support::run_child({"/usr/bin/python3", WENDLOW_RELAY_PHONE, "192.0.2.10:10001",
                                                   "/v1/fennet-client", hex_of_base64url(info->pairing.psk), "echo",
                                                   fingerprint});
            CHILD_CHECK(phone.status == 0, "phone: " << phone.out << phone.err);

            // A second relay for the same socket and port while this one runs cannot have the port.
            Relay second(fennet.api_path(), options);
            second.switch_mode();
            // The first relay still holds the bound listener, so the second fails at listening,
            // before it reaches the identity lock.
            const auto refused = settled(second);
            CHILD_CHECK(refused && std::holds_alternative<status::Failed>(*refused) &&
                            std::get<status::Failed>(*refused).text.starts_with("Could not listen on 192.0.2.10:10001: "),
                        "second relay was not refused");
            relay.shutdown();
        }
        // The leading plus sign must still parse as port 10002.
        environment["WENDLOW_DIRECT_PORT"] = "+10002";
        Relay relay(fennet.api_path(), options);
        relay.switch_mode();
        const auto ready = settled(relay);
        CHILD_CHECK(ready && std::holds_alternative<status::Ready>(*ready), "port from the environment");
        CHILD_CHECK(std::get<status::Ready>(*ready).info->pairing.endpoint == "wss://192.0.2.10:10002", "port 10002");
        // The identity file name hashes the port, so port 10002 gets a new identity and
        // fingerprint.
        CHILD_CHECK(std::get<status::Ready>(*ready).info->pairing.tls_cert_sha256 != first_fingerprint,
                    "another port has its own identity");
        return 0;
    });
    fs::remove_all(dir);
    // Skipped rather than failed when the kernel refuses this kind of namespace.
    if (status == test_support::kNoNetworkNamespace) GTEST_SKIP() << "this kernel refuses a network namespace with virtual Ethernet interfaces";
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace wendlow::relay
