#pragma once

// The screen every SVG document of a font passes before librsvg sees it. A colour font needs no text, links,
// scripts, foreign content, other files or entity declarations, and none of the few constructs that cost
// librsvg minutes or abort it; a document that uses any of them is refused with the reason, and its glyph
// is drawn from its outline. The helper process's limits remain the real bound: this keeps the common hostile
// documents from costing a deadline each.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace vessa::font {

struct SvgDocumentLimits {
    // The document as librsvg would read it, after inflating a gzip-compressed one.
    std::size_t max_bytes = 8u << 20;
    // librsvg holds about 1 to 4 KB of memory for each element and tens of bytes for each byte of a style
    // sheet: these keep a parsed document under about 100 MB. A colour glyph's document has at most a few
    // thousand elements and a short sheet.
    std::size_t max_elements = 20'000;
    std::size_t max_style_bytes = 512u << 10;
    // An embedded data: image: its encoded length and the pixel size its PNG or JPEG header gives.
    std::size_t max_image_bytes = 1u << 20;
    std::uint32_t max_image_side = 2048;
    // feTurbulence costs time in its octaves, and librsvg aborts on large feConvolveMatrix orders.
    double max_turbulence_octaves = 8;
    double max_convolve_order = 16;
    // Dashes the document's strokes may be cut into (the length of every outline it strokes, each <use>
    // counting again what it draws, over the shortest dash pattern), and values in one dash pattern.
    double max_dashes = 1e6;
    std::size_t max_dash_values = 64;
    // librsvg draws an element's children, and what it refers to (a <use>'s element, a pattern, mask, clip
    // path, marker or filter image), by recursion on its stack, which a chain of about 600 markers or 1,500
    // uses overflows. The XML parser already refuses a tree deeper than this; references count the same.
    std::size_t max_depth = 256;
};

// The document ready for librsvg (inflated when it was compressed), or why it is refused.
std::expected<std::vector<std::uint8_t>, std::string> screenSvgDocument(std::span<const std::uint8_t> document,
                                                                        const SvgDocumentLimits& limits = {});

}  // namespace vessa::font
