#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "font/face_metrics.h"
#include "font/opentype_tables.h"
#include "os/errors.h"

// FreeType and HarfBuzz handles, declared here so that users of a face need not include either library.
typedef struct FT_FaceRec_* FT_Face;
struct hb_blob_t;
struct hb_font_t;

namespace vessa::font {

// The size a face is made for. Its pixel size is points × ydpi ÷ 72, computed in f32; xdpi is carried along.
struct DesiredSize {
    float points = 12.0f;
    std::uint16_t xdpi = 72;
    std::uint16_t ydpi = 72;

    double pixels() const { return static_cast<double>(points * static_cast<float>(ydpi) / 72.0f); }
    friend bool operator==(const DesiredSize&, const DesiredSize&) = default;
};

// One variation axis value: the axis tag as a big-endian four-character code ('wght') and its value.
struct FontVariation {
    std::uint32_t id = 0;
    double value = 0.0;
};

// The four-character code of an OpenType tag ("wght", "OS/2").
constexpr std::uint32_t openTypeTag(const char (&tag)[5]) {
    return (std::uint32_t{static_cast<std::uint8_t>(tag[0])} << 24) |
           (std::uint32_t{static_cast<std::uint8_t>(tag[1])} << 16) |
           (std::uint32_t{static_cast<std::uint8_t>(tag[2])} << 8) | std::uint32_t{static_cast<std::uint8_t>(tag[3])};
}

// What a colour font says about its glyphs. `svg` views `svg_data`, which the state owns; a move keeps the
// view valid because the vector's buffer moves with it.
struct ColorState {
    std::optional<SvgGlyphRanges> svg;
    std::vector<std::uint8_t> svg_data;
    // The font has a non-empty sbix or CBDT table: every glyph is a colour glyph.
    bool sbix = false;
    // Names the font (its SVG table, family and face index) to the SVG glyph client, whose account of what
    // the font's documents cost is shared by its faces at every size.
    std::uint64_t svg_font_key = 0;

    ColorState() = default;
    ColorState(ColorState&&) = default;
    ColorState& operator=(ColorState&&) = default;
};

// A font at one pixel size: a FreeType face and a HarfBuzz font over the same font bytes, which a
// reference-counted blob keeps alive (the mapped file or the program's static bytes), so copies at other sizes
// or with other variations share the bytes. The FreeType face is touched only by the face's owner; glyph
// lookups through HarfBuzz are safe from any thread.
class Font {
  public:
    Font() = default;
    Font(Font&& other) noexcept;
    Font& operator=(Font&& other) noexcept;
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;
    ~Font();

    // A font over `blob` (a reference is taken) at face `index`, sized to `pixels` per em, with the axis values
    // of `variations` that the font has (other axes are ignored). FontInitFailure for bytes FreeType cannot read
    // and for a bitmap-only font without a strike; OutOfMemory when a handle cannot be made.
    static std::expected<Font, Error> create(hb_blob_t* blob, unsigned index, double pixels,
                                             std::span<const FontVariation> variations);

    // The same bytes at another size or with other variations (the face index is kept).
    std::expected<Font, Error> copy(double pixels, std::span<const FontVariation> variations) const;

    // A copy of the table with the tag, or nullopt when the font has none.
    std::optional<std::vector<std::uint8_t>> copyTable(std::uint32_t tag) const;
    // The font's glyph for a code point, or nullopt when its character map has none.
    std::optional<std::uint32_t> glyphForCharacter(char32_t codepoint) const;

    FT_Face freetypeFace() const { return face_; }
    hb_font_t* harfbuzzFont() const { return font_; }
    hb_blob_t* blob() const { return blob_; }
    unsigned index() const { return index_; }
    double pixels() const { return pixels_; }
    // The pixels per em of the bitmap strike a bitmap-only font was sized to; 0 for a scalable font.
    double strikePixels() const { return strike_pixels_; }

  private:
    void release();

    std::shared_ptr<void> library_;  // the FreeType library the face was made in
    hb_blob_t* blob_ = nullptr;
    FT_Face face_ = nullptr;
    hb_font_t* font_ = nullptr;
    unsigned index_ = 0;
    double pixels_ = 0.0;
    double strike_pixels_ = 0.0;
};

// One loaded font face at the pixel size of a grid, with what the system needs to know of its colour glyphs.
class Face {
  public:
    // Takes the font (on failure it is released): InvalidSVGTable for an unreadable SVG table.
    static std::expected<Face, Error> initFromFont(Font font, DesiredSize size);
    // A face over bytes that are not copied and must outlive every face and copy made from them (the embedded
    // fonts are static). FontInitFailure, OutOfMemory or InvalidSVGTable.
    static std::expected<Face, Error> initFromMemory(std::span<const std::uint8_t> bytes, DesiredSize size,
                                                     unsigned index = 0);
    // A face over an installed font file, mapped into memory for as long as a face or copy uses it. Only a
    // regular file is read (a FIFO or device cannot block the caller): the error of open or mmap (FileNotFound,
    // AccessDenied, ...), FontInitFailure for anything else that is not a non-empty regular font file, else as
    // initFromMemory.
    static std::expected<Face, Error> initFromFile(const char* path, DesiredSize size, unsigned index = 0);

    // A separate face over the same bytes at the same size, variations and colour state; the synthetic
    // stroke and shear are not carried over.
    std::expected<Face, Error> copy() const;

    // Replaces the font by one with these axis values at the same size; an empty list changes nothing. On
    // failure the face is unchanged. Makes `synthetic_bold` absent.
    std::expected<void, Error> setVariations(std::span<const FontVariation> variations);
    // Replaces the font by one at the size, keeping its variations; on failure the face is unchanged.
    std::expected<void, Error> setSize(DesiredSize size);

    bool isColorGlyph(std::uint16_t glyph) const;
    // Measures the face (defined in face_metrics.cpp); logs table problems in scope font_face, never fails.
    FaceMetrics metrics() const;
    // The UTF-8 family name as FreeType keeps it for the face's life (empty when the font names none); only
    // log lines use it.
    std::string_view familyName() const;

    const Font& font() const { return font_; }
    const std::optional<ColorState>& color() const { return color_; }
    DesiredSize size() const { return size_; }

    // A stroke width glyphs are drawn with in addition; set only by the synthetic-bold face.
    std::optional<double> synthetic_bold;
    // The horizontal shear (x += shear × y) glyphs are drawn with; set only by the synthetic-italic face, and
    // kept when the face changes size.
    std::optional<double> synthetic_italic;
    // Unique among the process's faces: names the face's documents to the SVG glyph helper.
    std::uint64_t svgDocumentSerial() const { return svg_document_serial_; }

  private:
    Face(Font font, std::optional<ColorState> color, DesiredSize size);

    std::uint64_t svg_document_serial_ = 0;
    std::expected<void, Error> replaceFont(std::expected<Font, Error> font, DesiredSize size);

    Font font_;
    std::optional<ColorState> color_;
    DesiredSize size_;
    std::vector<FontVariation> variations_;
};

}  // namespace vessa::font
