#pragma once

#include <cstdint>
#include <string_view>

namespace vessa {

// How the shell redraws its prompt after a resize, from the redraw option of its prompt-start
// mark. The terminal state keeps it; until that exists, this is the piece screens need.
enum class PromptRedrawMode : std::uint8_t {
    Full = 0,      // "1": the whole prompt is drawn again
    None = 1,      // "0": the shell does not redraw
    LastLine = 2,  // "last": only the prompt's last line is drawn again
};

// The mode an option value sets; any other value keeps the current mode.
constexpr PromptRedrawMode promptRedrawModeFromOption(std::string_view value, PromptRedrawMode current) {
    if (value == "1") return PromptRedrawMode::Full;
    if (value == "0") return PromptRedrawMode::None;
    if (value == "last") return PromptRedrawMode::LastLine;
    return current;
}

}  // namespace vessa
