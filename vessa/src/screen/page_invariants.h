#pragma once

#include <string>
#include <vector>

#include "screen/page.h"

namespace vessa {

// Recomputes everything a page keeps in step with its cells (reference counts, map entries,
// row flags, wide-character neighbours, allocator accounting) and describes every mismatch.
// Tests run it after each step that touches a page; an empty result means the page is sound.
// References held outside the page's cells (a screen cursor holds one to its style and one to
// its hyperlink).
struct ExternalReferences {
    std::vector<std::uint16_t> styles;
    std::vector<std::uint16_t> hyperlinks;
};

std::vector<std::string> pageInvariantViolations(const Page& page, const ExternalReferences& external = {});

}  // namespace vessa
