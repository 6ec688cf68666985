/*
 * Fixed values both ends of a relay connection rely on: the two routes that also appear in the
 * pairing payload, the prologue prefix, the body for an unknown route, size bounds and the time
 * limits of one connection. The phone message bound is 16 bytes over the record plaintext bound,
 * 32784, and the write buffer limit holds two of them, 65568 bytes.
 */
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

// Fixed values of the relay's connection protocol.
namespace wendlow::relay {

inline constexpr std::string_view kApiRoute = "/v1/fennet";
inline constexpr std::string_view kClientRoute = "/v1/fennet-client";
inline constexpr std::string_view kProloguePrefix = "wendlow-relay-v1:";
inline constexpr std::string_view kUnknownRouteBody = "Unknown relay route";

inline constexpr std::size_t kMaxRecordPlaintext = 32768;
inline constexpr std::size_t kMaxPhoneMessage = kMaxRecordPlaintext + 16;
inline constexpr std::size_t kWriteBufferLimit = 2 * kMaxPhoneMessage;
inline constexpr std::size_t kReadBuffer = 131072;
inline constexpr std::size_t kPongQueueLength = 8;

// Every time limit of one connection, together so that tests can shrink them.
struct ConnectionLimits {
    std::chrono::milliseconds tls_handshake{std::chrono::seconds(10)};
    std::chrono::milliseconds opening_handshake{std::chrono::seconds(10)};
    std::chrono::milliseconds noise_phase{std::chrono::seconds(10)};
    std::chrono::milliseconds idle{std::chrono::seconds(90)};
    std::chrono::milliseconds ping_period{std::chrono::seconds(25)};
    std::chrono::milliseconds send{std::chrono::seconds(30)};
};

}  // namespace wendlow::relay
