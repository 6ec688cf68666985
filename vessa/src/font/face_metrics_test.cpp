#include "font/face_metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_BBOX_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include "font/cell_metrics.h"
#include "font/embedded_fonts.h"
#include "font/face.h"
#include "os/log_capture.h"
#include "font/fontconfig_test_support.h"

namespace vessa::font {
namespace {

using testing_support::fixture;


constexpr double kPixelTolerance = 1.0 / 64.0;

void expectNear(std::optional<double> actual, std::optional<double> expected, double tolerance, const std::string& what) {
    ASSERT_EQ(actual.has_value(), expected.has_value()) << what;
    if (actual) {
        EXPECT_NEAR(*actual, *expected, tolerance) << what;
    }
}

TEST(FaceMetrics, FreetypeRefusesFontsWhoseHeadItCannotUse) {
    // These heads never reach the measurement, which would log "error parsing head table: error.EndOfStream"
    // for the first and scale by 0 rather than divide by it for the second: FreeType refuses the whole font.
    // The reader's own EndOfStream for a short head is covered with the other table lengths.
    for (const char* file : {"head_40.ttf", "units_per_em_0.ttf"}) {
        auto face = Face::initFromFile(fixture(file).c_str(), {10.0f, 72, 72});
        ASSERT_FALSE(face.has_value()) << file;
        EXPECT_EQ(face.error(), Error::FontInitFailure) << file;
    }
}

TEST(FaceMetrics, DerivedValuesFallBackInOrder) {
    FaceMetrics metrics;
    metrics.ascent = 12;
    metrics.descent = -4;
    metrics.line_gap = 1;
    metrics.cell_width = 3;
    EXPECT_EQ(metrics.capHeight(), 9.0);
    EXPECT_EQ(metrics.exHeight(), 6.75);
    EXPECT_EQ(metrics.asciiHeight(), 13.5);
    EXPECT_EQ(metrics.icWidth(), 6.0);  // the smaller of 13.5 and 2 × 3
    EXPECT_EQ(metrics.lineHeight(), 17.0);
    metrics.cap_height = 0.0;  // present but not usable
    metrics.ex_height = -1.0;
    metrics.ascii_height = 5.0;
    metrics.ic_width = 11.0;
    EXPECT_EQ(metrics.capHeight(), 9.0);
    EXPECT_EQ(metrics.exHeight(), 6.75);
    EXPECT_EQ(metrics.asciiHeight(), 5.0);
    EXPECT_EQ(metrics.icWidth(), 11.0);
}

// The fixtures are built by testdata/make_fixtures.py: 1000 units per em unless stated, advances of 600 units,
// 'H' 700 and 'x' 500 units tall, U+6C34 1000 wide on an advance of 1000.
TEST(FaceMetrics, FixtureCases) {
    struct Case {
        std::string name;
        std::string file;
        double pixels;
        FaceMetrics expected;
        std::vector<LogEntry> log;
    };
    auto metrics = [](double px, double ascent, double descent, double lineGap) {
        FaceMetrics m;
        m.px_per_em = px;
        m.cell_width = 0.6 * px;
        m.ascent = ascent;
        m.descent = descent;
        m.line_gap = lineGap;
        m.underline_position = -0.1 * px;
        m.underline_thickness = 0.05 * px;
        m.strikethrough_position = 0.26 * px;
        m.strikethrough_thickness = 0.05 * px;
        m.cap_height = 0.7 * px;
        m.ex_height = 0.5 * px;
        m.ascii_height = 0.7 * px;
        m.ic_width = px;
        return m;
    };
    FaceMetrics postNoThickness = metrics(10, 8, -2, 0);
    postNoThickness.underline_position = -1.5;
    postNoThickness.underline_thickness.reset();
    postNoThickness.strikethrough_position.reset();
    postNoThickness.strikethrough_thickness.reset();
    FaceMetrics wideWater = metrics(10, 8, -2, 0);
    wideWater.ic_width.reset();
    FaceMetrics win = metrics(16, 14.84375, -3.90625, 0);
    for (auto* field : {&win.underline_position, &win.underline_thickness, &win.strikethrough_position,
                        &win.strikethrough_thickness, &win.cap_height, &win.ex_height, &win.ascii_height}) {
        **field *= 1000.0 / 2048.0;
    }
    win.cell_width *= 1000.0 / 2048.0;
    win.ic_width = 16 * 1000.0 / 2048.0;
    FaceMetrics noOs2 = metrics(10, 8, -2, 0);
    noOs2.strikethrough_position.reset();
    noOs2.strikethrough_thickness.reset();
    const Case cases[] = {
        {"OS/2 version 1: cap and x height from the outlines", "os2_v1.ttf", 10, metrics(10, 8, -2, 0), {}},
        {"an OS/2 table in the short form", "os2_short.ttf", 10, noOs2,
         {{LogLevel::Warning, "font_face", "error parsing OS/2 table: error.EndOfStream"}}},
        {"win metrics when hhea and typo are 0", "win_metrics.ttf", 16, win, {}},
        {"USE_TYPO_METRICS wins over non-zero hhea", "use_typo.ttf", 10, metrics(10, 7.5, -2.5, 1), {}},
        {"post -150/0 and no strikeout", "post_no_thickness.ttf", 10, postNoThickness, {}},
        {"a U+6C34 wider than its advance", "wide_water.ttf", 10, wideWater,
         {{LogLevel::Warning, "font_face",
           "(getMetrics) Width of glyph '\u6C34' for font \"Fixture\" is greater than its advance (12 > 10), "
           "discarding ic_width metric."}}},
    };
    for (const Case& c : cases) {
        auto face = Face::initFromFile(fixture(c.file).c_str(), {static_cast<float>(c.pixels), 72, 72});
        ASSERT_TRUE(face.has_value()) << c.name << ": " << errorName(face.error());
        LogCapture log;
        const FaceMetrics m = face->metrics();
        const FaceMetrics& e = c.expected;
        EXPECT_NEAR(m.px_per_em, e.px_per_em, 1e-9) << c.name;
        EXPECT_NEAR(m.cell_width, e.cell_width, 1e-9) << c.name;
        EXPECT_NEAR(m.ascent, e.ascent, 1e-9) << c.name;
        EXPECT_NEAR(m.descent, e.descent, 1e-9) << c.name;
        EXPECT_NEAR(m.line_gap, e.line_gap, 1e-9) << c.name;
        expectNear(m.underline_position, e.underline_position, 1e-9, c.name + ": underline position");
        expectNear(m.underline_thickness, e.underline_thickness, 1e-9, c.name + ": underline thickness");
        expectNear(m.strikethrough_position, e.strikethrough_position, 1e-9, c.name + ": strikethrough position");
        expectNear(m.strikethrough_thickness, e.strikethrough_thickness, 1e-9, c.name + ": strikethrough thickness");
        expectNear(m.cap_height, e.cap_height, 1e-9, c.name + ": cap height");
        expectNear(m.ex_height, e.ex_height, 1e-9, c.name + ": ex height");
        expectNear(m.ascii_height, e.ascii_height, 1e-9, c.name + ": ascii height");
        expectNear(m.ic_width, e.ic_width, 1e-9, c.name + ": ic width");
        for (double value : {m.cell_width, m.ascent, m.descent, m.line_gap}) EXPECT_TRUE(std::isfinite(value)) << c.name;
        EXPECT_EQ(log.entries(), c.log) << c.name;
    }
}

// FreeType's own reading of a font at a size: its parsed tables, its advances and its outline boxes. FreeType
// may round the size to whole pixels per em for fonts that ask for it; its scaled numbers are brought back to
// the exact size by the ratio of the two scales.
class FreetypeOracle {
  public:
    enum class Vertical { hhea, typo };

