/*
 * Resolves per-user directory paths (home, configuration, application data, temporary, and a
 * resources directory that holds a terminfo entry) from the environment. Most functions read a
 * ProcessEnvironment map built from an environ-style list, so a made-up map can stand in for the
 * real environment; tmpDir scans the raw list instead, taking the first entry of a name. Paths are
 * assembled with joinPath, which drops empty parts.
 */
#include "os/user_dirs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "os/library_identifier.h"
#include "os/passwd.h"

extern char** environ;

namespace vessa {

namespace {

// Shared limit: homeDir accepts up to 1024 bytes, while resourcesDirHasTerminfo also needs room
// for a terminating NUL.
constexpr std::size_t kPathBufferSize = 1024;

// Joins the non-empty parts with "/".
std::string joinPath(std::initializer_list<std::string_view> parts) {
    std::string path;
    for (auto part : parts) {
        if (part.empty()) continue;
        // No separator goes before the first part, so {"/h", ".config", ""} gives "/h/.config".
        if (!path.empty()) path += '/';
        path.append(part);
    }
    return path;
}

std::optional<std::string_view> lookup(const ProcessEnvironment& environment, const std::string& name) {
    const auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    // The view points into the map's stored value and is valid only while the map is.
    return std::string_view(found->second);
}

std::optional<std::string_view> nonEmpty(std::optional<std::string_view> value) {
    if (value && value->empty()) return std::nullopt;
    return value;
}

// The value of the first entry named `name`, or nothing.
std::optional<std::string_view> firstEntry(char* const* entries, std::string_view name) {
    if (entries == nullptr) return std::nullopt;
    for (; *entries != nullptr; ++entries) {
        const std::string_view entry(*entries);
        // The '=' check keeps "TMPDIRX=/no" from matching TMPDIR.
        if (entry.size() >= name.size() + 1 && entry.starts_with(name) && entry[name.size()] == '=') {
            return entry.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

}  // namespace

ProcessEnvironment environmentMap(char* const* entries) {
    ProcessEnvironment map;
    if (entries == nullptr) return map;
    for (; *entries != nullptr; ++entries) {
        const std::string_view entry(*entries);
        const auto equals = entry.find('=');
        // Entries without '=' are dropped; "A=1=2" gives A with value "1=2".
        if (equals == std::string_view::npos) continue;
        // The first of two entries with one name wins, as getenv does.
        map.emplace(std::string(entry.substr(0, equals)), std::string(entry.substr(equals + 1)));
    }
    return map;
}

ProcessEnvironment processEnvironmentMap() {
    return environmentMap(environ);
}

std::expected<std::string, Error> homeDir(const ProcessEnvironment& environment) {
    std::string home;
    if (const auto value = lookup(environment, "HOME")) {
        // An empty HOME is returned as is; xdgDir and appSupportDir reject it themselves.
        home = *value;
    } else {
        auto entry = passwdLookup();
        if (!entry) return std::unexpected(entry.error());
        if (!entry->home) return std::unexpected(Error::NoHomeDir);
        home = std::move(*entry->home);
    }
    // 1024 bytes still pass; 1025 give BufferTooSmall.
    if (home.size() > kPathBufferSize) return std::unexpected(Error::BufferTooSmall);
    return home;
}

std::expected<std::string, Error> xdgDir(const ProcessEnvironment& environment, const XdgOptions& options) {
    // The home option bypasses both XDG_CONFIG_HOME and HOME.
    if (options.home) return joinPath({*options.home, ".config", options.subdir});
    if (const auto value = nonEmpty(lookup(environment, "XDG_CONFIG_HOME"))) {
        return joinPath({*value, options.subdir});
    }
    const auto home = homeDir(environment);
    if (!home)
        return std::unexpected(home.error() == Error::OutOfMemory ? Error::OutOfMemory : Error::NoHomeDir);
    if (home->empty()) return std::unexpected(Error::NoHomeDir);
    return joinPath({*home, ".config", options.subdir});
}

std::expected<std::string, Error> xdgLegacyConfigFile(const ProcessEnvironment& environment) {
    return xdgDir(environment, {.subdir = "vessa/config"});
}

std::expected<std::string, Error> xdgConfigFile(const ProcessEnvironment& environment) {
    return xdgDir(environment, {.subdir = "vessa/config.vessa"});
}

std::expected<std::string, Error> xdgLegacyConfigFile() {
    return xdgLegacyConfigFile(processEnvironmentMap());
}

std::expected<std::string, Error> xdgConfigFile() {
    return xdgConfigFile(processEnvironmentMap());
}

std::expected<std::string, Error> appSupportDir(const ProcessEnvironment& environment,
                                                  std::string_view subPath) {
    if (const auto value = nonEmpty(lookup(environment, "XDG_DATA_HOME"))) {
        return joinPath({*value, kLibraryIdentifier, subPath});
    }
    const auto home = homeDir(environment);
    // Here every failure, out of memory included, becomes NoHomeDir.
    if (!home || home->empty()) return std::unexpected(Error::NoHomeDir);
    return joinPath({*home, ".local/share", kLibraryIdentifier, subPath});
}

std::string tmpDir(char* const* entries) {
    // An empty value counts as unset: it would name the working directory.
    auto value = nonEmpty(firstEntry(entries, "TMPDIR"));
    if (!value) value = nonEmpty(firstEntry(entries, "TMP"));
    if (!value) return "/tmp";
    std::string_view path = *value;
    // Trailing slashes go, but the root stays the root.
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    return std::string(path);
}

std::string tmpDir() {
    return tmpDir(environ);
}

std::expected<std::string, Error> resourcesDirHasTerminfo(std::string_view base, std::string_view sub) {
    std::string path;
    path.append(base).append("/").append(sub);
    const std::size_t directoryLength = path.size();
    path.append("/terminfo/78/xterm-vessa");
    // The path must fit the 1024-byte buffer with its terminating NUL.
    if (path.size() >= kPathBufferSize || path.find('\0') != std::string::npos) {
        return std::unexpected(Error::NoSpaceLeft);
    }
    // A relative base is resolved against the current directory.
    if (::faccessat(AT_FDCWD, path.c_str(), F_OK, 0) != 0) return std::unexpected(errorFromErrno(errno));
    // The terminfo suffix is cut off so the result is just <base>/<sub>.
    path.resize(directoryLength);
    return path;
}

}  // namespace vessa
