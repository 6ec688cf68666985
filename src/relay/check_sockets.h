#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace wendlow::relay {

// Both server sockets (the API socket and the client socket beside it) exist and are sockets.
// Looks only at the files; connects to nothing.
std::expected<void, std::string> check_sockets(std::string_view api_socket_path);

}  // namespace wendlow::relay
