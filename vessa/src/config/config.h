#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/diagnostics.h"
#include "config/key_table.h"
#include "config/value_kinds.h"
#include "os/errors.h"
#include "os/global_state.h"

namespace vessa {

// The parts of the environment that conditional configuration depends on: the appearance and
// the operating system, an index into conditionOsNames().
struct ConditionalState {
    enum class Theme : std::uint8_t { Light, Dark };
    static constexpr std::uint8_t kLinux = 9;

    Theme theme = Theme::Light;
    std::uint8_t os = kLinux;  // 6 bits

    // "light" or "dark".
    std::string_view themeName() const { return theme == Theme::Dark ? "dark" : "light"; }
    // The name at the index, or "" for an index past the list.
    std::string_view osName() const;
    friend bool operator==(const ConditionalState&, const ConditionalState&) = default;
};

// The 42 operating-system names a condition may compare with, in index order.
std::span<const std::string_view> conditionOsNames();

// One test of a conditional input: the state's appearance or OS name compared with `value`.
struct ReplayCondition {
    enum class Key : std::uint8_t { theme, os };
    enum class Operator : std::uint8_t { eq, ne };
    std::string value;
    Key key = Key::theme;
    Operator op = Operator::eq;

    bool holds(const ConditionalState& state) const;
    friend bool operator==(const ReplayCondition&, const ReplayCondition&) = default;
};

// One input applied to a configuration, recorded so that the configuration can be rebuilt.
struct ReplayStep {
    enum class Kind : std::uint8_t { Arg, Expand, ConditionalArg, Diagnostic, DashE };

    ReplayStep() = default;
    ReplayStep(Kind kind, std::string arg = {}, std::vector<ReplayCondition> conditions = {},
               ConfigDiagnostic diagnostic = {})
        : kind(kind), arg(std::move(arg)), conditions(std::move(conditions)), diagnostic(std::move(diagnostic)) {}

    Kind kind = Kind::Arg;
    std::string arg;                         // Arg and ConditionalArg: the input; Expand: the base directory
    std::vector<ReplayCondition> conditions;  // ConditionalArg
    ConfigDiagnostic diagnostic;              // Diagnostic
    friend bool operator==(const ReplayStep&, const ReplayStep&) = default;
};

struct ReplayIterator;
struct ConditionalStateChange;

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

    // Defined in config.cpp: the record has hundreds of members, and generating these in every
    // file that copies or destroys one is a large share of the build.
    Config();
    Config(const Config&);
    Config(Config&&) noexcept;
    Config& operator=(const Config&);
    Config& operator=(Config&&) noexcept;
    ~Config();

    // A record holding every default, including the built-in link rule; all or nothing.
    static std::expected<Config, Error> initDefault();
    // Sets one key from an absent, empty or non-empty value. A failed value leaves the key as it
    // was. Errors: InvalidField for an unknown key, ValueRequired, InvalidValue, NotImplemented,
    // OutOfMemory, or the error of the key's value parser.
    Error setField(std::string_view key, std::optional<std::string_view> value);

    // Applies every input of the iterator (config_load.h). Bad inputs become diagnostics; only
    // OutOfMemory stops the load.
    template <typename Iterator>
    Error loadIter(Iterator& inputs);

    // Rebuilds from another record's steps (the iterator's target must be this record).
    // Diagnostics it adds have no location.
    Error replay(ReplayIterator& inputs);

    // Records an expand step, then makes the relative path values absolute against `base`, in key
    // order: background-image, config-file, custom-shader, bell-audio-path, gtk-custom-css. The first
    // error (a base that cannot be opened, OutOfMemory) stops it.
    Error expandPaths(std::string_view base, const GlobalState& state = processGlobalState());

    // Opens, checks and reads one file; a relative path is taken from the current directory.
    // Errors: FileNotFound, FileIsEmpty, FileOpenFailed, read and expansion errors. Not a file:
    // logged, nothing loaded, success.
    Error loadFile(std::string_view path, const GlobalState& state = processGlobalState());
    // Reads an open file (not closed here); `path` names it in logs and diagnostics and gives the
    // directory that its relative paths are expanded against.
    Error loadReader(int fd, std::string_view path, const GlobalState& state = processGlobalState());
    // The user's files: XDG vessa/config and vessa/config.vessa, then the application-data
    // config and config.vessa; writes a commented template when none exists. Problems are logged.
    Error loadDefaultFiles(const GlobalState& state = processGlobalState());
    // Follows the config-file entries, breadth-first; problems become diagnostics (also recorded
    // as steps). The command after "-e" stays the last thing recorded.
    Error loadRecursiveFiles(const GlobalState& state = processGlobalState());

    // Turns the record as the user wrote it into the one the library runs with: the theme of the
    // current appearance under the user's settings, values from the environment, clamps. Errors:
    // OutOfMemory, an environment or user-database failure, a failed theme load (the record then
    // stays as it was before the theme). Theme problems only become diagnostics.
    Error finalize(const GlobalState& state = processGlobalState());

    // A finalised rebuild of this record under `state` when its values depend on a part of the
    // state that differs; nothing otherwise. This record is never changed.
    ConditionalStateChange changeConditionalState(ConditionalState state,
                                                  const GlobalState& global = processGlobalState()) const;

    // A copy that shares no memory with the source: every text, list, C form and replay step is
    // its own. OutOfMemory leaves nothing of the copy behind.
    static std::expected<Config, Error> clone(const Config& source);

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

// What changeConditionalState gives: a rebuilt record, an error, or neither (no change needed).
struct ConditionalStateChange {
    std::optional<Config> config;
    Error error = Error::None;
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
