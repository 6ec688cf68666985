/*
 * Checks readGlyfOutline against hand-built glyph bytes for each accepted shape and each refusal.
 * It then checks it against FreeType for every glyph of an installed font. In the font test, each
 * glyph is sent as an APC register command through ApcHandler and GlyphProtocol::execute, and the
 * stored outline at U+E000 is compared point by point with FreeType's unscaled, unhinted load.
 */
#include "protocols/glyf_outline.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <fmt/format.h>

#include <string>
#include <vector>

#include "protocols/glyph_protocol.h"
#include "protocols/glyph_test_support.h"
#include "terminal/terminal_test_support.h"

namespace vessa {
namespace {

using test_support::putU16;
using test_support::simpleGlyf;

// Writes the contour count and pads to the 10-byte header with a zero bounding box.
std::vector<std::uint8_t> header(std::int16_t contours) {
    std::vector<std::uint8_t> out;
    putU16(out, static_cast<std::uint16_t>(contours));
    out.resize(10);
    return out;
}

std::vector<std::uint8_t> concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Prints the end points, then each point as x,y with "~" marking off-curve points, or prints the
// error name.
std::string describe(const std::expected<GlyphOutline, Error>& outline) {
    if (!outline) return fmt::format("{}", outline.error());
    std::string out = fmt::format("ends {} |", fmt::join(outline->endPoints, ","));
    for (const GlyphPoint& p : outline->points) out += fmt::format(" {}{},{}", p.onCurve ? "" : "~", p.x, p.y);
    return out;
}

TEST(GlyfOutline, ReadsSimpleGlyphsAndRefusesTheRest) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string outline;
    };
    // End point 1 (two points), no instructions, one flag repeated once (on curve, x a positive
    // byte, y unchanged), then the x bytes 10 and 20.
    const std::vector<std::uint8_t> repeated = {0, 1, 0, 0, 0x3B, 1, 10, 20};
    // In "flags cut short", end point 2 needs three flags but only two are given. In "coordinates
    // cut short", flag 0 needs a two-byte x word but only one byte follows. The empty expectation
    // for 5,461 points triggers the size-only check below.
    const Case cases[] = {
        {"too short", {0, 1, 0, 0, 0, 0, 0, 0, 0}, "error.MalformedPayload"},
        {"composite", header(-1), "error.CompositeUnsupported"},
        {"no contours", header(0), "ends  |"},
        {"no contours, no instructions", concat(header(0), {0, 0, 9}), "ends  |"},
        {"no contours, instructions", concat(header(0), {0, 1}), "error.HintingUnsupported"},
        {"end points not increasing", concat(header(2), {0, 3, 0, 3, 0, 0}), "error.MalformedPayload"},
        {"instructions", concat(header(1), {0, 0, 0, 1, 0xB0}), "error.HintingUnsupported"},
        {"end points cut short", concat(header(2), {0, 3}), "error.MalformedPayload"},
        {"flags cut short", concat(header(1), {0, 2, 0, 0, 0x31, 0x31}), "error.MalformedPayload"},
        {"repeat past the points", concat(header(1), {0, 1, 0, 0, 0x39, 2}), "error.MalformedPayload"},
        {"repeated flags", concat(header(1), repeated), "ends 1 | 10,0 30,0"},
        {"coordinates cut short", concat(header(1), {0, 0, 0, 0, 0x00, 0x01}), "error.MalformedPayload"},
        {"words and bytes", simpleGlyf({{2}, {{-300, 5, true}, {-300, 0, false}, {100, -1000, true}}}),
         "ends 2 | -300,5 ~-300,0 100,-1000"},
        {"two contours, trailing bytes",
         concat(simpleGlyf({{0, 1}, {{1, 1, true}, {2, 2, true}}}), {1, 2, 3}), "ends 0,1 | 1,1 2,2"},
        {"5,461 points", simpleGlyf(test_support::zigzagOutline(5461)), ""},
        {"5,462 points", simpleGlyf(test_support::zigzagOutline(5462)), "error.PayloadTooLarge"},
        {"5,462 points by end point alone", concat(header(1), {0x15, 0x55, 0, 0}), "error.PayloadTooLarge"},
    };
    for (const Case& c : cases) {
        const auto outline = readGlyfOutline(c.bytes);
        if (c.outline.empty()) {
            ASSERT_TRUE(outline) << c.name;
            EXPECT_EQ(outline->points.size(), 5461u);
            continue;
        }
        EXPECT_EQ(describe(outline), c.outline) << c.name;
    }
}

