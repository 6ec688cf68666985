#pragma once

#include <cstdint>
#include <string_view>

namespace vessa {

// What a URL to open is: found on the screen by a link pattern, a text file, an HTML file, or the target
// of an application's OSC 8 hyperlink.
enum class OpenUrlKind : std::uint32_t { link = 0, text = 1, html = 2, osc8 = 3 };

// Who opened it: the host, the system opener, or nobody because an application's hyperlink target is only
// ever opened by a host that accepts it.
enum class OpenUrlOutcome : std::uint8_t { host, opener, unsafe_osc8_link };

// The error name callers log for the refused hyperlink ("error.UnsafeOSC8Link").
inline constexpr std::string_view kUnsafeOsc8LinkName = "UnsafeOSC8Link";

}  // namespace vessa
