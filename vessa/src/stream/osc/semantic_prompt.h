#pragma once

#include <optional>
#include <string_view>

#include "stream/osc/osc_command.h"

namespace vessa::osc {

// OSC 133: an action letter, alone or followed by ';' and the options (left unread here).
std::optional<OscCommand> parseSemanticPrompt(std::string_view payload);

}  // namespace vessa::osc
