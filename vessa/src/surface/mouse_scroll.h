#pragma once

#include <cstdint>

#include "config/keyed_values.h"
#include "surface/mouse_state.h"

namespace vessa {

// Bit 0 of a wheel event's mods: the deltas are pixels (trackpads), not wheel steps.
inline constexpr int kScrollModsPrecise = 1;

// Whole rows (positive: towards older lines) and columns (positive: reported as button 6) of one event.
struct ScrollSteps {
    std::int64_t rows = 0;
    std::int64_t columns = 0;
    bool operator==(const ScrollSteps&) const = default;
};

// Turns one event's deltas into whole steps, keeping what is below one cell in `mouse` for the next event.
// A wheel step always counts at least one row; non-finite deltas count as none.
ScrollSteps accumulateScroll(MouseState& mouse, double dx, double dy, bool precise, std::uint32_t cellWidth,
                             std::uint32_t cellHeight, const MouseScrollMultiplier& multiplier);

}  // namespace vessa
