/*
 * Applies loader inputs to a Config. applyInput records each input as a replay step before
 * applying it, splits "--key=value", passes the pair to Config::setField, lets the compatibility
 * handler take a failed pair, and otherwise turns the error into a diagnostic through messageFor.
 * applyCommand installs the words after "-e" as the initial command. addRecordedDiagnostic adds a
 * diagnostic that the replay steps also keep.
 */
#include "config/config_load.h"

#include <new>

#include <fmt/format.h>

#include "config/value_messages.h"

namespace vessa::config_load {

namespace {

std::string messageFor(Error error, std::string_view key, std::optional<std::string_view> value) {
    switch (error) {
        case Error::ValueRequired:
            // Building the longer text can run out of memory, and a fixed text without the key
            // then stands in.
            try {
                return valueRequiredMessage(key);
            } catch (const std::bad_alloc&) {
                return "value required";
            }
        case Error::InvalidField:
            return "unknown field";
        case Error::InvalidValue:
            try {
                return invalidValueMessage(key, value);
            } catch (const std::bad_alloc&) {
                return "invalid value";
            }
        // An error's name says nothing to someone editing the file: the two that a plain mistake in a
        // value gives are named for the mistake. (Only a palette index overflows.)
        case Error::InvalidAction:
            return "unknown action";
        default:
            // Overflow gets its own text only for the palette key; every other case falls to the
            // error formatted by fmt.
            if (error == Error::Overflow && key == "palette") return "palette index out of range";
            return fmt::format("unknown error {}", error);
    }
}

}  // namespace

Error applyInput(Config& config, std::string_view input, const DiagnosticLocation& location) {
    // Recorded before it is applied, so that a replay meets a failing input too.
    config._replay_steps.push_back({ReplayStep::Kind::Arg, std::string{input}});
    // Without the dashes the whole input becomes the diagnostic's key: "font-size=3" gives
    // "font-size=3: invalid field".
    if (input.size() < 2 || !input.starts_with("--")) {
        return config.addDiagnostic({location, std::string{input}, "invalid field"});
    }
    std::string_view option = input.substr(2);
    std::string_view key = option;
    std::optional<std::string_view> value;
    // Only the first '=' splits, so "title=a=b" gives the value "a=b". No '=' leaves the value
    // absent, which is not the same as empty.
    if (auto equals = option.find('='); equals != std::string_view::npos) {
        key = option.substr(0, equals);
        value = option.substr(equals + 1);
    }
    Error error = config.setField(key, value);
    if (error == Error::None) return Error::None;
    if (error == Error::OutOfMemory) return error;
    // When the handler returns true, the input counts as applied and no diagnostic is added.
    if (config.runCompatibilityHandler(key, value, error)) return Error::None;
    return config.addDiagnostic({location, std::string{key}, messageFor(error, key, value)});
}

Error addRecordedDiagnostic(Config& config, ConfigDiagnostic diagnostic) {
    try {
        ReplayStep step{ReplayStep::Kind::Diagnostic, {}, {}, diagnostic};
        // With room reserved, the push_back below does not reallocate, so a diagnostic that
        // addDiagnostic accepted is also recorded.
        config._replay_steps.reserve(config._replay_steps.size() + 1);
        if (Error error = config.addDiagnostic(std::move(diagnostic)); error != Error::None) return error;
        config._replay_steps.push_back(std::move(step));
        return Error::None;
    } catch (const std::bad_alloc&) {
        return Error::OutOfMemory;
    }
}

Error applyCommand(Config& config, std::vector<std::string> words, const DiagnosticLocation& location) {
    if (words.empty()) return config.addDiagnostic({location, {}, "missing command after -e"});
    config.initial_command = CommandSpec{CommandSpec::Kind::Direct, std::move(words), {}};
    // A given command turns off single-instance mode and quits as soon as the last window closes.
    // Shell integration other than none goes back to detect.
    config.gtk_single_instance = config::GtkSingleInstance::false_;
    config.quit_after_last_window_closed = true;
    config.quit_after_last_window_closed_delay = std::nullopt;
    if (config.shell_integration != config::ShellIntegration::none)
        config.shell_integration = config::ShellIntegration::detect;
    return Error::None;
}

}  // namespace vessa::config_load
