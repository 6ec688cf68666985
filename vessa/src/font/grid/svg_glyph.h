#pragma once

// A colour glyph's SVG document from a font's SVG table, parsed and drawn with librsvg. librsvg and cairo stay
// inside svg_glyph.cpp, which only the SVG glyph helper program (and the tests and benchmarks that draw in
// process) link: the terminal draws these glyphs through svg_glyph_client.h.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>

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

// A document of a font's SVG table, parsed once and drawn for each of its glyphs: the glyph is the element
// with the id "glyph<ID>", and the document's viewport is the em square of `units_per_em` units. Nothing
// outside the document is read: references to other files are not followed (only data: URLs inside the
// document load), and the parser keeps its limits on hostile input. Errors are librsvg's own words, for the
// log. The document owns no thread and must be used by one thread at a time.
class SvgDocument {
  public:
    static std::expected<SvgDocument, std::string> parse(std::span<const std::uint8_t> document);
    SvgDocument(SvgDocument&&) noexcept;
    SvgDocument& operator=(SvgDocument&&) noexcept;
    ~SvgDocument();

    bool hasGlyph(std::uint16_t glyph) const;
    // The box the glyph's element paints, strokes included.
    std::expected<SvgRect, std::string> inkRect(std::uint16_t glyph, double units_per_em) const;
    // Draws the glyph over a zeroed canvas of premultiplied BGRA pixels (B, G, R, A in memory), rows top first,
    // `width` × 4 bytes each; nothing is drawn outside it. currentColor is opaque white.
    std::expected<void, std::string> draw(std::uint16_t glyph, double units_per_em, std::uint8_t* pixels,
                                          std::uint32_t width, std::uint32_t height,
                                          const SvgCanvasTransform& transform) const;

  private:
    struct Handle;
    explicit SvgDocument(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

// One glyph of a document parsed for it alone, as the in-process drawing of a single glyph needs it.
class SvgGlyphDocument {
  public:
    static std::expected<SvgGlyphDocument, std::string> parse(std::span<const std::uint8_t> document,
                                                              std::uint16_t glyph, double units_per_em);

    std::expected<SvgRect, std::string> inkRect() const { return document_.inkRect(glyph_, units_per_em_); }
    std::expected<void, std::string> draw(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                          const SvgCanvasTransform& transform) const {
        return document_.draw(glyph_, units_per_em_, pixels, width, height, transform);
    }

  private:
    SvgGlyphDocument(SvgDocument document, std::uint16_t glyph, double units_per_em)
        : document_(std::move(document)), glyph_(glyph), units_per_em_(units_per_em) {}
    SvgDocument document_;
    std::uint16_t glyph_;
    double units_per_em_;
};

}  // namespace vessa::font
