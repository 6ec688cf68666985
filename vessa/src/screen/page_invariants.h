#pragma once

#include <string>
#include <vector>

#include "screen/page.h"

namespace vessa {

// Recomputes everything a page keeps in step with its cells (reference counts, map entries,
// row flags, wide-character neighbours, allocator accounting) and describes every mismatch.
// Tests run it after each step that touches a page; an empty result means the page is sound.
std::vector<std::string> pageInvariantViolations(const Page& page);

}  // namespace vessa
