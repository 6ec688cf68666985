#pragma once

#include <string>
#include <vector>

#include "screen/screen.h"

namespace vessa {

// What must hold of a screen's image store after every operation: every placement's image
// exists, the placement counts and the byte total match, each pin placement owns exactly one
// tracked pin and no other pin is left tracked for a removed one, and no orphan survives.
std::vector<std::string> imageInvariantViolations(Screen& screen);

}  // namespace vessa
