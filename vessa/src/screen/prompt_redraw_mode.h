#pragma once

#include <cstdint>

namespace vessa {

// How the shell redraws its prompt after a resize. The values are those of the terminal flags'
// prompt-redraw bits, which the shell sets with the redraw option of its prompt mark.
enum class PromptRedrawMode : std::uint8_t {
    Full = 0,      // "1": the whole prompt is drawn again
    None = 1,      // "0": the shell does not redraw
    LastLine = 2,  // "last": only the prompt's last line is drawn again
};

}  // namespace vessa
