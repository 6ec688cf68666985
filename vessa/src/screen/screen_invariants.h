#pragma once

#include <string>
#include <vector>

#include "screen/page_invariants.h"
#include "screen/screen.h"

namespace vessa {

// Everything pageInvariantViolations checks, for every page of the screen (the cursor's own
// references included), plus the list's structure and the cursor's position invariants.
std::vector<std::string> screenInvariantViolations(Screen& screen, PageScan scan = PageScan::WholeBlock);

}  // namespace vessa
