#pragma once

#include <string>
#include <string_view>

namespace wendlow::backend::fennet {

// The server's client socket (terminal byte streams) beside its API socket: the API file's stem
// followed by "-client.sock" ("fennet.sock" gives "fennet-client.sock"). Pure; touches no file.
std::string client_socket(std::string_view api_socket_path);

}  // namespace wendlow::backend::fennet
