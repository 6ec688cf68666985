/*
 * Places an input-method preedit on the cursor's row. It walks the code points back from the last
 * one until their width passes the room right of the cursor. It then shifts the run left by
 * whatever spills past the last column. Last, it lays the kept code points right to left from the
 * range's last column, dropping any that would start before column 0.
 */
#include "renderer/preedit_layout.h"

#include <algorithm>

namespace vessa {

PreeditLayout layoutPreedit(std::span<const FrameInput::PreeditCodepoint> preedit, std::uint16_t cursorX,
                            std::uint16_t cursorY, std::uint16_t cols) {
    const auto widthOf = [](const FrameInput::PreeditCodepoint& cp) { return cp.wide ? 2 : 1; };
    const long room = long{cols} - cursorX;
    // From the end backwards: the code point that overflows the room is still shown.
    std::size_t firstShown = 0;
    long width = 0;
    for (std::size_t i = preedit.size(); i-- > 0;) {
        width += widthOf(preedit[i]);
        if (width > room) {
            firstShown = i;
            break;
        }
    }
    const long end = cursorX + std::max(width - 1, 0L);
    // Example: five narrow code points at column 8 of 10 stop the loop at index 2 with width 3, so
    // end is 10, shift is 1 and the range is 7..9.
    const long shift = std::max(end - (long{cols} - 1), 0L);
    PreeditLayout layout;
    layout.range = PreeditRange{cursorY, static_cast<std::uint16_t>(std::max(cursorX - shift, 0L)),
                                static_cast<std::uint16_t>(std::max(end - shift, 0L))};
    if (width == 0 || cols == 0) return layout;
    long start = long{layout.range.lastX} + 1;
    for (std::size_t i = preedit.size(); i-- > firstShown;) {
        start -= widthOf(preedit[i]);
        // From column 0 of 10, fifteen narrow code points keep index 4 as firstShown, but it would
        // start at -1, so index 5 lands at column 0.
        if (start < 0) break;
        layout.glyphs.push_back({i, static_cast<std::uint16_t>(start)});
    }
    std::reverse(layout.glyphs.begin(), layout.glyphs.end());
    return layout;
}

}  // namespace vessa
