#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace wendlow::backend::bridge {

// The payload for one chunk of terminal input from InputBuffer: a vertical wheel report becomes a Scroll
// message, any other SGR mouse report a Mouse message, everything else an Input message with the bytes.
std::expected<std::string, std::string> encode_input(std::string_view chunk);

}  // namespace wendlow::backend::bridge
