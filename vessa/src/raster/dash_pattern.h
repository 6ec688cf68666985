#pragma once

#include <cstddef>
#include <span>

namespace vessa::raster {

// Where a stroke is in its dash pattern: the current element, what is left
// of it and whether it is drawn. Element 0 is drawn; the state toggles at
// every element boundary.
struct DashState {
    std::size_t index = 0;
    double remaining = 0;
    bool on = true;

    // The state at the start of a sub-path for an offset into the pattern.
    static DashState start(std::span<const double> dashes, double offset);
    // Crosses one element boundary.
    void advance(std::span<const double> dashes);
};

// Boundaries one stroke may cross: a pattern far finer than the path would
// otherwise take unbounded time (and a step below the precision of the
// remaining length would never end).
constexpr std::size_t kMaxDashBoundaries = std::size_t(1) << 14;

}  // namespace vessa::raster