    FreetypeOracle() { FT_Init_FreeType(&library_); }
    ~FreetypeOracle() { FT_Done_FreeType(library_); }

    FaceMetrics measure(const std::string& path, double pixels, Vertical vertical) {
        FT_Face face = nullptr;
        EXPECT_EQ(FT_New_Face(library_, path.c_str(), 0, &face), 0) << path;
        if (face == nullptr) return {};
        const bool scalable = FT_IS_SCALABLE(face);
        if (scalable) {
            EXPECT_EQ(FT_Set_Char_Size(face, 0, std::lround(pixels * 64.0), 72, 72), 0);
        } else {
            EXPECT_EQ(FT_Select_Size(face, 0), 0);
        }
        const auto* head = static_cast<TT_Header*>(FT_Get_Sfnt_Table(face, FT_SFNT_HEAD));
        const auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
        const auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        const auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
        const double pxPerUnit = pixels / head->Units_Per_EM;
        // Pixels of one 26.6 unit of FreeType's scaled numbers, at the exact size.
        const double scale =
            scalable ? pxPerUnit / (double(face->size->metrics.y_scale) / 65536.0 / 64.0) / 64.0 : 0.0;

        FaceMetrics m;
        m.px_per_em = pixels;
        if (vertical == Vertical::hhea) {
            m.ascent = hhea->Ascender * pxPerUnit;
            m.descent = hhea->Descender * pxPerUnit;
            m.line_gap = hhea->Line_Gap * pxPerUnit;
        } else {
            m.ascent = os2->sTypoAscender * pxPerUnit;
            m.descent = os2->sTypoDescender * pxPerUnit;
            m.line_gap = os2->sTypoLineGap * pxPerUnit;
        }
        m.underline_position = post->underlinePosition * pxPerUnit;
        m.underline_thickness = post->underlineThickness * pxPerUnit;
        m.strikethrough_position = os2->yStrikeoutPosition * pxPerUnit;
        m.strikethrough_thickness = os2->yStrikeoutSize * pxPerUnit;

        auto advance = [&](FT_UInt glyph) {
            FT_Fixed value = 0;
            if (!scalable) {
                FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &value);
                return value * pxPerUnit;
            }
            FT_Get_Advance(face, glyph, FT_LOAD_NO_HINTING, &value);
            return double(value) / 1024.0 * scale;  // 16.16 pixels, 1024 of them to one 26.6 unit
        };
        auto box = [&](FT_UInt glyph) -> std::optional<FT_BBox> {
            if (!scalable || FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return {};
            if (face->glyph->outline.n_points == 0) return {};
            FT_BBox bounds;
            FT_Outline_Get_BBox(&face->glyph->outline, &bounds);
            return bounds;
        };
        m.cap_height = os2->version >= 2 ? os2->sCapHeight * pxPerUnit : box(FT_Get_Char_Index(face, 'H'))->yMax * scale;
        m.ex_height = os2->version >= 2 ? os2->sxHeight * pxPerUnit : box(FT_Get_Char_Index(face, 'x'))->yMax * scale;

        std::optional<FT_BBox> ascii;
        for (FT_ULong character = 0x20; character <= 0x7E; ++character) {
            const FT_UInt glyph = FT_Get_Char_Index(face, character);
            m.cell_width = std::max(m.cell_width, advance(glyph));
            if (auto bounds = box(glyph)) {
                if (!ascii) ascii = bounds;
                ascii->yMin = std::min(ascii->yMin, bounds->yMin);
                ascii->yMax = std::max(ascii->yMax, bounds->yMax);
            }
        }
        if (ascii) m.ascii_height = double(ascii->yMax - ascii->yMin) * scale;
        if (const FT_UInt water = FT_Get_Char_Index(face, 0x6C34)) m.ic_width = advance(water);
        FT_Done_Face(face);
        return m;
    }

