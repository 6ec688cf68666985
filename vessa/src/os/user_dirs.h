#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "os/errors.h"

namespace vessa {

// The process environment as a map from name to value (each entry split at its first "=").
using ProcessEnvironment = std::unordered_map<std::string, std::string>;

// Builds the map from a NUL-terminated list of "NAME=value" entries (such as `environ`).
ProcessEnvironment environmentMap(char* const* entries);
// The map of this process.
ProcessEnvironment processEnvironmentMap();

// The home directory: HOME when it exists (even when empty), else the user database's entry. Longer than
// 1024 bytes gives BufferTooSmall; no answer at all gives NoHomeDir.
std::expected<std::string, Error> homeDir(const ProcessEnvironment& environment);

struct XdgOptions {
    std::string_view subdir = {};                         // appended when not empty
    std::optional<std::string_view> home = std::nullopt;  // replaces the home directory and the variable
};

// The configuration directory (XDG_CONFIG_HOME when set and not empty, else <home>/.config) with the sub
// directory of the options appended. No home directory, or an empty one, gives NoHomeDir.
std::expected<std::string, Error> xdgDir(const ProcessEnvironment& environment, const XdgOptions& options);

// The two default configuration files: "vessa/config" and "vessa/config.vessa" in that directory.
std::expected<std::string, Error> xdgLegacyConfigFile(const ProcessEnvironment& environment);
std::expected<std::string, Error> xdgConfigFile(const ProcessEnvironment& environment);
std::expected<std::string, Error> xdgLegacyConfigFile();
std::expected<std::string, Error> xdgConfigFile();

// The library's application-data directory: XDG_DATA_HOME when set and not empty, else
// <home>/.local/share, then the library identifier and `subPath` (when not empty).
std::expected<std::string, Error> appSupportDir(const ProcessEnvironment& environment,
                                                  std::string_view subPath);

// The temporary directory: the first TMPDIR entry of the list, else the first TMP entry, else "/tmp"; empty
// values count as unset, and trailing "/" characters of a value are removed (except from "/" itself).
std::string tmpDir(char* const* entries);
std::string tmpDir();

// Whether <base>/<sub>/terminfo/78/xterm-vessa exists; if so the result is <base>/<sub>. A path longer than
// 1024 bytes gives NoSpaceLeft; a missing entry gives the error of the access check (FileNotFound, ...).
std::expected<std::string, Error> resourcesDirHasTerminfo(std::string_view base, std::string_view sub);

}  // namespace vessa
