#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "stream/osc/osc_command.h"

namespace vessa::osc {

// OSC 52: "k;data" with one clipboard letter k (any byte), or ";data" for the default `c`.
// `text` is followed by a NUL.
std::optional<OscCommand> parseClipboard(std::span<const char> text, OscTerminator terminator);

// OSC 5522 and OSC 72: the metadata up to the first ';' and the payload after it, unchecked.
template <typename Command>
Command parseKittyTransfer(std::string_view payload, OscTerminator terminator) {
    const std::size_t separator = payload.find(';');
    if (separator == std::string_view::npos) return Command{payload, std::nullopt, terminator};
    return Command{payload.substr(0, separator), payload.substr(separator + 1), terminator};
}

}  // namespace vessa::osc
