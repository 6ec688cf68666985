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
    std::size_t max_elements = 100'000;
    // An embedded data: image: its encoded length and the pixel size its PNG or JPEG header gives.
    std::size_t max_image_bytes = 1u << 20;
    std::uint32_t max_image_side = 2048;
    // feTurbulence costs time in its octaves, and librsvg aborts on large feConvolveMatrix orders.
    double max_turbulence_octaves = 8;
    double max_convolve_order = 16;
    // Dashes one stroke of the document may be cut into (its length over the shortest dash pattern), and
    // values in one dash pattern.
    double max_dashes = 1e6;
    std::size_t max_dash_values = 64;
};

// The document ready for librsvg (inflated when it was compressed), or why it is refused.
std::expected<std::vector<std::uint8_t>, std::string> screenSvgDocument(std::span<const std::uint8_t> document,
                                                                        const SvgDocumentLimits& limits = {});

}  // namespace vessa::font
