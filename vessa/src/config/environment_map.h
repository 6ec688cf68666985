#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/errors.h"

namespace vessa {

// Environment variables for the child, in the order they were first set.
struct EnvironmentMap {
    std::vector<std::pair<std::string, std::string>> entries;

    // "NAME=value" sets (or replaces in place), "NAME=" removes, an empty text empties the map.
    Error parse(std::optional<std::string_view> text);
    const std::string* find(std::string_view name) const;
    friend bool operator==(const EnvironmentMap&, const EnvironmentMap&) = default;
};

// Input sent to the terminal at start: raw text, or the contents of a file.
struct InputItem {
    enum class Kind : std::uint8_t { Raw, Path };
    Kind kind = Kind::Raw;
    std::string text;  // escapes kept as written; decoded when the input is sent
    friend bool operator==(const InputItem&, const InputItem&) = default;
};

struct InputList {
    std::vector<InputItem> items;

    // "raw:TEXT", "path:FILE" or plain text; escapes are checked here but kept undecoded.
    Error parse(std::optional<std::string_view> text);
    friend bool operator==(const InputList&, const InputList&) = default;
};

}  // namespace vessa
