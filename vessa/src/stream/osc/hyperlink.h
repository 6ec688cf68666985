#pragma once

#include <optional>
#include <span>

#include "stream/osc/osc_command.h"

namespace vessa::osc {

// OSC 8: "options;uri", the options ':'-separated key=value pairs of which only `id` is known.
// `text` is followed by a NUL; the separators are overwritten with NULs so that every piece is a
// C string. A URI starts a link, an empty URI without id ends it; anything else is nothing.
std::optional<OscCommand> parseHyperlink(std::span<char> text);

}  // namespace vessa::osc
