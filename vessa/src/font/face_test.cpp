/*
 * Exercises Face, the wrapper that loads a font from embedded bytes or a file at a requested size.
 * The tests check how a size in points and dpi becomes pixels, that resizing and applying
 * variations keep the font bytes and metrics consistent, and how glyphs are looked up. They also
 * cover which fonts report colour glyphs and which inputs are refused with which Error. Each test
 * builds its own Face, so the tests share no state. Some cases read fixtures through fixture() and
 * others read fonts at fixed system paths, so those files must exist.
 */
#include "font/face.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include "font/embedded_fonts.h"
#include "font/fontconfig_test_support.h"

namespace vessa::font {
namespace {

using testing_support::fixture;


// At 96 dpi, 12 points become 12 × 96 / 72 = 16 pixels, which is the value the first test checks.
constexpr DesiredSize kTwelvePoints{12.0f, 96, 96};

TEST(Face, LoadsFromEmbeddedBytesWithoutACopy) {
    const auto bytes = embeddedFontData(EmbeddedFont::regular);
    ASSERT_GT(bytes.size(), 1000u);
    auto face = Face::initFromMemory(bytes, kTwelvePoints);
    ASSERT_TRUE(face.has_value()) << errorName(face.error());
    unsigned length = 0;
    // The pointer HarfBuzz reports for the blob equals the embedded span's own data pointer, which
    // shows the face wraps the bytes in place instead of copying them.
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(hb_blob_get_data(face->font().blob(), &length)), bytes.data());
    EXPECT_EQ(face->familyName(), "JetBrains Mono");
    EXPECT_EQ(face->font().pixels(), 16.0);
    EXPECT_FALSE(face->color().has_value());
    // With no colour state, even a real glyph index such as 1 must not count as a colour glyph.
    EXPECT_FALSE(face->isColorGlyph(1));

