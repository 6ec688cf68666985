#pragma once

#include <cstdint>

#include "input/key.h"

namespace vessa::test_support {

// Short names for the modifier bits, so that tables of key cases stay readable.
inline constexpr std::uint16_t S = Mods::kShift, C = Mods::kCtrl, A = Mods::kAlt, U = Mods::kSuper;

}  // namespace vessa::test_support
