/*
 * Finds and applies a theme file, and rebuilds a config when its conditional state changes.
 * resolveTheme runs expandHome on the light and dark names and picks the one for the current
 * appearance. It then opens an absolute path directly or searches the user and resources theme
 * directories. loadThemeFile loads the theme into a fresh default record, ties its inputs to the
 * current appearance, replays the user's recorded steps after them and replaces the config.
 * changeConditionalState later replays those steps under a new state, so the conditions select the
 * matching theme's inputs.
 */
#include "config/themes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <utility>

#include <fmt/format.h>

#include "config/config_files.h"
#include "config/path_value.h"
#include "config/replay_iterator.h"
#include "os/owned_fd.h"
#include "os/user_dirs.h"

namespace vessa {

namespace {

// The last component as POSIX basename gives it, ignoring trailing slashes.
std::string_view baseName(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    const auto slash = path.rfind('/');
    // "a/b/" loses its trailing slash and gives "b". "/" stays "/". A name without a slash comes
    // back unchanged.
    return slash == std::string_view::npos || path == "/" ? path : path.substr(slash + 1);
}

// The diagnostic has an empty location and key. Only addDiagnostic's own error is returned, so a
// theme problem reported here does not fail resolution.
Error note(Config& config, std::string message) {
    return config.addDiagnostic({{}, {}, std::move(message)});
}

// Reads the status of an open theme file and loads it when it is a regular file.
Error loadOpenTheme(Config& config, int fd, const std::string& path, const GlobalState& state) {
    // fstat on the open descriptor checks the same file that is then read, not whatever the path
    // names later.
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return note(config, fmt::format("not reading theme from \"{}\": {}", path, errorFromErrno(errno)));
    if (!S_ISREG(status.st_mode)) {
        return note(config, fmt::format("not reading theme from \"{}\": it is a {}", path,
                                        fileKindName(status.st_mode)));
    }
    // Blocking reads are restored only after the file is known to be regular.
    clearNonBlocking(fd);
    return loadThemeFile(config, fd, path, state);
}

// Step 6: the first directory that holds the file wins; when none does, every place tried is named.
Error searchThemeDirs(Config& config, const std::string& name, const GlobalState& state) {
    // An error from the iterator ends the search with that error. An empty result means no
    // directory is left.
    ThemeDirIterator dirs{state};
    while (true) {
        auto dir = dirs.next();
        if (!dir) return dir.error();
        if (!*dir) break;
        const std::string path = (*dir)->path + "/" + name;
        auto opened = openReadOnly(path);
        if (!opened) {
            // A missing file moves on to the next directory. Any other open error is reported for
            // this path and ends the search without trying later directories.
            if (opened.error() == Error::FileNotFound) continue;
            return note(config, fmt::format("failed to load theme \"{}\" from the file \"{}\": {}", name,
                                            path, opened.error()));
        }
        OwnedFd file{*opened};
        return loadOpenTheme(config, file.fd, path, state);
    }
    // A second, fresh iterator walks the same directories only to name every tried path, one
    // diagnostic each. With both a user and a resources directory, that gives two notes.
    ThemeDirIterator again{state};
    while (true) {
        auto dir = again.next();
        if (!dir) return dir.error();
        // A theme that is not found still yields None. It is reported only through the notes.
        if (!*dir) return Error::None;
        if (Error error = note(config, fmt::format("theme \"{}\" not found, tried path \"{}\"", name,
                                                   (*dir)->path + "/" + name));
            error != Error::None)
            return error;
    }
}

Error findAndLoadTheme(Config& config, const std::string& name, const GlobalState& state) {
    // Absolute names are opened as given. A missing file gets a message without an error suffix.
    if (name.starts_with('/')) {
        // Opened without blocking: a FIFO named as a theme must not stall finalisation.
        auto opened = openReadOnly(name);
        if (!opened) {
            if (opened.error() == Error::FileNotFound)
                return note(config, fmt::format("failed to load theme from the path \"{}\"", name));
            return note(config,
                        fmt::format("failed to load theme from the path \"{}\": {}", name, opened.error()));
        }
        OwnedFd file{*opened};
        return loadOpenTheme(config, file.fd, name, state);
    }
    // "dark/x" has base name "x", which differs from the name, so it is rejected. "x" goes on to
    // the directory search.
    if (baseName(name) != name) {
        return note(
            config,
            fmt::format("theme \"{}\" cannot include path separators unless it is an absolute path", name));
    }
    return searchThemeDirs(config, name, state);
}

}  // namespace

std::expected<std::optional<ThemeDirIterator::Dir>, Error> ThemeDirIterator::next() {
    try {
        // Position 0 is the user directory and 1 is the resources directory. The position advances
        // before each try, so a returned or skipped directory is never revisited, and later calls
        // return nullopt.
        while (position < 2) {
            const int current = position++;
            if (current == 0) {
                const ProcessEnvironment environment = state.environmentMap();
                auto dir = xdgDir(environment, {.subdir = "vessa/themes"});
                if (dir) return Dir{std::move(*dir), Location::User};
                // A path too long for the lookup's buffer counts as running out of memory.
                if (dir.error() == Error::OutOfMemory || dir.error() == Error::BufferTooSmall)
                    return std::unexpected(Error::OutOfMemory);
                // Any other lookup failure skips the user directory and goes on to the resources
                // one.
                continue;
            }
            if (!state.resources_dir) continue;
            return Dir{*state.resources_dir + "/themes", Location::Resources};
        }
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

Error loadThemeFile(Config& config, int fd, std::string_view path, const GlobalState& state) {
    try {
        // The theme gets the caller's conditional state, so conditional lines inside it are judged
        // the same way.
        auto loaded = Config::initDefault();
        if (!loaded) return loaded.error();
        Config& theme = *loaded;
        theme._conditional_state = config._conditional_state;
        // The line reader drops a leading byte order mark, as it does for configuration files.
        if (Error error = loadLines(theme, fd, path); error != Error::None) return error;

        // The theme's inputs hold only under the appearance they were loaded for.
        const ReplayCondition condition{std::string(config._conditional_state.themeName()),
                                        ReplayCondition::Key::theme, ReplayCondition::Operator::eq};
        // Under dark, an Arg becomes a ConditionalArg with the single condition theme eq "dark".
        // An existing conditional step gets that condition put first. Expand and diagnostic steps
        // pass unchanged. Any other kind, such as "-e", stops the rewrite, and it and all later
        // steps stay as they are.
        for (ReplayStep& step : theme._replay_steps) {
            if (step.kind == ReplayStep::Kind::Arg) {
                step.kind = ReplayStep::Kind::ConditionalArg;
                step.conditions.assign(1, condition);
            } else if (step.kind == ReplayStep::Kind::ConditionalArg) {
                step.conditions.insert(step.conditions.begin(), condition);
            } else if (step.kind != ReplayStep::Kind::Expand && step.kind != ReplayStep::Kind::Diagnostic) {
                break;
            }
        }

        // The user's own inputs come after the theme's, so that they win.
        ReplayIterator inputs{theme, config._replay_steps, 0, &state};
        if (Error error = theme.replay(inputs); error != Error::None) return error;
        // The config is replaced whole. It now holds the theme's steps followed by the user's.
        config = std::move(theme);
        return Error::None;
    } catch (const std::bad_alloc&) {
        return Error::OutOfMemory;
    }
}

Error resolveTheme(Config& config, const GlobalState& state) {
    if (!config.theme) return Error::None;
    try {
        Theme& theme = *config.theme;
        for (std::string* name : {&theme.light, &theme.dark}) {
            std::string expanded = expandHome(*name, state);
            if (expanded != *name) *name = std::move(expanded);
        }
        const bool sameForBoth = theme.light == theme.dark;
        // Any appearance other than Light picks the dark name.
        const std::string name =
            config._conditional_state.theme == ConditionalState::Theme::Light ? theme.light : theme.dark;

        if (Error error = findAndLoadTheme(config, name, state); error != Error::None) return error;

        // Even without a theme file, a record whose theme differs by appearance must be rebuilt
        // when the appearance changes.
        if (!sameForBoth) {
            // When light and dark differ, an auto window theme is replaced by system.
            if (config.window_theme == config::WindowTheme::auto_)
                config.window_theme = config::WindowTheme::system;
            // Bit 1 marks the record as depending on the theme. changeConditionalState reads it.
            config._conditional_set |= 1;
        }
        return Error::None;
    } catch (const std::bad_alloc&) {
        return Error::OutOfMemory;
    }
}

ConditionalStateChange Config::changeConditionalState(ConditionalState state,
                                                      const GlobalState& global) const {
    // Bit 1 allows a rebuild on a theme change and bit 2 on an os change, with the os values
    // compared under the 0x3f mask. When neither flagged part changed, an empty result says no
    // rebuild is needed.
    const bool themeChanged = (_conditional_set & 1) != 0 && state.theme != _conditional_state.theme;
    const bool osChanged = (_conditional_set & 2) != 0 && (state.os & 0x3f) != (_conditional_state.os & 0x3f);
    if (!themeChanged && !osChanged) return {};
    try {
        // The new record starts from defaults and receives only the recorded steps. It is then
        // finalized again with the global state.
        auto rebuilt = Config::initDefault();
        if (!rebuilt) return {std::nullopt, rebuilt.error()};
        rebuilt->_conditional_state = state;
        // Steps that no longer hold, among them the previous theme's, are skipped.
        ReplayIterator inputs{*rebuilt, _replay_steps, 0, &global};
        if (Error error = rebuilt->replay(inputs); error != Error::None) return {std::nullopt, error};
        if (Error error = rebuilt->finalize(global); error != Error::None) return {std::nullopt, error};
        return {std::move(*rebuilt), Error::None};
    } catch (const std::bad_alloc&) {
        return {std::nullopt, Error::OutOfMemory};
    }
}

}  // namespace vessa
