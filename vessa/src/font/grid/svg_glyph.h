#pragma once

// A colour glyph's SVG document from a font's SVG table, parsed and drawn with librsvg. librsvg and cairo stay
// inside svg_glyph.cpp.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace vessa::font {

// A rectangle in the document's units: font units, y downwards from the baseline as SVG draws.
struct SvgRect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
};

// Where the document's point (u, v) lands on the canvas: (xx·u + xy·v + x0, yx·u + yy·v + y0) in pixels, y
// downwards from the canvas's top row.
struct SvgCanvasTransform {
    double xx = 1.0, yx = 0.0, xy = 0.0, yy = 1.0, x0 = 0.0, y0 = 0.0;
};

// One glyph of a parsed document: the element with the id "glyph<ID>". The document's viewport is the em
// square of `units_per_em` units. Nothing outside the document is read: references to other files are not
// followed (only data: URLs inside the document load), and the parser keeps its limits on hostile input.
// Errors are librsvg's own words, for the log.
class SvgGlyphDocument {
  public:
    static std::expected<SvgGlyphDocument, std::string> parse(std::span<const std::uint8_t> document,
                                                              std::uint16_t glyph, double units_per_em);
    SvgGlyphDocument(SvgGlyphDocument&&) noexcept;
    SvgGlyphDocument& operator=(SvgGlyphDocument&&) noexcept;
    ~SvgGlyphDocument();

    // The box the glyph's element paints, strokes included.
    std::expected<SvgRect, std::string> inkRect() const;
    // Draws the glyph over a zeroed canvas of premultiplied BGRA pixels (B, G, R, A in memory), rows top first,
    // `width` × 4 bytes each; nothing is drawn outside it. currentColor is opaque white.
    std::expected<void, std::string> draw(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                          const SvgCanvasTransform& transform) const;

  private:
    struct Handle;
    explicit SvgGlyphDocument(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

}  // namespace vessa::font
