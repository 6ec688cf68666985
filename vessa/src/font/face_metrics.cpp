#include "font/face_metrics.h"

#include <algorithm>
#include <string_view>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_BBOX_H
#include FT_OUTLINE_H

#include "font/face.h"
#include "os/log.h"

namespace vessa::font {
namespace {

constexpr LogScope kFaceMetricsLog{"font_face"};

std::optional<double> usable(std::optional<double> value) {
    if (value && *value > 0.0) return value;
    return std::nullopt;
}

// A table of the font read with its reader; a table that is there but does not read logs a warning and counts
// as absent.
template <typename Table>
std::optional<Table> readTable(const std::optional<std::vector<std::uint8_t>>& bytes, std::string_view name) {
    if (!bytes) return std::nullopt;
    auto table = Table::parse(*bytes);
    if (!table) {
        kFaceMetricsLog.warning("error parsing {} table: {}", name, table.error());
        return std::nullopt;
    }
    return *table;
}

// A glyph box in pixels, y upward.
struct MeasuredBox {
    double xMin = 0.0;
    double yMin = 0.0;
    double xMax = 0.0;
    double yMax = 0.0;

    void add(const MeasuredBox& other) {
        xMin = std::min(xMin, other.xMin);
        yMin = std::min(yMin, other.yMin);
        xMax = std::max(xMax, other.xMax);
        yMax = std::max(yMax, other.yMax);
    }
};

// Measures glyphs in font units and scales them in doubles, so the results follow the exact pixel size rather
// than FreeType's rounded one. Bitmap-only fonts have no outlines: their glyphs are measured at the selected
// strike and scaled from it.
class GlyphMeasurer {
  public:
    GlyphMeasurer(const Font& font, double pxPerUnit)
        : face_(font.freetypeFace()),
          pxPerUnit_(pxPerUnit),
          pxPerStrikePixel_(font.strikePixels() > 0.0 ? font.pixels() / font.strikePixels() : 0.0) {}

    double advance(std::uint32_t glyph) const {
        FT_Fixed advance = 0;
        if (FT_Get_Advance(face_, glyph, FT_LOAD_NO_SCALE, &advance) == 0) return double(advance) * pxPerUnit_;
        if (!loadBitmap(glyph)) return 0.0;
        return double(face_->glyph->metrics.horiAdvance) / 64.0 * pxPerStrikePixel_;
    }

    // The glyph's bounds; nullopt for a glyph that draws nothing or cannot be loaded.
    std::optional<MeasuredBox> box(std::uint32_t glyph) const {
        if (FT_IS_SCALABLE(face_) && FT_Load_Glyph(face_, glyph, FT_LOAD_NO_SCALE) == 0 &&
            face_->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
            if (face_->glyph->outline.n_points == 0) return std::nullopt;
            FT_BBox bounds{};
            FT_Outline_Get_BBox(&face_->glyph->outline, &bounds);
            return MeasuredBox{double(bounds.xMin) * pxPerUnit_, double(bounds.yMin) * pxPerUnit_,
                            double(bounds.xMax) * pxPerUnit_, double(bounds.yMax) * pxPerUnit_};
        }
        if (!loadBitmap(glyph)) return std::nullopt;
        const FT_Glyph_Metrics& metrics = face_->glyph->metrics;
        if (metrics.width == 0 || metrics.height == 0) return std::nullopt;
        const double scale = pxPerStrikePixel_ / 64.0;
        return MeasuredBox{double(metrics.horiBearingX) * scale, double(metrics.horiBearingY - metrics.height) * scale,
                        double(metrics.horiBearingX + metrics.width) * scale, double(metrics.horiBearingY) * scale};
    }

  private:
    bool loadBitmap(std::uint32_t glyph) const {
        return !FT_IS_SCALABLE(face_) && FT_Load_Glyph(face_, glyph, FT_LOAD_COLOR) == 0;
    }