// Every glyph of a real hinted TrueType font, taken from its raw tables and checked against
// FreeType's own unscaled, unhinted outline.
TEST(GlyfOutline, AgreesWithFreeTypeOnEveryGlyphOfJetBrainsMono) {
    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face;
    ASSERT_EQ(FT_New_Face(library, "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf", 0, &face), 0)
        << "install fonts-jetbrains-mono";
    // The first call, with a null buffer, only returns the table's length; the second call fills
    // the buffer.
    const auto table = [&](FT_ULong tag) {
        FT_ULong length = 0;
        EXPECT_EQ(FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length), 0);
        std::vector<std::uint8_t> bytes(length);
        EXPECT_EQ(FT_Load_Sfnt_Table(face, tag, 0, bytes.data(), &length), 0);
        return bytes;
    };
    const std::vector<std::uint8_t> glyf = table(TTAG_glyf);
    const std::vector<std::uint8_t> loca = table(TTAG_loca);
    const auto* head = static_cast<const TT_Header*>(FT_Get_Sfnt_Table(face, FT_SFNT_HEAD));
    ASSERT_NE(head, nullptr);
    // The short loca format stores half the offset in 16 bits, so an entry of 0x0010 means byte
    // 32. The long format stores the offset directly in 32 bits.
    const auto offset = [&](FT_Long glyph) -> std::size_t {
        if (head->Index_To_Loc_Format == 0) return 2u * (loca[2 * glyph] << 8 | loca[2 * glyph + 1]);
        const std::size_t at = 4 * static_cast<std::size_t>(glyph);
        return std::size_t{loca[at]} << 24 | std::size_t{loca[at + 1]} << 16 | std::size_t{loca[at + 2]} << 8 |
               loca[at + 3];
    };

    auto terminal = test_support::makeTerminal(10, 4);
    // Registers the bytes at code point E000 using APC 25a1, then returns the register reply for
    // its status or reason.
    const auto registerBytes = [&](const std::vector<std::uint8_t>& bytes) {
        const std::string payload = "r;cp=e000;" + test_support::base64(bytes);
        ApcHandler handler;
        handler.start();
        handler.feed(std::span(reinterpret_cast<const std::uint8_t*>("25a1;"), 5));
        handler.feed(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
        const auto command = handler.finish();
        EXPECT_TRUE(command);
        const auto reply = GlyphProtocol::execute(*terminal, std::get<GlyphProtocolCommand>(command->command));
        EXPECT_TRUE(reply);
        return std::get<GlyphReply::Register>(reply->reply);
    };

    std::size_t simple = 0, composite = 0, hinted = 0;
    for (FT_Long glyph = 0; glyph < face->num_glyphs; ++glyph) {
        SCOPED_TRACE(glyph);
        const std::size_t start = offset(glyph), end = offset(glyph + 1);
        if (end <= start) continue;  // an empty glyph (a space) has no description at all
        const std::vector<std::uint8_t> bytes(glyf.begin() + static_cast<std::ptrdiff_t>(start),
                                              glyf.begin() + static_cast<std::ptrdiff_t>(end));
        const auto contours = static_cast<std::int16_t>(bytes[0] << 8 | bytes[1]);
        if (contours < 0) {
            ++composite;
            EXPECT_EQ(registerBytes(bytes).reason, GlyphReason::CompositeUnsupported);
            continue;
        }
        // The instructions go, and their length becomes 0.
        const std::size_t lengthAt = 10 + 2 * static_cast<std::size_t>(contours);
        // The instruction length sits right after the end points; with 2 contours it is at byte
        // 14.
        const std::size_t instructions = bytes[lengthAt] << 8 | bytes[lengthAt + 1];
        if (instructions != 0) {
            ++hinted;
            EXPECT_EQ(registerBytes(bytes).reason, GlyphReason::HintingUnsupported);
        }
        // Rebuilds the glyph with a zero instruction length and the instructions removed. A hinted
        // glyph is therefore checked twice: first refused, then accepted in its plain form.
        std::vector<std::uint8_t> plain(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(lengthAt));
        plain.insert(plain.end(), {0, 0});
        plain.insert(plain.end(), bytes.begin() + static_cast<std::ptrdiff_t>(lengthAt + 2 + instructions), bytes.end());
        const GlyphReply::Register reply = registerBytes(plain);
        ASSERT_EQ(reply.status, 0);
        ++simple;

        // Bit 0 of FreeType's tags marks an on-curve point, the same bit as the glyph's flags.
        ASSERT_EQ(FT_Load_Glyph(face, static_cast<FT_UInt>(glyph), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING), 0);
        const FT_Outline& expected = face->glyph->outline;
        const GlyphOutline& outline = terminal->glyphs.find(0xE000)->outline;
        ASSERT_EQ(outline.endPoints.size(), static_cast<std::size_t>(expected.n_contours));
        for (int i = 0; i < expected.n_contours; ++i) EXPECT_EQ(outline.endPoints[i], expected.contours[i]);
        ASSERT_EQ(outline.points.size(), static_cast<std::size_t>(expected.n_points));
        for (int i = 0; i < expected.n_points; ++i) {
            const GlyphPoint want{static_cast<std::int32_t>(expected.points[i].x),
                                  static_cast<std::int32_t>(expected.points[i].y), (expected.tags[i] & 1) != 0};
            ASSERT_EQ(outline.points[i], want) << "point " << i;
        }
    }
    // The font has all three kinds, so each path above ran.
    EXPECT_GT(simple, 500u);
    EXPECT_GT(composite, 0u);
    EXPECT_GT(hinted, 0u);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

}  // namespace
}  // namespace vessa
