// Arbitrary bytes as the SVG document of a colour glyph, parsed, measured and drawn onto a small canvas as
// the glyph renderer draws it: every input must end without a crash, a hang, or a write outside the canvas.
// The first byte picks the glyph (its element is "glyph0" to "glyph3") and the scale; the rest is the
// document.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "font/grid/svg_glyph.h"

// libxml2 leaks the entity values of a document it gives up on for expanding without end, and fontconfig
// (which text in a document starts) keeps process-lifetime caches; nothing of ours is excused.
extern "C" const char* __lsan_default_suppressions() { return "leak:xmlParseEntityValue\nleak:libfontconfig\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint16_t glyph = data[0] & 3;
    auto document = vessa::font::SvgGlyphDocument::parse(std::span(data + 1, size - 1), glyph, 1000);
    if (!document) return 0;
    (void)document->inkRect();
    // The em square onto 24 pixels, or a tiny part of it onto them, or all of it onto less than one.
    constexpr double kScales[] = {0.024, 2.0, 0.0005, 0.024};
    const double scale = kScales[(data[0] >> 2) & 3];
    constexpr std::uint32_t kSide = 24;
    std::array<std::uint8_t, kSide * kSide * 4> pixels{};
    (void)document->draw(pixels.data(), kSide, kSide,
                         {.xx = scale, .yx = 0, .xy = -0.2 * scale, .yy = scale, .x0 = 2, .y0 = kSide - 2});
    return 0;
}
