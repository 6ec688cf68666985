#pragma once
// Terminal output cut into screens for the renderer benchmarks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// At most `maxScreens` screens of `text`, each of rows - 1 lines drawn from the top-left of a cleared
// screen; always two at least, so that a change is possible.
std::vector<std::string> outputScreens(const std::string& text, std::uint16_t rows, std::size_t maxScreens);

// The output a renderer benchmark draws: the bytes of the first argument that is not a flag, or
// colouredWords() without one. The other arguments are left in `args` (argv[0] first) for Google
// Benchmark. None, after a message on stderr, when the file cannot be read.
std::optional<std::string> outputArgument(int argc, char** argv, std::vector<char*>& args);

// 400 lines of 24 words in the seven ANSI colours that cycle across lines and columns.
std::string colouredWords();

}  // namespace bench