  private:
    FT_Library library_ = nullptr;
};

// Every field the tables give, and the measured ones, agree with FreeType's numbers within 1/64 px; the cell
// grid derived from them is pinned by the rows below.
//
// Two rows by hand, JetBrains Mono Regular (1000 units per em, USE_TYPO_METRICS: ascender 1020, descender
// −300, gap 0; advance 600; underline −155 / 50; strikeout 320 / 50; x height 550):
// - 12 pt at 72 dpi, 12 px: ascent 12.24, descent −3.6, face height 15.84 → cell height 16; face baseline 3.6,
//   baseline round(3.6 − 0.16 ÷ 2) = 4; top 12; cell width round(7.2) = 7; underline round(12 + 1.86) = 14,
//   thickness ceil(0.6) = 1; strikethrough round(12 − 3.84) = 8, thickness 1.
// - 9 pt at 96 dpi, 12 px: the same pixel size, so the same row.
// And DejaVu Sans Mono at 12 pt and 96 dpi, 16 px (2048 units per em, hhea 1901 / −483 / 0, advance 1233,
// underline −40 / 90, strikeout 530 / 102): ascent 14.85, descent −3.77, face height 18.625 → cell height 19;
// baseline round(3.77 − 0.375 ÷ 2) = 4, top 15; cell width round(9.63) = 10; underline round(15 + 0.31) = 15,
// thickness ceil(0.70) = 1; strikethrough round(15 − 4.14) = 11, thickness ceil(0.80) = 1.
TEST(FaceMetrics, MatchFreetypeAndPinTheCellGrid) {
    const std::string kJetBrainsMono = "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf";
    const std::string kDejaVuSansMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    const std::string kNotoColorEmoji = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
    const std::string kNotoSansCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
    struct Row {
        std::string font;  // empty: the embedded Regular
        float points;
        std::uint16_t dpi;
        FreetypeOracle::Vertical vertical;
        // cell width, height, baseline, underline position and thickness, strikethrough position and thickness
        std::uint32_t cell[7];
    };
    using V = FreetypeOracle::Vertical;
    const Row rows[] = {
        {"", 9.0f, 72, V::typo, {5, 12, 3, 10, 1, 6, 1}},
        {"", 9.0f, 96, V::typo, {7, 16, 4, 14, 1, 8, 1}},
        {"", 9.0f, 144, V::typo, {11, 24, 5, 22, 1, 13, 1}},
        {"", 9.0f, 192, V::typo, {14, 32, 7, 29, 2, 17, 2}},
        {"", 12.0f, 72, V::typo, {7, 16, 4, 14, 1, 8, 1}},
        {"", 12.0f, 96, V::typo, {10, 21, 5, 18, 1, 11, 1}},
        {"", 12.0f, 144, V::typo, {14, 32, 7, 29, 2, 17, 2}},
        {"", 12.0f, 192, V::typo, {19, 42, 10, 37, 2, 22, 2}},
        {"", 13.0f, 72, V::typo, {8, 17, 4, 15, 1, 9, 1}},
        {"", 13.0f, 96, V::typo, {10, 23, 5, 21, 1, 12, 1}},
        {"", 13.0f, 144, V::typo, {16, 34, 8, 30, 2, 18, 2}},
        {"", 13.0f, 192, V::typo, {21, 46, 10, 41, 2, 25, 2}},
        {"", 16.5f, 72, V::typo, {10, 22, 5, 20, 1, 12, 1}},
        {"", 16.5f, 96, V::typo, {13, 29, 7, 25, 2, 15, 2}},
        {"", 16.5f, 144, V::typo, {20, 44, 10, 39, 2, 23, 2}},
        {"", 16.5f, 192, V::typo, {26, 58, 13, 52, 3, 31, 3}},
        {"", 24.0f, 72, V::typo, {14, 32, 7, 29, 2, 17, 2}},
        {"", 24.0f, 96, V::typo, {19, 42, 10, 37, 2, 22, 2}},
        {"", 24.0f, 144, V::typo, {29, 63, 15, 55, 3, 33, 3}},
        {"", 24.0f, 192, V::typo, {38, 84, 19, 75, 4, 45, 4}},
        {kDejaVuSansMono, 12.0f, 96, V::hhea, {10, 19, 4, 15, 1, 11, 1}},
        {kDejaVuSansMono, 13.0f, 144, V::hhea, {16, 30, 6, 25, 2, 17, 2}},
        {kNotoColorEmoji, 12.0f, 96, V::hhea, {20, 19, 4, 25, 2, 11, 1}},
        {kNotoSansCjk, 12.0f, 96, V::hhea, {15, 23, 5, 20, 1, 13, 1}},
    };
    FreetypeOracle oracle;
    for (const Row& row : rows) {
        const DesiredSize size{row.points, row.dpi, row.dpi};
        const std::string name = (row.font.empty() ? "embedded" : row.font) + " " + std::to_string(row.points) +
                                 " pt " + std::to_string(row.dpi) + " dpi";
        auto face = row.font.empty() ? Face::initFromMemory(embeddedFontData(EmbeddedFont::regular), size)
                                     : Face::initFromFile(row.font.c_str(), size);
        ASSERT_TRUE(face.has_value()) << name;
        const FaceMetrics m = face->metrics();
        const FaceMetrics e = oracle.measure(row.font.empty() ? kJetBrainsMono : row.font, size.pixels(), row.vertical);
        EXPECT_DOUBLE_EQ(m.px_per_em, e.px_per_em) << name;
        EXPECT_NEAR(m.ascent, e.ascent, kPixelTolerance) << name;
        EXPECT_NEAR(m.descent, e.descent, kPixelTolerance) << name;
        EXPECT_NEAR(m.line_gap, e.line_gap, kPixelTolerance) << name;
        EXPECT_NEAR(m.cell_width, e.cell_width, kPixelTolerance) << name;
        expectNear(m.underline_position, e.underline_position, kPixelTolerance, name + ": underline position");
        expectNear(m.underline_thickness, e.underline_thickness, kPixelTolerance, name + ": underline thickness");
        expectNear(m.strikethrough_position, e.strikethrough_position, kPixelTolerance, name + ": strikethrough");
        expectNear(m.strikethrough_thickness, e.strikethrough_thickness, kPixelTolerance, name + ": strikethrough");
        expectNear(m.cap_height, e.cap_height, kPixelTolerance, name + ": cap height");
        expectNear(m.ex_height, e.ex_height, kPixelTolerance, name + ": ex height");
        if (e.ascii_height) {
            expectNear(m.ascii_height, e.ascii_height, kPixelTolerance, name + ": ascii height");
        } else {
            EXPECT_GT(m.ascii_height.value_or(0.0), 0.0) << name;  // bitmap glyphs: measured on their strike
        }
        expectNear(m.ic_width, e.ic_width, kPixelTolerance, name + ": ic width");

        const CellMetrics cell = calcCellMetrics(m, {});
        const std::uint32_t actual[7] = {cell.cell_width,          cell.cell_height,          cell.cell_baseline,
                                         cell.underline_position,  cell.underline_thickness,  cell.strikethrough_position,
                                         cell.strikethrough_thickness};
        EXPECT_EQ(std::vector<std::uint32_t>(actual, actual + 7), std::vector<std::uint32_t>(row.cell, row.cell + 7))
            << name;
        // VESSA_PRINT_CELL_ROWS=1 prints the rows as they come out, for a deliberate change of the rules.
        if (std::getenv("VESSA_PRINT_CELL_ROWS") != nullptr) {
            std::printf("{\"%s\", %#gf, %u, V::%s, {%u, %u, %u, %u, %u, %u, %u}},\n", row.font.c_str(), row.points,
                        row.dpi, row.vertical == V::hhea ? "hhea" : "typo", actual[0], actual[1], actual[2], actual[3],
                        actual[4], actual[5], actual[6]);
        }
    }
}

}  // namespace
}  // namespace vessa::font