    FT_Face face_;
    double pxPerUnit_;
    double pxPerStrikePixel_;
};

}  // namespace

double FaceMetrics::capHeight() const { return usable(cap_height).value_or(0.75 * ascent); }

double FaceMetrics::exHeight() const { return usable(ex_height).value_or(0.75 * capHeight()); }

double FaceMetrics::asciiHeight() const { return usable(ascii_height).value_or(1.5 * capHeight()); }

double FaceMetrics::icWidth() const {
    if (auto width = usable(ic_width)) return *width;
    return std::min(asciiHeight(), 2.0 * cell_width);
}

double FaceMetrics::lineHeight() const { return ascent - descent + line_gap; }

FaceMetrics Face::metrics() const {
    const Font& font = font_;
    FT_Face face = font.freetypeFace();

    // 1. Tables.
    auto headBytes = font.copyTable(openTypeTag("head"));
    if (!headBytes) headBytes = font.copyTable(openTypeTag("bhed"));
    const auto head = readTable<OpenTypeHead>(headBytes, "head");
    const auto post = readTable<OpenTypePost>(font.copyTable(openTypeTag("post")), "post");
    const auto os2 = readTable<OpenTypeOS2>(font.copyTable(openTypeTag("OS/2")), "OS/2");
    const auto hhea = readTable<OpenTypeHhea>(font.copyTable(openTypeTag("hhea")), "hhea");

    // 2. Scale. A unitsPerEm of 0 counts as absent; when FreeType has none either, every scaled value is 0
    // rather than infinite.
    const double unitsPerEm = head && head->unitsPerEm != 0 ? head->unitsPerEm : face->units_per_EM;
    FaceMetrics metrics;
    metrics.px_per_em = font.pixels();
    const double pxPerUnit = unitsPerEm != 0.0 ? metrics.px_per_em / unitsPerEm : 0.0;
    auto scaled = [&](double units) { return units * pxPerUnit; };

    // 3. Vertical metrics: the first rule that applies.
    auto set = [&](double ascent, double descent, double lineGap) {
        metrics.ascent = scaled(ascent);
        metrics.descent = scaled(descent);
        metrics.line_gap = scaled(lineGap);
    };
    if (!hhea) {
        set(face->ascender, face->descender, face->height - face->ascender + face->descender);
    } else if (!os2) {
        set(hhea->ascender, hhea->descender, hhea->lineGap);
    } else if ((os2->fsSelection & OpenTypeOS2::kUseTypoMetrics) != 0) {
        set(os2->sTypoAscender, os2->sTypoDescender, os2->sTypoLineGap);
    } else if (hhea->ascender != 0 || hhea->descender != 0) {
        set(hhea->ascender, hhea->descender, hhea->lineGap);
    } else if (os2->sTypoAscender != 0 || os2->sTypoDescender != 0) {
        set(os2->sTypoAscender, os2->sTypoDescender, os2->sTypoLineGap);
    } else {
        set(os2->usWinAscent, -double(os2->usWinDescent), 0.0);
    }

    // 4. and 5. Decoration lines: both zero means the font says nothing; a zero thickness alone is absent.
    auto decoration = [&](std::int16_t position, std::int16_t thickness, std::optional<double>& positionOut,
                          std::optional<double>& thicknessOut) {
        if (position == 0 && thickness == 0) return;
        positionOut = scaled(position);
        if (thickness != 0) thicknessOut = scaled(thickness);
    };
    if (post) decoration(post->underlinePosition, post->underlineThickness, metrics.underline_position,
                         metrics.underline_thickness);
    if (os2) decoration(os2->yStrikeoutPosition, os2->yStrikeoutSize, metrics.strikethrough_position,
                        metrics.strikethrough_thickness);

    // 6. Cap and x height: the OS/2 values from version 2 on, else the outline tops of 'H' and 'x'.
    const GlyphMeasurer measurer(font, pxPerUnit);
    auto outlineTop = [&](char32_t character) {
        const auto glyph = font.glyphForCharacter(character);
        const auto box = glyph ? measurer.box(*glyph) : std::nullopt;
        return box ? box->yMax : 0.0;
    };
    metrics.cap_height = os2 && os2->sCapHeight ? scaled(*os2->sCapHeight) : outlineTop('H');
    metrics.ex_height = os2 && os2->sxHeight ? scaled(*os2->sxHeight) : outlineTop('x');

    // 7. and 8. The printable ASCII characters: the widest advance and the box around all of them. A
    // character the font lacks measures glyph 0.
    std::optional<MeasuredBox> asciiBox;
    for (char32_t character = 0x20; character <= 0x7E; ++character) {
        const std::uint32_t glyph = font.glyphForCharacter(character).value_or(0);
        metrics.cell_width = std::max(metrics.cell_width, measurer.advance(glyph));
        if (auto box = measurer.box(glyph)) {
            if (asciiBox) {
                asciiBox->add(*box);
            } else {
                asciiBox = box;
            }
        }
    }
    metrics.ascii_height = asciiBox ? asciiBox->yMax - asciiBox->yMin : 0.0;

    // 9. The ideograph width, unless its ink reaches past its advance.
    if (const auto glyph = font.glyphForCharacter(U'\u6C34')) {
        const double advance = measurer.advance(*glyph);
        const auto box = measurer.box(*glyph);
        const double width = box ? box->xMax - box->xMin : 0.0;
        if (width > advance) {
            const std::string_view family = familyName().empty() ? "<Error getting font name>" : familyName();
            kFaceMetricsLog.warning("(getMetrics) Width of glyph '\u6C34' for font \"{}\" is greater than its advance ({} > {}), "
                         "discarding ic_width metric.",
                         family, width, advance);
        } else {
            metrics.ic_width = advance;
        }
    }
    return metrics;
}

}  // namespace vessa::font
