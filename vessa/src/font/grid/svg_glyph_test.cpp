/*
 * Tests SvgGlyphDocument from parse through draw and inkRect. Each drawing case parses a whole SVG
 * document for one glyph, draws it into a zero-filled 20 × 20 buffer of 4 bytes a pixel, and
 * checks sampled pixels within 2 per channel. The transform puts the em square above the baseline
 * on the canvas. Parsing must fail for malformed, empty, non-SVG, glyph-less and entity-expanding
 * input. The ink rectangle must cover only the element whose id names the glyph.
 */
#include "font/grid/svg_glyph.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "os/temp_dir.h"

// libxml2 leaks the entity values of a document it gives up on for expanding without end (the refused
// document below); nothing of ours is excused.
extern "C" const char* __lsan_default_suppressions() { return "leak:xmlParseEntityValue\n"; }

namespace vessa::font {
namespace {

// Reinterprets the string's characters as unsigned bytes for parse; the span aliases the string's
// storage, so the string must outlive its use.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Declares only the SVG namespace; the case that needs xlink writes its own root element.
std::string svg(const std::string& body) { return "<svg xmlns=\"http://www.w3.org/2000/svg\">" + body + "</svg>"; }

// The em square of 1000 units above the baseline onto a 20 × 20 canvas: a document pixel is 50 units.
constexpr SvgCanvasTransform kEmOnCanvas{.xx = 0.02, .yx = 0, .xy = 0, .yy = 0.02, .x0 = 0, .y0 = 20};
constexpr std::uint32_t kCanvas = 20;

using Bgra = std::array<int, 4>;

// One pixel to check: column x, row y and the channels expected there, compared within 2 each.
struct Sample {
    std::uint32_t x, y;
    Bgra expected;
};

// Channels are in B, G, R, A order, so red has 255 in its third entry and opaque colours 255 in
// the last.
constexpr Bgra kTransparent{0, 0, 0, 0};
constexpr Bgra kRed{0, 0, 255, 255};
constexpr Bgra kGreen{0, 255, 0, 255};
constexpr Bgra kWhite{255, 255, 255, 255};

TEST(SvgGlyphDocument, DrawsTheGlyphsElementInItsColours) {
    // The case of the referenced file needs a real path on disk, so the test stops if no temporary
    // directory can be made.
    auto dir = TempDir::init();
    ASSERT_TRUE(dir.has_value());
    // A file the document points at: drawn only if a reference were followed.
    const std::string referenced = dir->path() + "/red.svg";
    // A full em of red, so any pixel it reached in a case would be red instead of transparent.
    std::ofstream(referenced) << svg("<rect width=\"1000\" height=\"1000\" fill=\"#ff0000\"/>");

    struct Case {
        std::string name;
        std::string document;
        std::uint16_t glyph;
        std::vector<Sample> samples;
    };
    // Through the transform, document y = -1000 lands on row 0 and y = 0 on row 20. A rect from
    // -1000 with height 500 ends at y = -500, row 10, so it fills rows 0 to 9 and leaves row 15
    // transparent; (15, 9) checks its last row.
    const Case cases[] = {
        {"a fill colour over the top half", svg("<rect id=\"glyph7\" y=\"-1000\" width=\"1000\" height=\"500\" fill=\"red\"/>"),
         7, {{5, 5, kRed}, {15, 9, kRed}, {5, 15, kTransparent}}},
        {"currentColor is opaque white",
         svg("<rect id=\"glyph7\" y=\"-1000\" width=\"1000\" height=\"1000\" fill=\"currentColor\"/>"), 7,
         {{10, 10, kWhite}}},
        {"a colour the document sets itself outweighs the text colour",
         svg("<g id=\"glyph7\" color=\"#00ff00\"><rect y=\"-1000\" width=\"1000\" height=\"1000\" fill=\"currentColor\"/></g>"),
         7, {{10, 10, kGreen}}},
        {"half-transparent red is stored premultiplied",
         svg("<rect id=\"glyph7\" y=\"-1000\" width=\"1000\" height=\"1000\" fill=\"#ff0000\" fill-opacity=\"0.5\"/>"), 7,
         {{10, 10, {0, 0, 128, 128}}}},
        {"only the glyph's own element",
         svg("<rect id=\"glyph7\" y=\"-1000\" width=\"500\" height=\"1000\" fill=\"#00ff00\"/>"
             "<rect id=\"glyph8\" y=\"-1000\" width=\"1000\" height=\"1000\" fill=\"red\"/>"),
         7, {{5, 10, kGreen}, {15, 10, kTransparent}}},
        {"the element's ancestors' transforms apply",
         svg("<g transform=\"translate(500 0)\"><rect id=\"glyph7\" y=\"-1000\" width=\"500\" height=\"1000\" fill=\"red\"/></g>"),
         7, {{5, 10, kTransparent}, {15, 10, kRed}}},
        {"a referenced file is not read",
         "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"><g id=\"glyph7\">"
         "<rect y=\"-1000\" width=\"500\" height=\"1000\" fill=\"#00ff00\"/>"
         "<image x=\"500\" y=\"-1000\" width=\"500\" height=\"1000\" xlink:href=\"file://" + referenced + "\"/>"
         "<image x=\"500\" y=\"-1000\" width=\"500\" height=\"1000\" href=\"" + referenced + "\"/></g></svg>",
         7, {{5, 10, kGreen}, {15, 10, kTransparent}}},
        {"a shape far larger than the canvas fills it and no more",
         svg("<rect id=\"glyph7\" x=\"-1e7\" y=\"-1e7\" width=\"2e7\" height=\"2e7\" fill=\"red\"/>"), 7,
         {{0, 0, kRed}, {19, 19, kRed}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = SvgGlyphDocument::parse(bytesOf(c.document), c.glyph, 1000);
        ASSERT_TRUE(document.has_value()) << document.error();
        // Value-initialised to zero, so a pixel the draw leaves alone reads as kTransparent.
        std::vector<std::uint8_t> pixels(kCanvas * kCanvas * 4);
        auto drawn = document->draw(pixels.data(), kCanvas, kCanvas, kEmOnCanvas);
        ASSERT_TRUE(drawn.has_value()) << drawn.error();
        for (const Sample& s : c.samples) {
            // Row-major, 4 bytes a pixel: pixel (15, 9) starts at (9 * 20 + 15) * 4 = 780.
            const std::uint8_t* p = &pixels[(s.y * kCanvas + s.x) * 4];
            // The tolerance of 2 absorbs rounding, such as half-opacity red of 127.5 stored as 127
            // or 128.
            for (int channel = 0; channel < 4; ++channel)
                EXPECT_NEAR(p[channel], s.expected[channel], 2) << "pixel " << s.x << "," << s.y << " channel " << channel;
        }
    }
}

// Only the absence of a value is checked for glyph 7, not which error parse gives.
TEST(SvgGlyphDocument, RefusesDocumentsWithoutTheGlyph) {
    // Nine entity levels, each ten copies of the one below, so &i; would expand to 10^8 copies of
    // a's 34 characters, about 3.4 billion characters.
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
        "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">]>"
        "<svg xmlns=\"http://www.w3.org/2000/svg\"><text>&i;</text></svg>";
    const struct {
        std::string name, document;
    } cases[] = {
        {"not well-formed", "<svg xmlns=\"http://www.w3.org/2000/svg\"><g id=\"glyph7\"><rect"},
        {"empty", ""},
        {"not SVG at all", "\x1f\x8b\x08\x00garbage"},
        {"no element of the glyph", svg("<rect id=\"glyph70\" width=\"10\" height=\"10\"/>")},
        {"entities that expand without end", laughs},
    };
    // The glyph70 case requires glyph 7 to match its whole id, not a prefix of one.
    for (const auto& c : cases) {
        EXPECT_FALSE(SvgGlyphDocument::parse(bytesOf(c.document), 7, 1000).has_value()) << c.name;
    }
}

TEST(SvgGlyphDocument, InkRectIsWhatTheGlyphsElementPaints) {
    // glyph3's rect spans x 100 to 500 and y -800 to -400, and its circle x 550 to 650 and y -200
    // to -100. The union is x 100 to 650 and y -800 to -100; glyph4's larger rect must not widen
    // it.
    const std::string document =
        svg("<g id=\"glyph3\"><rect x=\"100\" y=\"-800\" width=\"400\" height=\"400\"/>"
            "<circle cx=\"600\" cy=\"-150\" r=\"50\"/></g>"
            "<rect id=\"glyph4\" x=\"-900\" y=\"-900\" width=\"2000\" height=\"2000\"/>");
    auto parsed = SvgGlyphDocument::parse(bytesOf(document), 3, 1000);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    auto ink = parsed->inkRect();
    ASSERT_TRUE(ink.has_value()) << ink.error();
    EXPECT_NEAR(ink->x, 100, 0.5);
    EXPECT_NEAR(ink->y, -800, 0.5);
    // The right and bottom edges are checked as x + width and y + height.
    EXPECT_NEAR(ink->x + ink->width, 650, 0.5);
    EXPECT_NEAR(ink->y + ink->height, -100, 0.5);
}

}  // namespace
}  // namespace vessa::font
