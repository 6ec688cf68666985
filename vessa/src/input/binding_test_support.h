#pragma once

#include <string>

#include "input/binding_set.h"

namespace vessa::test_support {

// An action as its configuration text, "?" when it cannot be formatted.
inline std::string actionText(const BindingAction& action) {
    std::string out;
    if (BindingAction::format(action, out) != Error::None) return "?";
    return out;
}

}  // namespace vessa::test_support
