#pragma once

#include <optional>
#include <span>

#include "stream/osc/osc_command.h"

namespace vessa::osc {

// OSC 1337 "Key=value": of the keys known, `CurrentDir` reports the working directory and `Copy`
// with ":data" sets the clipboard; the others, and unknown keys, are nothing. `text` is followed
// by a NUL; the first '=' is overwritten with one.
std::optional<OscCommand> parseIterm2(std::span<char> text);

}  // namespace vessa::osc
