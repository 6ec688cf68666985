#include "stream/osc/clipboard.h"

namespace vessa::osc {

std::optional<OscCommand> parseClipboard(std::span<const char> text, OscTerminator terminator) {
    const std::string_view payload(text.data(), text.size());
    if (payload.empty()) return std::nullopt;
    if (payload[0] == ';') return OscCommand{ClipboardContents{'c', payload.substr(1), terminator}};
    // Exactly one clipboard letter: two letters (a list of targets) are not supported.
    if (payload.size() < 2 || payload[1] != ';') return std::nullopt;
    return OscCommand{ClipboardContents{static_cast<std::uint8_t>(payload[0]), payload.substr(2), terminator}};
}

}  // namespace vessa::osc
