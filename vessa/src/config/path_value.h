#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/errors.h"

namespace vessa {

// A file path as written ("?" in front marks it optional); made absolute when the file that
// set it is loaded.
struct PathValue {
    std::string path;
    bool required = true;

    // None when the text names no path (the key keeps its value).
    static std::optional<PathValue> parse(std::string_view text);
    friend bool operator==(const PathValue&, const PathValue&) = default;
};

// A list of paths; every value appends one, an empty value empties it.
struct RepeatablePath {
    std::vector<PathValue> paths;

    Error parse(std::optional<std::string_view> text);
    friend bool operator==(const RepeatablePath&, const RepeatablePath&) = default;
};

}  // namespace vessa
