#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/errors.h"

namespace vessa {

struct GlobalState;

// The command a terminal runs: argument words run directly, or a line given to the shell.
struct CommandSpec {
    enum class Kind : std::uint8_t { Direct, Shell };
    Kind kind = Kind::Shell;
    std::vector<std::string> arguments;  // Direct
    std::string line;                    // Shell

    // "direct:ARGS" splits at single spaces; "shell:LINE" or any other text is a shell line.
    static std::expected<CommandSpec, Error> parse(std::optional<std::string_view> text);
    // ".{ .shell = { 115, 104 } }": the payload's bytes in decimal.
    void formatDebug(std::string& out) const;
    friend bool operator==(const CommandSpec&, const CommandSpec&) = default;
};

// Where a terminal starts: the home directory, the directory it was opened from, or a path.
struct WorkingDirectory {
    enum class Kind : std::uint8_t { Home, Inherit, Path };
    Kind kind = Kind::Home;
    std::string path;  // Path

    static std::expected<WorkingDirectory, Error> parse(std::optional<std::string_view> text);
    // A path starting with "~/" gets the home directory in front; anything else stays.
    Error expand(const GlobalState& state);
    friend bool operator==(const WorkingDirectory&, const WorkingDirectory&) = default;
};

}  // namespace vessa
