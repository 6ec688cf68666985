#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/diagnostics.h"
#include "config/key_table.h"
#include "config/value_kinds.h"
#include "os/errors.h"

namespace vessa {

// The parts of the environment that conditional configuration depends on.
struct ConditionalState {
    enum class Theme : std::uint8_t { Light, Dark };
    Theme theme = Theme::Light;
    std::string_view os = "linux";
    friend bool operator==(const ConditionalState&, const ConditionalState&) = default;
};

// One input applied to a configuration, recorded so that the configuration can be rebuilt.
struct ReplayStep {
    enum class Kind : std::uint8_t { Arg, DashE };
    Kind kind = Kind::Arg;
    std::string arg;  // Arg
    friend bool operator==(const ReplayStep&, const ReplayStep&) = default;
};

// The terminal library's configuration record: one field per key (key_table.h), each holding
// its default until an input changes it. A record owns every value it holds and is used by one
// thread at a time; each holder keeps its own copy.
struct Config {
#define VESSA_CONFIG_FIELD(field, key, Type, ...) Type field = __VA_ARGS__;
    VESSA_CONFIG_KEYS(VESSA_CONFIG_FIELD)
#undef VESSA_CONFIG_FIELD

    DiagnosticList _diagnostics;
    ConditionalState _conditional_state;
    std::uint8_t _conditional_set = 0;  // bit 0: the values depend on the theme appearance
    std::vector<ReplayStep> _replay_steps;

    // A record holding every default, including the built-in link rule; all or nothing.
    static std::expected<Config, Error> initDefault();
    // Releases everything the record owns; the record must not be used afterwards.
    void deinit();

    // Sets one key from an absent, empty or non-empty value. A failed value leaves the key as it
    // was. Errors: InvalidField for an unknown key, ValueRequired, InvalidValue, NotImplemented,
    // OutOfMemory, or the error of the key's value parser.
    Error setField(std::string_view key, std::optional<std::string_view> value);

    // Applies every input of the iterator (config_load.h). Bad inputs become diagnostics; only
    // OutOfMemory stops the load.
    template <typename Iterator>
    Error loadIter(Iterator& inputs);

    // After setField refused an input with `error`: lets a handler for old keys and values take it.
    // True when one applied it (an info line is logged and no diagnostic is due).
    bool runCompatibilityHandler(std::string_view key, std::optional<std::string_view> value, Error error);

    // Appends ", valid values are: " and the key's names separated by ", " when the key's kind is
    // a plain enumeration; nothing for any other key or for a text that names no key.
    static void writeValidValues(std::string_view key, std::string& out);

    Error addDiagnostic(ConfigDiagnostic diagnostic) {
        return _diagnostics.add(std::move(diagnostic));
    }
};

// One entry of the key table, in record order.
struct ConfigKey {
    std::string_view name;
    Error (*set)(Config& config, std::optional<std::string_view> value);
    std::span<const std::string_view> validValues;  // empty unless the kind is a plain enumeration
};

std::span<const ConfigKey> configKeys();
const ConfigKey* findConfigKey(std::string_view name);

}  // namespace vessa