    // Each embedded style is a distinct font.
    for (auto style : {EmbeddedFont::bold, EmbeddedFont::italic, EmbeddedFont::bold_italic}) {
        auto other = Face::initFromMemory(embeddedFontData(style), kTwelvePoints);
        ASSERT_TRUE(other.has_value());
        EXPECT_EQ(other->familyName(), "JetBrains Mono");
        // The other face's style name is wrapped in std::string so that the comparison is by
        // content rather than by pointer.
        EXPECT_NE(other->font().freetypeFace()->style_name, std::string(face->font().freetypeFace()->style_name));
    }
}

// The products are expected to be computed in float, so 13 × 96 / 72 gives the float 17.333…
// widened to double. Only ydpi matters: the 300/72 row still gives 10.
TEST(Face, PixelSizeIsPointsTimesDpiOver72InSinglePrecision) {
    struct Case {
        DesiredSize size;
        double pixels;
    };
    const Case cases[] = {
        {{12.0f, 72, 72}, 12.0},
        {{12.0f, 96, 96}, 16.0},
        {{13.0f, 96, 96}, static_cast<double>(13.0f * 96.0f / 72.0f)},
        {{16.5f, 144, 144}, 33.0},
        {{10.0f, 300, 72}, 10.0},  // xdpi is carried along, not used
    };
    for (const Case& c : cases) EXPECT_EQ(c.size.pixels(), c.pixels) << c.size.points << " " << c.size.ydpi;
    // Computing the same size in double gives a different value, which proves the conversion is
    // done in single precision.
    EXPECT_NE(DesiredSize({13.0f, 96, 96}).pixels(), 13.0 * 96.0 / 72.0);
}

TEST(Face, SetSizeReplacesTheFontAndKeepsTheBytes) {
    auto face = Face::initFromMemory(embeddedFontData(EmbeddedFont::regular), kTwelvePoints);
    ASSERT_TRUE(face.has_value());
    // A synthetic bold value is set before the resize so the test can check that setSize clears
    // it.
    face->synthetic_bold = 1.5;
    hb_blob_t* blob = face->font().blob();
    ASSERT_TRUE(face->setSize({24.0f, 144, 144}).has_value());
    EXPECT_EQ(face->font().pixels(), 48.0);
    EXPECT_EQ(face->size(), (DesiredSize{24.0f, 144, 144}));
    // The same blob pointer after the resize shows the new font is built over the same bytes.
    EXPECT_EQ(face->font().blob(), blob);
    EXPECT_FALSE(face->synthetic_bold.has_value());
    // FreeType's pixels per em must follow the new size: 24 × 144 / 72 = 48.
    EXPECT_EQ(face->font().freetypeFace()->size->metrics.y_ppem, 48);
}

TEST(Face, VariationsOfAbsentAxesAreIgnored) {
    // The installed JetBrains Mono files are static: a weight axis value changes nothing and is no error.
    auto face = Face::initFromMemory(embeddedFontData(EmbeddedFont::regular), kTwelvePoints);
    ASSERT_TRUE(face.has_value());
    const FaceMetrics before = face->metrics();
    const FontVariation weight[] = {{openTypeTag("wght"), 700.0}};
    ASSERT_TRUE(face->setVariations(weight).has_value());
    // Metrics must compare equal because the axis does not exist in this font. An empty variation
    // list must also be accepted.
    EXPECT_EQ(face->metrics(), before);
    EXPECT_TRUE(face->setVariations({}).has_value());
}

TEST(Face, VariationsApplyToTheOutlinesAndSurviveAResize) {
    // The fixture's weight axis raises the top of 'H' from 700 to 900 units between weights 400 and 900; its
    // cap height is measured on that outline.
    auto face = Face::initFromFile(fixture("weight_axis.ttf").c_str(), {10.0f, 72, 72});
    ASSERT_TRUE(face.has_value());
    auto capHeight = [&] { return face->metrics().cap_height.value_or(-1.0); };
    EXPECT_DOUBLE_EQ(capHeight(), 7.0);

    struct Step {
        std::string name;
        std::vector<FontVariation> variations;
        std::optional<DesiredSize> size;
        double capHeight;
    };
    // The steps run in order and each builds on the state left by the previous one. At 20 pixels,
    // weight 650 lies halfway between 400 and 900, so the top is 800 units, or 16 pixels. Weight
    // 5000 is clamped to 900, giving 18 pixels. With repeated axes the later 400 wins, giving 700
    // units, or 14 pixels. The wdth-only step expects weight 900 to stay in effect.
    const Step steps[] = {
        {"weight 900", {{openTypeTag("wght"), 900.0}}, std::nullopt, 9.0},
        {"an axis the font lacks keeps the weight", {{openTypeTag("wdth"), 50.0}}, std::nullopt, 9.0},
        {"a new size keeps the weight", {}, DesiredSize{20.0f, 72, 72}, 18.0},
        {"weight 650, halfway", {{openTypeTag("wght"), 650.0}}, std::nullopt, 16.0},
        {"a weight beyond the axis is held at its end", {{openTypeTag("wght"), 5000.0}}, std::nullopt, 18.0},
        {"the last value of an axis wins", {{openTypeTag("wght"), 900.0}, {openTypeTag("wght"), 400.0}}, std::nullopt,
         14.0},
    };
    for (const Step& step : steps) {
        // Steps with no variations skip setVariations altogether, so they test only the resize.
        if (!step.variations.empty()) {
            ASSERT_TRUE(face->setVariations(step.variations).has_value()) << step.name;
        }
        if (step.size) {
            ASSERT_TRUE(face->setSize(*step.size).has_value()) << step.name;
        }
        EXPECT_DOUBLE_EQ(capHeight(), step.capHeight) << step.name;
    }
}

TEST(Face, GlyphLookupFollowsTheCharacterMap) {
    auto face = Face::initFromMemory(embeddedFontData(EmbeddedFont::regular), kTwelvePoints);
    ASSERT_TRUE(face.has_value());
    const auto a = face->font().glyphForCharacter(U'A');
    ASSERT_TRUE(a.has_value());
    // The result must agree with FreeType's own character-map lookup.
    EXPECT_EQ(*a, FT_Get_Char_Index(face->font().freetypeFace(), 'A'));
    EXPECT_NE(face->font().glyphForCharacter(U'B'), a);
    // U+10FFFD is a valid code point that this font does not map. 0x110000 is one past the largest
    // Unicode code point and must be rejected rather than looked up.
    EXPECT_FALSE(face->font().glyphForCharacter(U'\U0010FFFD').has_value());
    EXPECT_FALSE(face->font().glyphForCharacter(0x110000).has_value());
}

TEST(Face, ColourGlyphs) {
    struct Case {
        std::string name;
        std::string path;
        bool colour;  // the face has a colour state
        std::vector<std::uint16_t> colourGlyphs, plainGlyphs;
    };
    // In the first case the ranges are inclusive: 10, 12, 20 and 25 are colour, while 9, 13 and 26
    // just outside are not. For sbix and CBDT fonts every index, including 0 and 65535, counts as
    // colour. A COLR-only font has a colour state yet reports no colour glyph.
    const Case cases[] = {
        {"ranges 10-12 and 20-25", fixture("svg_ranges.ttf"), true, {10, 11, 22, 25, 12, 20}, {15, 30, 0, 9, 13, 26}},
        {"records past the table's end", fixture("svg_past_end.ttf"), true, {10, 11, 22, 25}, {15, 30}},
        {"sbix makes every glyph colour", fixture("sbix.ttf"), true, {0, 1, 7, 34, 65535}, {}},
        {"colour layers only: no colour glyph in this sense", fixture("colr_only.ttf"), true, {}, {0, 10, 22}},
        {"CBDT bitmaps count like sbix", "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf", true, {0, 100, 2000}, {}},
        {"no colour", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", false, {}, {0, 36, 1000}},
    };
    for (const Case& c : cases) {
        auto face = Face::initFromFile(c.path.c_str(), kTwelvePoints);
        ASSERT_TRUE(face.has_value()) << c.name << ": " << errorName(face.error());
        EXPECT_EQ(face->color().has_value(), c.colour) << c.name;
        for (std::uint16_t glyph : c.colourGlyphs) EXPECT_TRUE(face->isColorGlyph(glyph)) << c.name << " " << glyph;
        for (std::uint16_t glyph : c.plainGlyphs) EXPECT_FALSE(face->isColorGlyph(glyph)) << c.name << " " << glyph;
    }
}

TEST(Face, RefusedFonts) {
    const std::string directory = ::testing::TempDir();
    const std::string fifo = directory + "/font_face_test_fifo";
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string name;
        std::string path;
        Error error;
    };
    const Case cases[] = {
        {"SVG table of version 1", fixture("svg_version1.ttf"), Error::InvalidSVGTable},
        {"no such file", directory + "/no-such-font.ttf", Error::FileNotFound},
        {"a directory", directory, Error::FontInitFailure},
        {"a FIFO is not opened for reading", fifo, Error::FontInitFailure},
        {"not a font", fixture("make_fixtures.py"), Error::FontInitFailure},
    };
    for (const Case& c : cases) {
        auto face = Face::initFromFile(c.path.c_str(), kTwelvePoints);
        ASSERT_FALSE(face.has_value()) << c.name;
        EXPECT_EQ(face.error(), c.error) << c.name << ": " << errorName(face.error());
    }
    ::unlink(fifo.c_str());

    const std::uint8_t garbage[] = {0, 1, 0, 0, 0, 9, 1, 2, 3, 4, 5, 6, 7};
    // Both a short run of bytes and an empty span must fail with the same error rather than crash.
    EXPECT_EQ(Face::initFromMemory(garbage, kTwelvePoints).error(), Error::FontInitFailure);
    EXPECT_EQ(Face::initFromMemory({}, kTwelvePoints).error(), Error::FontInitFailure);
}

// Fonts cut short or with damaged bytes are refused or measured; nothing reads outside the bytes (the
// sanitizers watch) and nothing measures to a value that is not finite.
TEST(Face, DamagedFontsAreRefusedOrMeasuredCleanly) {
    std::vector<std::vector<std::uint8_t>> fonts;
    for (const char* name : {"svg_ranges.ttf", "sbix.ttf", "win_metrics.ttf", "os2_v1.ttf"}) {
        FILE* file = std::fopen(fixture(name).c_str(), "rb");
        ASSERT_NE(file, nullptr) << name;
        // Each fixture is read into a 64 KiB buffer, which is then trimmed to the number of bytes
        // actually read.
        std::vector<std::uint8_t> bytes(1 << 16);
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
        std::fclose(file);
        fonts.push_back(std::move(bytes));
    }
    const auto embedded = embeddedFontData(EmbeddedFont::regular);
    fonts.emplace_back(embedded.begin(), embedded.end());

    std::uint32_t random = 20261214;
    // A linear congruential generator with a fixed seed makes the damage the same on every run, so
    // failures can be reproduced.
    auto next = [&] { return random = random * 1664525u + 1013904223u; };
    for (const auto& font : fonts) {
        for (int round = 0; round < 40; ++round) {
            std::vector<std::uint8_t> damaged(font.begin(), font.end());
            if (round % 2 == 0) {
                // Even rounds truncate the font to a length below the original, which can be zero.
                damaged.resize(next() % damaged.size());  // cut short
            } else {
                // Damage the table directory and the first tables, where lengths and offsets live.
                for (int flip = 0; flip < 8; ++flip) damaged[next() % std::min<std::size_t>(damaged.size(), 1024)] ^= next();
            }
            auto face = Face::initFromMemory(damaged, kTwelvePoints);
            // A refused font is an acceptable outcome, so only faces that do load are measured.
            if (!face) continue;
            const FaceMetrics metrics = face->metrics();
            for (double value : {metrics.cell_width, metrics.ascent, metrics.descent, metrics.line_gap}) {
                EXPECT_TRUE(std::isfinite(value)) << round;
            }
            // The results are discarded; the calls exist only to make the face read its colour
            // tables from the damaged bytes.
            for (std::uint16_t glyph = 0; glyph < 40; ++glyph) (void)face->isColorGlyph(glyph);
        }
    }
}

TEST(Face, AFailedResizeLeavesTheFaceAsItWas) {
    auto face = Face::initFromMemory(embeddedFontData(EmbeddedFont::regular), kTwelvePoints);
    ASSERT_TRUE(face.has_value());
    FT_Face before = face->font().freetypeFace();
    for (float points : {NAN, INFINITY}) {
        // A NaN or infinite point size must be refused, and the FT_Face pointer and stored size
        // must stay exactly as before.
        EXPECT_FALSE(face->setSize({points, 72, 72}).has_value());
        EXPECT_EQ(face->font().freetypeFace(), before);
        EXPECT_EQ(face->size(), kTwelvePoints);
    }
}

}  // namespace
}  // namespace vessa::font
