#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "input/binding_action.h"

namespace vessa {

class Surface;

// The number of actions a surface performs itself; the others act on the application.
inline constexpr std::size_t kSurfaceActionCount = 75;

// The action's index among the surface's own actions (in tag order), or none for an application action.
std::optional<std::size_t> surfaceActionIndex(BindingAction::Tag tag);

// Parses and performs an action given as text ("new_split:right"); failures are logged and answer false,
// otherwise the answer is whether the action was performed.
bool performBindingActionText(Surface& surface, std::string_view text);

// A step, size or fraction that is not a number counts as the lowest value its clamp allows.
float clampParameter(float value, float low, float high);

}  // namespace vessa
