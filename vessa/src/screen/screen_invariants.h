#pragma once

#include <string>
#include <vector>

#include "screen/page_invariants.h"
#include "screen/screen.h"

namespace vessa {

// Which pages have their contents checked: all of them, or only those that hold rows of the active
// area (a write to the screen changes no page wholly in the scrollback, so a check after each
// write can skip those and read the whole list once at the end).
enum class ScreenPages : std::uint8_t { All, ActiveArea };

// Everything pageInvariantViolations checks, for every page of the screen (the cursor's own
// references included), plus the list's structure and the cursor's position invariants.
std::vector<std::string> screenInvariantViolations(Screen& screen, PageScan scan = PageScan::WholeBlock,
                                                   ScreenPages pages = ScreenPages::All);

}  // namespace vessa
