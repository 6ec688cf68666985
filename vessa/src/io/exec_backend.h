#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/command_spec.h"
#include "config/environment_map.h"
#include "io/env_map.h"
#include "io/shell_integration.h"
#include "os/errors.h"
#include "os/passwd.h"

namespace vessa {

// Which shell integration a surface asks for: none, detected from the command, or a named shell.
enum class ShellIntegrationMode : std::uint8_t { none, detect, bash, elvish, fish, nushell, zsh };

// The shell-integration features a surface enables.
struct ShellIntegrationFeatureSet {
    bool cursor = true;
    bool sudo = false;
    bool title = true;
    bool sshEnv = false;
    bool sshTerminfo = false;
    bool path = true;
};

// What a surface's configuration says about its child.
struct ExecBackendOptions {
    std::optional<CommandSpec> command;  // none: the shell command "sh"
    EnvMap environment;                   // the library process's environment as surface creation prepared it
    EnvironmentMap configuredEnvironment; // the `env` key: wins over everything prepared here
    std::optional<std::string> workingDirectory;
    std::optional<std::string> resourcesDir;
    std::string term = "xterm-vessa";
    ShellIntegrationMode shellIntegration = ShellIntegrationMode::detect;
    ShellIntegrationFeatureSet shellIntegrationFeatures;
    std::optional<bool> cursorBlink;
};

// The program to run and its argument vector; `arguments[0]` differs from `executable` when a login shell
// is asked for by a "-" in front of it.
struct ChildCommand {
    std::string executable;
    std::vector<std::string> arguments;
    friend bool operator==(const ChildCommand&, const ChildCommand&) = default;
};

// What ExecBackend::init asks of the system; tests replace it.
struct ExecSystem {
    // The running executable, canonical and absolute.
    std::function<std::expected<std::string, Error>()> executablePath;
    std::function<std::expected<UserEntry, Error>()> userEntry;
    // Whether /bin/bash can be executed.
    std::function<bool()> bashExecutable;
    HomeDirLookup homeDir;

    static ExecSystem process();
};

// The child's command line under the login wrapper. `/usr/bin/login -f` needs root, so a login shell is
// asked for the way bash's `exec -l` does it: with a user name and bash, `/bin/bash --noprofile --norc -c
// "exec -l <text>"` (a `shell` command's text as it is, a `direct` command's words quoted for the shell);
// with a user name and no bash, the program itself with "-" in front of its argv[0]; without a user name
// (or when the user database failed), `/bin/sh -c <text>` or the `direct` words as they are.
ChildCommand loginCommand(const CommandSpec& command, const std::expected<UserEntry, Error>& user,
                          bool bashExecutable);

// Everything the pseudo-terminal needs to start a surface's child; never changes once made.
struct ExecBackend {
    std::optional<std::string> workingDirectory;
    EnvMap environment;
    ChildCommand command;
    // VESSA_QUIET_LOGIN was present: the embedding side asked for a quiet login.
    bool quietLogin = false;

    // Prepares the child's command line, environment and directory from `options`. On success the
    // environment moves into the result; on failure `options.environment` keeps the changes made so far.
    // Errors: OutOfMemory, NoSpaceLeft (TERMINFO over 1024 bytes), and those of ShellIntegration::setup.
    static std::expected<ExecBackend, Error> init(ExecBackendOptions& options, const ExecSystem& system);
};

// The directory part of `path`: without its last component (trailing "/" ignored), "/" for a top-level
// entry, nothing for a text without "/" or for "/" itself.
std::optional<std::string_view> parentDirectory(std::string_view path);

}  // namespace vessa
