#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "config/command_spec.h"

namespace vessa::testing {

// How long a test waits for something that should take milliseconds before it calls it hung.
inline constexpr auto kHangGuard = std::chrono::seconds(30);

inline CommandSpec shell(std::string line) { return CommandSpec{CommandSpec::Kind::Shell, {}, std::move(line)}; }

inline CommandSpec direct(std::vector<std::string> arguments) {
    return CommandSpec{CommandSpec::Kind::Direct, std::move(arguments), {}};
}

}  // namespace vessa::testing
