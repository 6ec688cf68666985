/*
 * Resolves the program's configuration directory from the environment. `config_dir()` reads
 * `XDG_CONFIG_HOME` and the home directory, treating an empty value as unset, and passes both to
 * the overloads that take explicit values, which is how they are tested. `home_dir` prefers
 * `$HOME` and falls back to the user database entry for the real user id.
 */
#include "settings/config_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace wendlow::settings {
namespace {

// Treats a variable that is set but empty as unset, so callers only need to test the optional.
std::optional<std::string> non_empty_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

}  // namespace

std::optional<std::string> home_dir() {
    if (auto home = non_empty_variable("HOME")) return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // `sysconf` returns -1 when the system states no limit; a 16384-byte buffer is used in that
    // case.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    // `getpwuid_r` can return 0 with a null result when no entry exists, so both are checked; an
    // empty `pw_dir` counts as no home.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && *result->pw_dir != '\0') {
        return std::string(result->pw_dir);
    }
    return std::nullopt;
}

std::filesystem::path config_home(const std::optional<std::string>& xdg_config_home,
                                  const std::optional<std::string>& home, const std::filesystem::path& fallback) {
    // An empty XDG_CONFIG_HOME would make every path relative to the working directory.
    if (xdg_config_home && !xdg_config_home->empty()) return *xdg_config_home;
    if (home) return std::filesystem::path(*home) / ".config";
    return fallback / ".config";
}

std::filesystem::path config_dir(const std::optional<std::string>& xdg_config_home,
                                 const std::optional<std::string>& home) {
    // With neither value given, the result is relative to the working directory:
    // `./.config/wendlow`.
    return config_home(xdg_config_home, home, ".") / "wendlow";
}

std::filesystem::path config_dir() { return config_dir(non_empty_variable("XDG_CONFIG_HOME"), home_dir()); }

}  // namespace wendlow::settings
