#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace wendlow::backend::ssh {

inline constexpr std::uint32_t kRequiredProtocol = 22;
inline constexpr std::string_view kBootstrapMarker = "WENDLOW_SSH_REMOTE_FENNET_V1\n";

// What `fennet status server --json` prints: an object, or the same four values as an array.
struct ServerStatus {
    bool running = false;
    std::string socket;
    std::optional<std::string> client_socket;
    std::optional<std::uint32_t> protocol;
    bool operator==(const ServerStatus&) const = default;
};

// The remote server's two sockets, ready to be forwarded.
struct RemoteSockets {
    std::string api;
    std::string client;
    bool operator==(const RemoteSockets&) const = default;
};

std::expected<ServerStatus, std::string> parse_server_status(std::string_view json);

// The remote sockets from the bootstrap's standard output: what follows the last marker line, checked
// for a running server of our protocol and for paths ssh can forward.
std::expected<RemoteSockets, std::string> parse_bootstrap(std::string_view output);

// A path ssh's -L can take as it is: absolute, no control character, none of ":[]".
std::expected<void, std::string> check_socket_path(std::string_view path);

// The text in double quotes with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text);

}  // namespace wendlow::backend::ssh
