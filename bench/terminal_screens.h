#pragma once
// Terminal output cut into screens for the renderer benchmarks.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// At most `maxScreens` screens of `text`, each of rows - 1 lines drawn from the top-left of a cleared
// screen; always two at least, so that a change is possible.
std::vector<std::string> outputScreens(const std::string& text, std::uint16_t rows, std::size_t maxScreens);

// 400 lines of 24 words in the seven ANSI colours that cycle across lines and columns.
std::string colouredWords();

}  // namespace bench
