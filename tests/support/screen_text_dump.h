#pragma once

#include <string>

#include "screen/screen.h"

namespace wendlow::test_support {

// The text of a screen's active area: one line per row, each ended by '\n', a row's trailing
// blanks trimmed and empty rows kept. The text of wide cells appears once; spacer cells add
// nothing. This is the form `tmux capture-pane -p` prints, so the two can be compared line by line.
std::string screen_text_dump(vessa::Screen& screen);

}  // namespace wendlow::test_support
