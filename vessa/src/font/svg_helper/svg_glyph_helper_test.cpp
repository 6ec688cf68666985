// The helper program as the terminal runs it, through the client: what it holds for large documents.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "font/grid/svg_glyph_client.h"
#include "font/svg_helper/svg_test_support.h"

namespace vessa::font::svg_helper_test {
namespace {

using Kind = SvgGlyphOutcome::Kind;

// The em square of 1000 units above the baseline onto a 20 × 20 canvas.
constexpr SvgCanvasTransform kEmOnCanvas{.xx = 0.02, .yx = 0, .xy = 0, .yy = 0.02, .x0 = 0, .y0 = 20};
constexpr std::uint32_t kCanvas = 20;

// Glyph 1 of `rects` green rects, 58 bytes of markup each: a green em square, then small squares along the
// diagonal.
std::string rects(std::size_t count) {
    std::string body = "<rect y=\"-1000\" width=\"1000\" height=\"1000\"/>";
    body.reserve(count * 60);
    for (std::size_t i = 1; i < count; ++i) {
        const std::size_t at = 8 * (i % 100);
        body += "<rect x=\"" + std::to_string(at) + "\" y=\"-" + std::to_string(800 - at) +
                "\" width=\"9\" height=\"9\" fill=\"#00ff00\"/>";
    }
    return "<svg xmlns=\"http://www.w3.org/2000/svg\"><g id=\"glyph1\" fill=\"#00ff00\">" + body + "</g></svg>";
}

SvgDocumentRef refOf(std::uint64_t key, const std::string& document) {
    return {key, {reinterpret_cast<const std::uint8_t*>(document.data()), document.size()}};
}

// One real helper. Parsing the largest documents takes librsvg about a second; a loaded machine may take many.
SvgGlyphClient::Options oneHelper() {
    SvgGlyphClient::Options options;
    options.helper_path = VESSA_SVG_GLYPH_HELPER;
    options.deadline = std::chrono::seconds(60);
    options.max_helpers = 1;
    return options;
}

std::vector<int> centreOf(const SvgGlyphOutcome& drawn) {
    const std::uint8_t* centre = &drawn.pixels[(10 * kCanvas + 10) * 4];
    return {centre, centre + 4};
}

// Documents each of a glyph of its own, as large as the screen lets through: every glyph is drawn, and the
// helper lets documents go to keep what it holds within its budget, so that it stays under 300 MB. A
// document of 99,990 elements, which librsvg holds in 240 MB, is refused at once. The peak is printed for
// the record.
TEST(SvgGlyphHelper, DrawsLargeDocumentsWithinItsMemory) {
    SvgGlyphClient client(oneHelper());

    const std::string huge = rects(99'990);
    const SvgGlyphOutcome refused = client.draw(refOf(1, huge), 1, 1000, kEmOnCanvas, kCanvas, kCanvas);
    EXPECT_EQ(refused.kind, Kind::refused);
    EXPECT_NE(refused.error.find("too many elements"), std::string::npos) << refused.error;

    const std::string large = rects(19'990);
    constexpr std::uint64_t kDocuments = 8;
    for (std::uint64_t key = 2; key < 2 + kDocuments; ++key) {
        SCOPED_TRACE(key);
        const SvgGlyphOutcome drawn = client.draw(refOf(key, large), 1, 1000, kEmOnCanvas, kCanvas, kCanvas);
        ASSERT_EQ(drawn.kind, Kind::drawn) << drawn.error;
        EXPECT_EQ(centreOf(drawn), (std::vector<int>{0, 255, 0, 255}));
    }
    // The first was let go to make room: sent again, it is drawn again.
    EXPECT_EQ(client.draw(refOf(2, large), 1, 1000, kEmOnCanvas, kCanvas, kCanvas).kind, Kind::drawn);
    const std::vector<pid_t> helpers = client.helperProcesses();
    EXPECT_EQ(helpers.size(), 1u) << "a helper was replaced";

    const long peak = client.peakResidentKiB();
    std::printf("peak resident memory of the helper over %llu documents of 19,990 elements: %ld KiB\n",
                static_cast<unsigned long long>(kDocuments), peak);
    EXPECT_LE(peak, 300 * 1024);
}

// librsvg draws a chain of uses by recursion: one as deep as the screen lets through is drawn, and one that
// would overflow the helper's stack is refused before librsvg sees it.
TEST(SvgGlyphHelper, DrawsAChainOfUsesWithinTheDepthLimit) {
    SvgGlyphClient client(oneHelper());

    const std::string deep = svg_test_support::useChain(250);
    const SvgGlyphOutcome drawn = client.draw(refOf(1, deep), 1, 1000, kEmOnCanvas, kCanvas, kCanvas);
    ASSERT_EQ(drawn.kind, Kind::drawn) << drawn.error;
    EXPECT_EQ(centreOf(drawn), (std::vector<int>{0, 255, 0, 255}));

    const std::string deeper = svg_test_support::useChain(2000);
    const SvgGlyphOutcome refused = client.draw(refOf(2, deeper), 1, 1000, kEmOnCanvas, kCanvas, kCanvas);
    EXPECT_EQ(refused.kind, Kind::refused) << refused.error;
    EXPECT_NE(refused.error.find("more than 256 deep"), std::string::npos) << refused.error;
}

// Documents as drawing programs export them, 200 clip paths applied by a style sheet's classes or by
// attributes: the screen lets them through, and librsvg clips the glyph's rects to the middle of the em.
TEST(SvgGlyphHelper, DrawsClipPathsAppliedByAStyleSheet) {
    SvgGlyphClient client(oneHelper());
    const struct {
        const char* name;
        std::string document;
    } cases[] = {
        {"class rules", svg_test_support::exportedClipPaths(200, 0, svg_test_support::Applied::class_rules)},
        {"attributes", svg_test_support::exportedClipPaths(200, 0, svg_test_support::Applied::attributes)},
    };
    std::uint64_t key = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SvgGlyphOutcome drawn = client.draw(refOf(key++, c.document), 1, 1000, kEmOnCanvas, kCanvas, kCanvas);
        ASSERT_EQ(drawn.kind, Kind::drawn) << drawn.error;
        EXPECT_EQ(centreOf(drawn), (std::vector<int>{0, 255, 0, 255}));
        EXPECT_EQ(drawn.pixels[(1 * kCanvas + 1) * 4 + 3], 0) << "the corner is not clipped";
    }
}

}  // namespace
}  // namespace vessa::font::svg_helper_test
