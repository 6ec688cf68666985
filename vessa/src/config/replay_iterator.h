#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "config/config.h"

namespace vessa {

// Walks another record's steps for Config::replay: yields the inputs (a conditional one only when
// its conditions hold for the target's state) and carries out expand and diagnostic steps on the
// target on the spot. The source record must outlive the walk.
struct ReplayIterator {
    Config& target;
    std::span<const ReplayStep> steps;
    std::size_t index = 0;
    const GlobalState* state = &processGlobalState();

    // The next input, or none once every step is used. Never fails: problems are logged.
    std::optional<std::string_view> next();
    // Replayed inputs have no place of their own.
    DiagnosticLocation location() const { return std::monostate{}; }
};

}  // namespace vessa
