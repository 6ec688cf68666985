/*
 * Runs handshake against a FakeFennetTerminalServer to check the hello bytes it sends, the exact
 * error text for each rejected reply, that a failed handshake leaves no connection open, and that
 * connect failures name the client socket.
 */
#include "backend/bridge/handshake.h"

#include <gtest/gtest.h>

#include "support/fake_fennet_terminal_server.h"

namespace wendlow::backend::bridge {
namespace {

using namespace std::string_literals;
using test_support::FakeFennetTerminalServer;

TEST(Handshake, SendsTheHelloAndAcceptsProtocol22) {
    FakeFennetTerminalServer server;
    const auto socket = handshake(server.api_socket_path(), {80, 24, 0, 0});
    ASSERT_TRUE(socket.has_value()) << socket.error();
    EXPECT_TRUE(socket->is_open());
    const auto frames = server.frames();
    ASSERT_EQ(frames.size(), 1u);
    // The server saw exactly one frame, whose payload is encode_hello's output for an 80 by 24
    // window with no cell size.
    EXPECT_EQ(frames[0].payload, "\x00\x16\x50\x18\x00\x00\x00"s);
}

TEST(Handshake, RefusedRepliesFailAndLeaveNoSocketOpen) {
    using Answer = FakeFennetTerminalServer::HelloAnswer;
    // Each expected error is the exact text handshake returns, coming from check_reply, a
    // passed-through refusal, the frame size check or decode.
    const std::pair<Answer, std::string> cases[] = {
        {{21, std::nullopt, std::nullopt}, "Unsupported Fennet terminal protocol 21"},
        {{22, "Fennet is shutting down", std::nullopt}, "Fennet is shutting down"},
        {{22, std::nullopt, "\x05\x00\x00\x00\x00\x16\x01\x00\x00"s}, "Trailing Fennet frame bytes"},
        {{22, std::nullopt, "\x04\x00\x00\x00\x00\x16\x02\x00"s}, "Unsupported Fennet terminal protocol 22"},
        {{22, std::nullopt, "\x04\x00\x00\x00\x01\x16\x01\x00"s}, "Unsupported Fennet terminal protocol 22"},
        {{22, std::nullopt, "\x03\x00\x00\x00\x00\x16\x01"s}, "invalid length 3, expected a tuple of size 4"},
        {{22, std::nullopt, "\x01\x00\x00\x02"s}, "Oversized Fennet frame"},
        {{22, std::nullopt, "\x00\x00\x00\x00"s}, "invalid length 0, expected a tuple of size 4"},
    };
    for (const auto& [answer, error] : cases) {
        SCOPED_TRACE(error);
        FakeFennetTerminalServer server;
        server.set_hello_answer(answer);
        const auto socket = handshake(server.api_socket_path(), {80, 24, 0, 0});
        ASSERT_FALSE(socket.has_value());
        EXPECT_EQ(socket.error(), error);
        // Polled because the server notices the close only after the client drops it; one
        // connection, now closed, shows the failed handshake released its socket.
        EXPECT_TRUE(
            server.wait_until([&] { return server.connections() == 1 && server.open_connections() == 0; }));
    }
}

TEST(Handshake, ConnectFailuresNameTheClientSocket) {
    std::string path;
    {
        FakeFennetTerminalServer server;
        path = server.client_socket_path();
        // With the server stopped, connect fails with ENOENT, and the error names the client
        // socket path rather than the API socket path passed in.
        server.stop();
        const auto socket = handshake(server.api_socket_path(), {80, 24, 0, 0});
        ASSERT_FALSE(socket.has_value());
        EXPECT_EQ(socket.error(), path + ": No such file or directory");
    }
    const auto too_long = handshake("/tmp/" + std::string(200, 'a') + ".sock", {1, 1, 0, 0});
    ASSERT_FALSE(too_long.has_value());
    // Only the ending is compared, because the prefix is the client socket path derived from the
    // given one.
    EXPECT_TRUE(too_long.error().ends_with(": socket path is too long"));
}

}  // namespace
}  // namespace wendlow::backend::bridge
