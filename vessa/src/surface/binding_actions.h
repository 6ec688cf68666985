#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "input/binding_action.h"

namespace vessa {

// The number of actions a surface performs itself; the others act on the application.
inline constexpr std::size_t kSurfaceActionCount = 75;

// The action's index among the surface's own actions (in tag order), or none for an application action.
std::optional<std::size_t> surfaceActionIndex(BindingAction::Tag tag);

// A step, size or fraction that is not a number counts as the lowest value its clamp allows.
float clampParameter(float value, float low, float high);

}  // namespace vessa
