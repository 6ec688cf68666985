#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "backend/bridge/messages.h"
#include "files/descriptor.h"

namespace wendlow::backend::bridge {

// The error of a handshake abandoned because `watched` hung up.
inline constexpr std::string_view kHungUp = "The terminal hung up";

// Connects to the client socket that belongs to the API socket, sends the hello with the terminal size and
// checks the server's reply. The socket comes back with 3-second send and receive time-outs; on any failure
// it is closed and the error's text returned. While the reply is awaited, a hang-up or error on `watched`
// (the bridge's terminal; -1 for none) ends the wait at once with `kHungUp`.
std::expected<files::Descriptor, std::string> handshake(std::string_view api_socket_path, const WindowSize& size,
                                             int watched = -1);

}  // namespace wendlow::backend::bridge
