#pragma once

#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "terminal/terminal_state.h"

namespace wendlow::bench {

// The command line of the feeding programs: FILE [--cols N] [--rows N] [--dump] and their own switches.
struct FeedArguments {
    std::string file;
    std::uint16_t cols = 200;
    std::uint16_t rows = 50;
    bool dump = false;
    std::set<std::string, std::less<>> switches;  // the program's own switches that were given

    bool has(std::string_view name) const { return switches.contains(name); }
};

// The arguments, or the exit status of a bad command line after its message on standard error
// ("<program>: <what is wrong> (<usage>)").
std::variant<FeedArguments, int> parse_feed_arguments(std::string_view program, std::string_view usage,
                                                      std::initializer_list<std::string_view> switches,
                                                      int argc, char** argv);

// The fed terminal: the asked grid with the configuration's default scrollback.
vessa::TerminalOptions feed_terminal_options(const FeedArguments& arguments);

}  // namespace wendlow::bench
