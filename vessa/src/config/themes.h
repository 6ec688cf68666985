#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "config/config.h"
#include "os/errors.h"
#include "os/global_state.h"

namespace vessa {

// The directories that hold theme files, in the order they are searched: the user's
// (vessa/themes in the XDG configuration directory), then the library's resources.
struct ThemeDirIterator {
    enum class Location : std::uint8_t { User, Resources };
    struct Dir {
        std::string path;
        Location location = Location::User;
    };

    const GlobalState& state;
    int position = 0;

    // The next directory, none at the end, or OutOfMemory. A user directory that cannot be found
    // (no home directory) is passed over.
    std::expected<std::optional<Dir>, Error> next();
};

// Finalisation's theme step: picks the theme of the record's appearance, finds and loads it
// under the user's settings (replacing the record), and marks the record as depending on the
// appearance when the light and dark themes differ. Problems finding or reading the file are
// diagnostics; only a failed load (OutOfMemory) is returned, with the record left as it was.
Error resolveTheme(Config& config, const GlobalState& state);

// Loads an open regular theme file into a fresh record, ties its inputs to the current
// appearance, replays the record's own inputs over them and puts the result in its place.
Error loadThemeFile(Config& config, int fd, std::string_view path, const GlobalState& state);

}  // namespace vessa
