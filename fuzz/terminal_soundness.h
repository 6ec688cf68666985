#pragma once
// For fuzz targets that drive a terminal: both screens pass their invariants and are sized like the
// terminal, and the cursor is on the grid; otherwise the violations are printed and the run aborts.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "screen/screen_invariants.h"
#include "terminal/terminal_state.h"

namespace fuzzing {

// scan: how much of each page block to read (see vessa::PageScan).
inline void requireSoundTerminal(vessa::TerminalState& terminal, vessa::PageScan scan = vessa::PageScan::WholeBlock) {
    bool broken = false;
    for (vessa::ScreenKey key : {vessa::ScreenKey::Primary, vessa::ScreenKey::Alternate}) {
        vessa::TerminalScreen* entry = terminal.screenFor(key);
        if (!entry) continue;
        for (const std::string& violation : vessa::screenInvariantViolations(*entry->screen, scan)) {
            std::fprintf(stderr, "%s\n", violation.c_str());
            broken = true;
        }
        const vessa::PageList& pages = entry->screen->pages();
        broken |= pages.cols() != terminal.cols || pages.rows() != terminal.rows;
    }
    const vessa::ScreenCursor& cursor = terminal.cursor();
    if (broken || cursor.x >= terminal.cols || cursor.y >= terminal.rows) std::abort();
}

}  // namespace fuzzing
