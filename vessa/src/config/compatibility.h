#pragma once

#include <optional>
#include <string_view>

#include "os/errors.h"

namespace vessa {

struct Config;

// Gives a handler for old keys and values the chance to take an input that setField refused
// with `error`. True when a handler applied it (an info line is logged and no diagnostic is
// due); false when the input gets the ordinary diagnostic.
bool runCompatibilityHandler(Config& config, std::string_view key, std::optional<std::string_view> value,
                             Error error);

}  // namespace vessa
