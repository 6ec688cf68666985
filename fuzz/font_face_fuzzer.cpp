// Runs arbitrary bytes through the OpenType table readers and, as a whole font file, through loading a face,
// measuring it and looking glyphs up; every input must end without a crash, a hang or a read out of bounds.
// (The SVG documents a table holds are drawn by svg_glyph_fuzzer.)

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <span>

#include "font/face.h"
#include "font/opentype_tables.h"

using namespace vessa::font;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);

    (void)OpenTypeHead::parse(bytes);
    (void)OpenTypeOS2::parse(bytes);
    (void)OpenTypePost::parse(bytes);
    (void)OpenTypeHhea::parse(bytes);
    if (auto svg = SvgGlyphRanges::parse(bytes); svg && *svg) {
        for (std::uint32_t glyph = 0; glyph < 64; ++glyph) {
            (void)(*svg)->contains(static_cast<std::uint16_t>(glyph));
            // A document's bytes must lie inside the table whatever its record says.
            if (auto document = (*svg)->document(static_cast<std::uint16_t>(glyph)))
                (void)std::accumulate(document->begin(), document->end(), 0u);
        }
        (void)(*svg)->contains(0xFFFF);
    }

    auto face = Face::initFromMemory(bytes, {12.0f, 96, 96});
    if (!face) return 0;
    (void)face->metrics();
    for (char32_t character : {U' ', U'A', U'x', U'\u6C34', U'\U0001F600', char32_t{0x10FFFF}}) {
        (void)face->font().glyphForCharacter(character);
    }
    for (std::uint32_t glyph = 0; glyph < 32; ++glyph) (void)face->isColorGlyph(static_cast<std::uint16_t>(glyph));
    if (face->setSize({7.5f, 72, 144})) (void)face->metrics();
    return 0;
}
