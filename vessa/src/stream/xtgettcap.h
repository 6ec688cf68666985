#pragma once
// XTGETTCAP: the capabilities of our terminfo entry as a client asks for them, by hex-encoded
// name, and the replies it gets.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vessa {

struct XtgettcapCapability {
    // The capability name in upper-case hexadecimal.
    std::string_view name;
    // ESC P 1 + r, the name, "=" and the value's bytes in hexadecimal (booleans have none), ESC \.
    std::string_view reply;
};

// Generated from the terminfo source by gen_xtgettcap.py.
extern const std::array<XtgettcapCapability, 273> XTGETTCAP_CAPABILITIES;

// The reply for one upper-case hex name, if the table has it.
std::optional<std::string_view> xtgettcapLookup(std::string_view name);

// The reply to TN with the terminal's name (1 to 128 bytes), or nothing for any other length.
std::optional<std::string> xtgettcapTerminalName(std::string_view terminalName);

}  // namespace vessa
