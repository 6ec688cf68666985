/*
 * Rewrites a child's command and environment so that a known shell loads integration scripts from
 * a resources directory. setup takes forcedShell or the base name of the command's first word,
 * then dispatches: fish and elvish only get XDG_DATA_DIRS extended, nushell gets that plus a
 * rebuilt command line, zsh gets ZDOTDIR pointed at the integration directory, and bash is
 * restarted in POSIX mode with ENV naming the script. Each path first opens the file or directory
 * it will point to; when that fails it logs one warning and yields no result rather than an error.
 * Allocation failures below setup and setupXdgDataDirs become OutOfMemory.
 */
#include "io/shell_integration.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <vector>

#include "io/command_line.h"
#include "os/log.h"
#include "os/user_dirs.h"

namespace vessa {

namespace {

constexpr LogScope kShellIntegrationLog{"shell_integration"};
// Bounds the joined length of base and suffix; only a total above it fails with NoSpaceLeft, so a
// 1006-byte base plus "/shell-integration" (18 bytes, 1024 in all) still passes.
constexpr std::size_t kIntegrationPathBufferSize = 1024;

void log_unable_to_open(std::string_view path, Error error) {
    kShellIntegrationLog.warning("unable to open {}: {}", path, error);
}

std::expected<std::string, Error> formPath(std::string_view base, std::string_view suffix) {
    if (base.size() + suffix.size() > kIntegrationPathBufferSize) return std::unexpected(Error::NoSpaceLeft);
    std::string path;
    path.reserve(base.size() + suffix.size());
    path.append(base);
    path.append(suffix);
    return path;
}

// Opens and closes the entry; the error of the open when it fails.
std::optional<Error> openFails(const std::string& path, int flags) {
    // The open only proves the entry is reachable; with O_DIRECTORY a regular file at the path
    // fails as well, which is how the zsh and XDG paths insist on a directory.
    const int fd = ::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errorFromErrno(errno);
    ::close(fd);
    return std::nullopt;
}

// The text after the last "/", trailing "/" ignored.
std::string_view baseName(std::string_view word) {
    while (word.size() > 1 && word.back() == '/') word.remove_suffix(1);
    // Trailing slashes were stripped above, but a lone "/" is kept, so "/usr/bin/zsh/" gives "zsh"
    // and "/" gives "/".
    const auto slash = word.rfind('/');
    return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

// Only exact base names match: "zsh-5.9" or "bash5" give nothing, and so no integration.
std::optional<Shell> detectShell(std::string_view firstWord) {
    const auto name = baseName(firstWord);
    if (name == "bash") return Shell::bash;
    if (name == "elvish") return Shell::elvish;
    if (name == "fish") return Shell::fish;
    if (name == "nu") return Shell::nushell;
    if (name == "zsh") return Shell::zsh;
    return std::nullopt;
}

// A short-option word ("-x...", not "--...").
bool isShortOptions(std::string_view word) {
    // "-lc" and "-c" count; "-" alone is too short and "--norc" starts with two dashes.
    return word.size() >= 2 && word[0] == '-' && word[1] != '-';
}

using Setup = std::expected<std::optional<ShellIntegrationResult>, Error>;

// The rewritten line runs as shell text with an empty argument list.
ShellIntegrationResult shellCommand(std::string text, Shell shell) {
    return ShellIntegrationResult{CommandSpec{CommandSpec::Kind::Shell, {}, std::move(text)}, shell};
}

Setup setupNushell(std::string_view resourcesDir, const CommandSpec& command, EnvMap& environment) {
    auto added = ShellIntegration::setupXdgDataDirs(resourcesDir, environment);
    if (!added) return std::unexpected(added.error());
    // The directory could not be opened: nothing to load, although XDG_DATA_DIRS may already have
    // been changed.
    if (!*added) return std::nullopt;

    CommandArgIterator words(command);
    CommandLineBuilder line;
    const auto first = words.next();
    if (!first) return std::nullopt;
    // "nu -l" becomes the words nu, --execute, "use vessa *", -l.
    for (std::string_view word : {*first, std::string_view("--execute"), std::string_view("use vessa *")}) {
        if (auto appended = line.appendArg(word); !appended) return std::unexpected(appended.error());
    }
    while (const auto word = words.next()) {
        // These words mean a non-interactive run, so integration is declined and the user's
        // command runs unchanged.
        if (*word == "--lsp" || *word == "--command") return std::nullopt;
        if (isShortOptions(*word) && word->find('c') != std::string_view::npos) return std::nullopt;
        if (auto appended = line.appendArg(*word); !appended) return std::unexpected(appended.error());
        // Words after "-" or "--" are copied unchecked, so arguments meant for a script are never
        // read as nushell options.
        if (*word == "-" || *word == "--") {
            while (const auto rest = words.next()) {
                if (auto appended = line.appendArg(*rest); !appended) return std::unexpected(appended.error());
            }
            break;
        }
    }
    return shellCommand(line.take(), Shell::nushell);
}

Setup setupZsh(std::string_view resourcesDir, const CommandSpec& command, EnvMap& environment) {
    // The user's ZDOTDIR is kept before it is replaced below; it stays set even when the directory
    // check then fails.
    if (const auto zdotdir = environment.get("ZDOTDIR")) environment.put("VESSA_ZSH_ZDOTDIR", *zdotdir);
    auto directory = formPath(resourcesDir, "/shell-integration/zsh");
    if (!directory) return std::unexpected(directory.error());
    if (const auto error = openFails(*directory, O_DIRECTORY)) {
        log_unable_to_open(*directory, *error);
        return std::nullopt;
    }
    environment.put("ZDOTDIR", *directory);
    // The zsh command itself is unchanged; only the environment redirects it.
    return ShellIntegrationResult{command, Shell::zsh};
}

Setup setupBash(std::string_view resourcesDir, const CommandSpec& command, EnvMap& environment,
                const HomeDirLookup& homeDir) {
    CommandArgIterator words(command);
    CommandLineBuilder line;
    const auto first = words.next();
    if (!first) return std::nullopt;
    for (std::string_view word : {*first, std::string_view("--posix")}) {
        if (auto appended = line.appendArg(word); !appended) return std::unexpected(appended.error());
    }

    // Bash in POSIX mode reads only ENV, so the script sources what these options would have kept it from
    // reading; each option is named once however often it was given.
    bool norc = false;
    bool noprofile = false;
    std::optional<std::string> rcFile;
    while (const auto word = words.next()) {
        // A shell already in POSIX mode is left alone.
        if (*word == "--posix") return std::nullopt;
        if (*word == "--norc") {
            norc = true;
        } else if (*word == "--noprofile") {
            noprofile = true;
        } else if (*word == "--rcfile" || *word == "--init-file") {
            // The last --rcfile or --init-file wins; one given without a file clears rcFile and
            // ends the scan, dropping any later words.
            const auto file = words.next();
            rcFile = file ? std::optional<std::string>(std::string(*file)) : std::nullopt;
            if (!file) break;
        } else if (*word == "-" || *word == "--") {
            if (auto appended = line.appendArg(*word); !appended) return std::unexpected(appended.error());
            while (const auto rest = words.next()) {
                if (auto appended = line.appendArg(*rest); !appended) return std::unexpected(appended.error());
            }
            break;
        } else {
            // "-c" anywhere among short options means a command string, not an interactive shell.
            if (isShortOptions(*word) && word->find('c') != std::string_view::npos) return std::nullopt;
            if (auto appended = line.appendArg(*word); !appended) return std::unexpected(appended.error());
        }
    }
    // The chosen options go to the script instead of to bash: "bash --norc --noprofile" gives "1
    // --norc --noprofile" and a line without either flag.
    std::string inject = "1";
    if (norc) inject += " --norc";
    if (noprofile) inject += " --noprofile";

    // The user's ENV is kept before ENV is replaced with the script below.
    if (const auto env = environment.get("ENV")) environment.put("VESSA_BASH_ENV", *env);
    auto script = formPath(resourcesDir, "/shell-integration/bash/vessa.bash");
    if (!script) return std::unexpected(script.error());
    if (const auto error = openFails(*script, 0)) {
        log_unable_to_open(*script, *error);
        // ENV was not changed yet, so only the saved copy is undone.
        environment.remove("VESSA_BASH_ENV");
        return std::nullopt;
    }
    environment.put("ENV", *script);
    environment.put("VESSA_BASH_INJECT", inject);
    if (rcFile) environment.put("VESSA_BASH_RCFILE", *rcFile);

    // In POSIX mode bash would keep its history elsewhere; the script un-exports the variable again so
    // programs started from the shell do not inherit it.
    if (!environment.get("HISTFILE")) {
        auto home = homeDir();
        // No known home only skips the history file; any other lookup error fails the setup. An
        // empty home is skipped too.
        if (!home && home.error() != Error::NoHomeDir) return std::unexpected(home.error());
        if (home && !home->empty()) {
            // With home "/home/u" HISTFILE becomes "/home/u/.bash_history".
            auto histfile = formPath(*home, "/.bash_history");
            if (!histfile) return std::unexpected(histfile.error());
            environment.put("HISTFILE", *histfile);
            environment.put("VESSA_BASH_UNEXPORT_HISTFILE", "1");
        }
    }
    return shellCommand(line.take(), Shell::bash);
}

}  // namespace

std::string_view shellName(Shell shell) {
    switch (shell) {
        case Shell::bash: return "bash";
        case Shell::elvish: return "elvish";
        case Shell::fish: return "fish";
        case Shell::nushell: return "nushell";
        case Shell::zsh: return "zsh";
    }
    // Reached only for a value outside the enumerators.
    return "bash";
}

HomeDirLookup processHomeDirLookup() {
    // The lookup reads the process environment each time it is called, not when it is made.
    return [] { return homeDir(processEnvironmentMap()); };
}

std::expected<std::optional<ShellIntegrationResult>, Error> ShellIntegration::setup(
    std::string_view resourcesDir, const CommandSpec& command, EnvMap& environment,
    std::optional<Shell> forcedShell, const HomeDirLookup& homeDir) {
    try {
        std::optional<Shell> shell = forcedShell;
        if (!shell) {
            CommandArgIterator words(command);
            const auto first = words.next();
            // An empty command has no shell to detect.
            if (!first) return std::nullopt;
            shell = detectShell(*first);
            if (!shell) return std::nullopt;
        }
        switch (*shell) {
            case Shell::elvish:
            case Shell::fish: {
                auto added = setupXdgDataDirs(resourcesDir, environment);
                if (!added) return std::unexpected(added.error());
                if (!*added) return std::nullopt;
                return ShellIntegrationResult{command, *shell};
            }
            case Shell::nushell: return setupNushell(resourcesDir, command, environment);
            case Shell::zsh: return setupZsh(resourcesDir, command, environment);
            case Shell::bash: return setupBash(resourcesDir, command, environment, homeDir);
        }
        // Reached only for a Shell value outside the enumerators.
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

std::expected<bool, Error> ShellIntegration::setupXdgDataDirs(std::string_view resourcesDir, EnvMap& environment) {
    try {
        auto directory = formPath(resourcesDir, "/shell-integration");
        if (!directory) return std::unexpected(directory.error());
        if (const auto error = openFails(*directory, O_DIRECTORY)) {
            log_unable_to_open(*directory, *error);
            return false;
        }
        environment.put("VESSA_SHELL_INTEGRATION_XDG_DIR", *directory);
        const auto previous = environment.get("XDG_DATA_DIRS");
        // A variable set but empty gets just the directory; an unset one gets it in front of
        // "/usr/local/share:/usr/share", so the shell's usual data directories still follow.
        if (previous && previous->empty()) {
            environment.put("XDG_DATA_DIRS", *directory);
        } else {
            auto joined = joinPathList(*directory, previous ? *previous : "/usr/local/share:/usr/share");
            if (!joined) return std::unexpected(joined.error());
            environment.put("XDG_DATA_DIRS", *joined);
        }
        return true;
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

}  // namespace vessa
