#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <string_view>

#include "os/errors.h"
#include "stream/dcs_handler.h"

namespace vessa {

class TerminalState;

// The reply to a DECRQSS request: ESC P 1 $ r, the setting's current value, ESC \, or
// ESC P 0 $ r ESC \ when the setting is unknown or has no value now.
struct DecrqssReply {
    static constexpr std::size_t kCapacity = 256;
    // One byte past the capacity keeps the NUL every reply is followed by.
    using Buffer = std::array<char, kCapacity + 1>;

    // The reply, a prefix of the buffer; NoSpaceLeft when it does not fit.
    static std::expected<std::string_view, Error> encode(DecrqssSetting setting, TerminalState& terminal,
                                                         Buffer& buffer);
};

}  // namespace vessa
