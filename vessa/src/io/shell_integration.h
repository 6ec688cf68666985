#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/command_spec.h"
#include "io/env_map.h"
#include "os/errors.h"

namespace vessa {

// The shells that integration knows.
enum class Shell : std::uint8_t { bash, elvish, fish, nushell, zsh };

// "bash", "elvish", "fish", "nushell" or "zsh".
std::string_view shellName(Shell shell);

// What to run instead of the given command so that the shell loads its integration.
struct ShellIntegrationResult {
    CommandSpec command;
    Shell shell;
    friend bool operator==(const ShellIntegrationResult&, const ShellIntegrationResult&) = default;
};

// The library process's home directory: an error of NoHomeDir means none is known; any other error
// (BufferTooSmall for a home path over 1024 bytes) fails the setup.
using HomeDirLookup = std::function<std::expected<std::string, Error>()>;
// HOME of the process environment, else the user database.
HomeDirLookup processHomeDirLookup();

// Makes the child's shell find the integration scripts below `<resources>/shell-integration` without any
// change to the user's own start-up files: per shell, a rewritten command and environment variables.
class ShellIntegration {
  public:
    // Detects the shell of `command` (or takes `forcedShell`) and prepares it. Nothing when the shell is
    // unknown, declines integration or its files cannot be opened (one warning then). `environment` is
    // changed in place, also on failure. Errors: OutOfMemory, NoSpaceLeft for a path over 1024 bytes,
    // WriteFailed when the new command text cannot grow, the home lookup's error.
    static std::expected<std::optional<ShellIntegrationResult>, Error> setup(
        std::string_view resourcesDir, const CommandSpec& command, EnvMap& environment,
        std::optional<Shell> forcedShell, const HomeDirLookup& homeDir);

    // Puts `<resources>/shell-integration` in front of XDG_DATA_DIRS (for fish, elvish and nushell) and
    // names it in VESSA_SHELL_INTEGRATION_XDG_DIR. False, with a warning, when it cannot be opened.
    static std::expected<bool, Error> setupXdgDataDirs(std::string_view resourcesDir, EnvMap& environment);
};

}  // namespace vessa
