#pragma once

#include <cmath>
#include <concepts>

// The sRGB transfer function, shared by the layers that mix colours (the configuration's generated
// palette in float, the renderer's reference maths in double): each keeps its own precision.
namespace vessa {

// An sRGB-encoded channel in [0, 1] to linear light.
template <std::floating_point T>
T srgbToLinear(T c) {
    return c <= T(0.04045) ? c / T(12.92) : std::pow((c + T(0.055)) / T(1.055), T(2.4));
}

// A linear-light channel in [0, 1] to its sRGB encoding.
template <std::floating_point T>
T linearToSrgb(T c) {
    return c <= T(0.0031308) ? c * T(12.92) : std::pow(c, T(1) / T(2.4)) * T(1.055) - T(0.055);
}

}  // namespace vessa
