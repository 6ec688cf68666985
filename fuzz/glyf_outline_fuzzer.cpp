// Arbitrary bytes as a glyf simple glyph: the reader never reads past its input, and an outline
// it accepts is consistent with itself.
#include <cstdlib>

#include "protocols/glyf_outline.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto outline = vessa::readGlyfOutline(std::span(data, size));
    if (!outline) return 0;
    if (outline->points.size() > vessa::kMaxGlyphPoints) std::abort();
    if (outline->endPoints.empty() != outline->points.empty()) std::abort();
    if (!outline->endPoints.empty() && outline->endPoints.back() + 1u != outline->points.size()) std::abort();
    return 0;
}
