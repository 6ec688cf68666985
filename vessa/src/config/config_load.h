#pragma once

#include <concepts>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "config/diagnostics.h"

namespace vessa {

// A source of inputs written like command-line options ("--key=value", "--key", "-e").
template <typename I>
concept ConfigInputIterator = requires(I inputs) {
    { inputs.next() } -> std::same_as<std::optional<std::string_view>>;
    { inputs.location() } -> std::convertible_to<DiagnosticLocation>;
};

namespace config_load {

// Records and applies one input other than "-e"; a problem becomes a diagnostic. Returns only
// OutOfMemory or None.
Error applyInput(Config& config, std::string_view input, const DiagnosticLocation& location);

// Adds a diagnostic and records it as a step, so that every rebuild of the record shows it again.
Error addRecordedDiagnostic(Config& config, ConfigDiagnostic diagnostic);

// The words after "-e" become the command the terminal runs.
Error applyCommand(Config& config, std::vector<std::string> words, const DiagnosticLocation& location);

}  // namespace config_load

template <typename Iterator>
Error Config::loadIter(Iterator& inputs) {
    static_assert(ConfigInputIterator<Iterator>);
    try {
        while (std::optional<std::string_view> input = inputs.next()) {
            if (*input != "-e") {
                if (Error error = config_load::applyInput(*this, *input, inputs.location());
                    error != Error::None) {
                    return error;
                }
                continue;
            }
            // Everything after "-e" is the command, not options.
            _replay_steps.push_back({ReplayStep::Kind::DashE, {}});
            std::vector<std::string> words;
            while (std::optional<std::string_view> word = inputs.next()) {
                _replay_steps.push_back({ReplayStep::Kind::Arg, std::string{*word}});
                words.emplace_back(*word);
            }
            if (Error error = config_load::applyCommand(*this, std::move(words), inputs.location());
                error != Error::None) {
                return error;
            }
            break;
        }
        if constexpr (requires { inputs.stopDiagnostic(); }) {
            // A source cut short says so, so that the user learns later settings were not read.
            if (auto stopped = inputs.stopDiagnostic())
                return config_load::addRecordedDiagnostic(*this, std::move(*stopped));
        }
        return Error::None;
    } catch (const std::bad_alloc&) {
        return Error::OutOfMemory;
    }
}

}  // namespace vessa
