#pragma once

#include <cstdint>
#include <expected>

#include "os/errors.h"
#include "screen/pin.h"
#include "surface/mouse_state.h"

namespace vessa {

class TerminalState;

// A left press as the click series sees it.
struct ClickPress {
    std::int64_t now = 0;  // uptime nanoseconds; 0 when the clock could not be read
    double x = 0.0;        // surface pixels
    double y = 0.0;
    std::uint64_t interval = 0;  // nanoseconds
    double cellWidth = 0.0;
    ScreenKey screen = ScreenKey::Primary;  // the active screen
    bool super = false;
};

// The series' tracked pin when it is still held by the list of a screen the terminal has; null otherwise
// (a reset screen no longer tracks it).
Pin* heldLeftClickPin(const MouseState& mouse, TerminalState& terminal);

// Whether a press continues the series: a counted press before it, time not gone backwards, within the
// interval of it, within one cell width of the series' first press, on the same screen.
bool continuesClickSeries(const MouseState& mouse, const ClickPress& press);

// Counts a press that continues the series, up to a triple click: word for a double, line (command output
// with super) for a triple. The series keeps its first press's pin and position.
void countClick(MouseState& mouse, const ClickPress& press);

// The first press of a series at `pin` of the active screen, tracked in its page list (the series' pin is
// reused when that list still holds it). OutOfMemory when the pin cannot be tracked.
std::expected<void, Error> startClickSeries(MouseState& mouse, TerminalState& terminal, const Pin& pin,
                                            const ClickPress& press);

// Forgets the series: no time, count 0, cell granularity, no moved flag or scrolling, the pin untracked.
void resetClickSeries(MouseState& mouse, TerminalState& terminal);

}  // namespace vessa
