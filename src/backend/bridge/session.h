#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace wendlow::backend::bridge {

// The descriptors the bridge joins to the server: its terminal's input (whose modes it switches to raw and
// restores) and output.
struct SessionChannels {
    int input = 0;
    int output = 1;
};

// The terminal-bridge mode: joins a pseudo-terminal to one server terminal until the input ends or hangs
// up, reconnecting after every failure. Returns an error only when the terminal itself fails (its modes
// cannot be read or set, the failure display cannot be written, or reading it fails while waiting).
std::expected<void, std::string> session(std::string_view api_socket_path, std::string_view terminal_id,
                                         bool takeover, SessionChannels channels = {});

}  // namespace wendlow::backend::bridge
