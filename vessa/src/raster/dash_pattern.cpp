/*
 * Finds the dash state for an offset by stepping the element index forward or back until remaining
 * lies in [0, d[index]]. advance then moves to the next element with its full length when one runs
 * out.
 */
#include "raster/dash_pattern.h"

#include <cmath>

namespace vessa::raster {

DashState DashState::start(std::span<const double> d, double offset) {
    const std::size_t k = d.size();
    double period = 0;
    for (double element : d) period += element;
    // An odd pattern swaps on and off on its second pass, so {5, 2, 3} repeats only every 20.
    if (k % 2 == 1) period *= 2;
    // Whole periods change nothing; dropping them first keeps the walk short.
    if (period > 0 && std::isfinite(period) && std::fabs(offset) > period) offset = std::fmod(offset, period);
    DashState state;
    state.remaining = d[0] - offset;
    // Each step moves one element, so {4, 2} at offset −1 starts with 5 > 4 and then one backward
    // step lands on index 1, off, with 1 left.
    for (std::size_t steps = 0; steps < 4 * k + 4; ++steps) {
        if (state.remaining < 0) {
            state.index = (state.index + 1) % k;
            state.on = !state.on;
            state.remaining += d[state.index];
        } else if (state.remaining > d[state.index]) {
            state.remaining -= d[state.index];
            state.index = state.index == 0 ? k - 1 : state.index - 1;
            state.on = !state.on;
        } else {
            break;
        }
    }
    return state;
}

void DashState::advance(std::span<const double> d) {
    on = !on;
    index = (index + 1) % d.size();
    remaining = d[index];
}

}  // namespace vessa::raster
