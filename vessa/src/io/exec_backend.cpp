#include "io/exec_backend.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "io/command_line.h"
#include "os/log.h"

namespace vessa {

namespace {

constexpr LogScope kLog{"io_exec"};
constexpr std::size_t kPathBufferSize = 1024;
constexpr std::string_view kDefaultDataDirs = "/usr/local/share:/usr/share";

std::expected<std::string, Error> canonicalExecutablePath() {
    char resolved[PATH_MAX];
    if (::realpath("/proc/self/exe", resolved) == nullptr) return std::unexpected(errorFromErrno(errno));
    std::string path(resolved);
    if (path.size() > kPathBufferSize) return std::unexpected(Error::NameTooLong);
    return path;
}

std::optional<Shell> forcedShell(ShellIntegrationMode mode) {
    switch (mode) {
        case ShellIntegrationMode::bash: return Shell::bash;
        case ShellIntegrationMode::elvish: return Shell::elvish;
        case ShellIntegrationMode::fish: return Shell::fish;
        case ShellIntegrationMode::nushell: return Shell::nushell;
        case ShellIntegrationMode::zsh: return Shell::zsh;
        case ShellIntegrationMode::none:
        case ShellIntegrationMode::detect: return std::nullopt;
    }
    return std::nullopt;
}

// Step 2: the terminal's identity, with our terminfo entry when the resources are there.
std::expected<void, Error> putTerminalIdentity(const ExecBackendOptions& options, EnvMap& environment) {
    if (!options.resourcesDir) {
        kLog.warning("vessa terminfo not found, using xterm-256color");
        kLog.warning("the terminfo SHOULD exist on macos, please ensure");
        kLog.warning("you're using a valid app bundle.");
        environment.put("TERM", "xterm-256color");
        environment.put("COLORTERM", "truecolor");
        return {};
    }
    const std::string& resources = *options.resourcesDir;
    kLog.info("found Vessa resources dir: {}", resources);
    environment.put("VESSA_RESOURCES_DIR", resources);
    environment.put("TERM", options.term);
    environment.put("COLORTERM", "truecolor");
    const std::string terminfo = std::string(parentDirectory(resources).value_or("")) + "/terminfo";
    if (terminfo.size() > kPathBufferSize) return std::unexpected(Error::NoSpaceLeft);
    environment.put("TERMINFO", terminfo);
    return {};
}

// Steps 3 and 4: our bin directory is named and reachable through PATH.
std::expected<void, Error> putJoined(EnvMap& environment, std::string_view name, std::string_view first,
                                     std::string_view second) {
    auto joined = joinPathList(first, second);
    if (!joined) return std::unexpected(joined.error());
    environment.put(name, *joined);
    return {};
}

std::expected<void, Error> putBinDirectory(const ExecSystem& system, EnvMap& environment) {
    auto executable = system.executablePath();
    if (!executable) {
        kLog.warning("failed to get vessa exe path err={}", executable.error());
        return {};
    }
    const auto binDir = parentDirectory(*executable);
    if (!binDir) return {};
    environment.put("VESSA_BIN_DIR", *binDir);
    const auto path = environment.get("PATH");
    if (!path || path->empty()) {
        environment.put("PATH", *binDir);
        return {};
    }
    // Pieces compare byte for byte: "/opt/bin/" is not "/opt/bin".
    std::string_view rest = *path;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const auto piece = rest.substr(0, colon);
        if (!piece.empty() && piece == *binDir) return {};
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return putJoined(environment, "PATH", *path, *binDir);
}

// Step 5: our data and manual directories are searched after the system's.
std::expected<void, Error> putDataDirectories(const std::string& resources, EnvMap& environment) {
    const std::string dataDir = resources + "/..";
    if (dataDir.size() > kPathBufferSize) {
        kLog.warning("error building {}; err={}", "XDG_DATA_DIRS", Error::NoSpaceLeft);
    } else {
        const auto previous = environment.get("XDG_DATA_DIRS");
        if (previous && previous->empty()) {
            environment.put("XDG_DATA_DIRS", dataDir);
        } else {
            auto joined = putJoined(environment, "XDG_DATA_DIRS", previous.value_or(kDefaultDataDirs), dataDir);
            if (!joined) return joined;
        }
    }
    const std::string manDir = resources + "/../man";
    if (manDir.size() > kPathBufferSize) {
        kLog.warning("error building {}; man pages may not be available; err={}", "MANPATH", Error::NoSpaceLeft);
    } else {
        // An empty first piece keeps the system's manual path in front.
        return putJoined(environment, "MANPATH", environment.get("MANPATH").value_or(""), manDir);
    }
    return {};
}

// Step 8: the features the integration scripts enable, in a fixed order.
std::string featureList(const ShellIntegrationFeatureSet& features, std::optional<bool> cursorBlink) {
    std::string list;
    const auto add = [&](std::string_view feature) {
        if (!list.empty()) list += ',';
        list += feature;
    };
    if (features.cursor) add(cursorBlink.value_or(true) ? "cursor:blink" : "cursor:steady");
    if (features.path) add("path");
    if (features.sshEnv) add("ssh-env");
    if (features.sshTerminfo) add("ssh-terminfo");
    if (features.sudo) add("sudo");
    if (features.title) add("title");
    return list;
}

// Step 9: the result replaces the command when a shell took its integration.
std::expected<CommandSpec, Error> setupShellIntegration(const ExecBackendOptions& options, const ExecSystem& system,
                                                        CommandSpec command, EnvMap& environment) {
    if (options.shellIntegration == ShellIntegrationMode::none) {
        kLog.info("shell integration disabled by configuration");
        return command;
    }
    if (!options.resourcesDir) {
        kLog.warning("no resources dir set, shell integration disabled");
        return command;
    }
    auto result = ShellIntegration::setup(*options.resourcesDir, command, environment,
                                          forcedShell(options.shellIntegration), system.homeDir);
    if (!result) return std::unexpected(result.error());
    if (!*result) {
        kLog.warning("shell could not be detected, no automatic shell integration will be injected");
        return command;
    }
    kLog.info("shell integration automatically injected shell=.{}", shellName((*result)->shell));
    return std::move((*result)->command);
}

}  // namespace

std::optional<std::string_view> parentDirectory(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (path.empty() || slash == std::string_view::npos) return std::nullopt;
    auto parent = path.substr(0, slash);
    while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
    if (parent.empty()) return std::string_view("/");
    return parent;
}

ExecSystem ExecSystem::process() {
    return ExecSystem{
        .executablePath = canonicalExecutablePath,
        .userEntry = [] { return passwd_lookup(); },
        .bashExecutable = [] { return ::access("/bin/bash", X_OK) == 0; },
        .homeDir = processHomeDirLookup(),
    };
}

ChildCommand loginCommand(const CommandSpec& command, const std::expected<UserEntry, Error>& user,
                          bool bashExecutable) {
    try {
        const bool shell = command.kind == CommandSpec::Kind::Shell;
        const bool direct = !shell && !command.arguments.empty();
        bool wrap = true;
        if (!user) {
            kLog.warning("failed to read passwd, not using a login shell err={}", user.error());
            wrap = false;
        } else if (!user->name) {
            kLog.warning("failed to get username, not using a login shell");
            wrap = false;
        }
        if (!shell && !direct) return ChildCommand{"/bin/sh", {"/bin/sh"}};

        if (!wrap) {
            if (shell) return ChildCommand{"/bin/sh", {"/bin/sh", "-c", command.line}};
            return ChildCommand{command.arguments.front(), command.arguments};
        }
        if (bashExecutable) {
            std::string text = "exec -l ";
            if (shell) {
                text += command.line;
            } else {
                // Every word is quoted, empty ones too, so bash hands the program exactly these arguments.
                for (std::size_t index = 0; index < command.arguments.size(); ++index) {
                    if (index > 0) text += ' ';
                    text += quoteShellWord(command.arguments[index]);
                }
            }
            return ChildCommand{"/bin/bash", {"/bin/bash", "--noprofile", "--norc", "-c", std::move(text)}};
        }
        if (shell) return ChildCommand{"/bin/sh", {"-/bin/sh", "-c", command.line}};
        ChildCommand child{command.arguments.front(), command.arguments};
        child.arguments.front().insert(0, "-");
        return child;
    } catch (const std::bad_alloc&) {
        kLog.warning("failed to allocate space for command args, falling back to basic shell");
        return ChildCommand{"/bin/sh", {"/bin/sh"}};
    }
}

std::expected<ExecBackend, Error> ExecBackend::init(ExecBackendOptions& options, const ExecSystem& system) {
    try {
        EnvMap& environment = options.environment;
        if (auto identity = putTerminalIdentity(options, environment); !identity) {
            return std::unexpected(identity.error());
        }
        if (auto bin = putBinDirectory(system, environment); !bin) return std::unexpected(bin.error());
        if (options.resourcesDir) {
            if (auto data = putDataDirectories(*options.resourcesDir, environment); !data) {
                return std::unexpected(data.error());
            }
        }

        environment.put("TERM_PROGRAM", "vessa");
        environment.put("TERM_PROGRAM_VERSION", "1.3.2-dev");
        environment.remove("VTE_VERSION");

        CommandSpec command = options.command.value_or(CommandSpec{CommandSpec::Kind::Shell, {}, "sh"});

        if (const auto features = featureList(options.shellIntegrationFeatures, options.cursorBlink);
            !features.empty()) {
            environment.put("VESSA_SHELL_FEATURES", features);
        }

        auto integrated = setupShellIntegration(options, system, std::move(command), environment);
        if (!integrated) return std::unexpected(integrated.error());

        for (const auto& [name, value] : options.configuredEnvironment.entries) environment.put(name, value);

        ExecBackend backend;
        backend.quietLogin = environment.get("VESSA_QUIET_LOGIN").has_value();
        environment.remove("VESSA_QUIET_LOGIN");

        backend.command = loginCommand(*integrated, system.userEntry(), system.bashExecutable());

        if (options.workingDirectory) {
            backend.workingDirectory = *options.workingDirectory;
            environment.put("PWD", *options.workingDirectory);
        }
        backend.environment = std::move(environment);
        options.environment = EnvMap{};
        return backend;
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

}  // namespace vessa
