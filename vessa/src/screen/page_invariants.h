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

// How much of the block the check reads. Most of a block is rows past the used ones, which
// must hold no managed memory; reading them costs as much as the rest of the check. A caller
// that checks after every small step (a fuzzer) reads only the used rows each time and the
// whole block at the end, so no invariant goes unchecked.
enum class PageScan : std::uint8_t { WholeBlock, UsedRows };

std::vector<std::string> pageInvariantViolations(const Page& page, const ExternalReferences& external = {},
                                                 PageScan scan = PageScan::WholeBlock);

}  // namespace vessa
