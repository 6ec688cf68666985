#pragma once

#include <string>
#include <string_view>

#include "ui/keystroke.h"

namespace wendlow::test_support {

// A keystroke written as tests and the shortcut tables write it: "cmd-shift-d" is key "d" with cmd and
// shift. The key comes last, so "cmd--" is cmd with "-".
inline ui::Keystroke chord(std::string_view text, bool repeat = false) {
    ui::Keystroke stroke;
    stroke.repeat = repeat;
    for (std::size_t dash; (dash = text.find('-')) != std::string_view::npos && dash > 0 && dash + 1 < text.size();) {
        const std::string_view modifier = text.substr(0, dash);
        if (modifier == "cmd") stroke.cmd = true;
        else if (modifier == "ctrl") stroke.ctrl = true;
        else if (modifier == "alt") stroke.alt = true;
        else if (modifier == "shift") stroke.shift = true;
        else break;
        text.remove_prefix(dash + 1);
    }
    stroke.key = std::string(text);
    return stroke;
}

}  // namespace wendlow::test_support
