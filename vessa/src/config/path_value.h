#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/diagnostics.h"
#include "os/errors.h"
#include "os/global_state.h"

namespace vessa {

// Expanded paths fit this many bytes, as the real-path and home-directory buffers do.
inline constexpr std::size_t kMaxExpandedPath = 1024;

// A file path as written ("?" in front marks it optional); made absolute when the file that
// set it is loaded.
struct PathValue {
    std::string path;
    bool required = true;

    // None when the text names no path (the key keeps its value).
    static std::optional<PathValue> parse(std::string_view text);

    // Makes the path absolute: "~/" against the home directory, a relative path against `base`
    // (its real path, or the lexical join when it does not exist). A path that cannot be expanded
    // becomes empty and required, with a diagnostic. Errors: a base that cannot be opened, OutOfMemory.
    Error expand(std::string_view base, DiagnosticList& diagnostics, const GlobalState& state);

    friend bool operator==(const PathValue&, const PathValue&) = default;
};

// A list of paths; every value appends one, an empty value empties it.
struct RepeatablePath {
    std::vector<PathValue> paths;

    Error parse(std::optional<std::string_view> text);
    // A copy sharing nothing with this list, or OutOfMemory.
    std::expected<RepeatablePath, Error> clone() const;
    friend bool operator==(const RepeatablePath&, const RepeatablePath&) = default;
};

// "~/..." with the home directory in front; any other path, or one that cannot be expanded
// (logged), comes back as written.
std::string expandHome(std::string_view path, const GlobalState& state);

// `base` and `path` joined with "/", "." dropped and each ".." taking the component before it, without
// asking the file system. A relative result keeps the ".." it cannot take; an empty one is ".".
std::string lexicalJoin(std::string_view base, std::string_view path);

// The value of the environment entry `name` ("NAME=value" entries; one without "=" is skipped).
std::expected<std::string, Error> envGetOwned(std::span<const std::string> entries, std::string_view name);

}  // namespace vessa
