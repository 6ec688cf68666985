/*
 * Checks screenSvgDocument against hand-built SVG documents and their gzip-compressed forms, using
 * the default SvgDocumentLimits except where one test lowers max_bytes. A table of cases pairs
 * each document with either acceptance or a phrase that the refusal's reason must contain, so
 * every limit is tested with a document just inside it and one just past it. Small builders
 * assemble the documents: a root element with both namespaces, base64 data URLs, PNG and JPEG
 * headers of a chosen size, and repeated pieces. Chains of references, compression and gzip come
 * from the shared test support helpers. Two more tests cover inflation and a compression bomb, and
 * the last one feeds in every prefix of a document.
 */
#include "font/svg_helper/svg_document_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "font/svg_helper/svg_test_support.h"

namespace vessa::font::svg_filter_test {
namespace {

// The span points into the string's own buffer, so the string must outlive every use of the span;
// each caller here passes a string that lives until the screen has returned.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Declaring both the SVG and the xlink namespace on the root lets cases use either href or
// xlink:href.
std::string svg(const std::string& body) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">" + body + "</svg>";
}

using svg_test_support::Applied;
using svg_test_support::exportedClipPaths;
using svg_test_support::gzip;
using svg_test_support::referenceChain;
using svg_test_support::useChain;

// Standard base64 with '=' padding, enough to build the data: URLs of the image cases.
std::string base64(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Three input bytes are packed into 24 bits, and missing bytes past the end count as zero;
        // for the single byte 0x4D the chunk is 0x4D0000.
        const std::uint32_t chunk = std::uint32_t{bytes[i]} << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                                    (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += kDigits[chunk >> 18 & 63];
        out += kDigits[chunk >> 12 & 63];
        // A third or fourth digit that would come only from padding bytes is written as '='; for
        // 0x4D the digits are 19 and 16, so the output is "TQ==".
        out += i + 1 < bytes.size() ? kDigits[chunk >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[chunk & 63] : '=';
    }
    return out;
}

// The signature and header of a PNG of the size, as far as a loader reads before it allocates.
std::vector<std::uint8_t> pngHeader(std::uint32_t width, std::uint32_t height) {
    // After the signature come the chunk length and the IHDR name, and the width and height
    // follow.
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (const std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<std::uint8_t>(v >> shift));
    png.insert(png.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    return png;
}

// A JPEG's start, an application segment and the frame header of the size.
std::vector<std::uint8_t> jpegHeader(std::uint16_t width, std::uint16_t height) {
    // The frame header starts after the application segment.
    std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0xFF, 0xC0, 0, 11, 8};
    // The frame header stores the height before the width, two bytes each with the highest first:
    // a width of 4000 is written as 15, 160.
    jpeg.insert(jpeg.end(), {static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
                             static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width), 1, 1, 0x11, 0});
    return jpeg;
}

// attribute chooses between href and xlink:href, so both spellings reach the image checks.
std::string image(const std::string& type, const std::vector<std::uint8_t>& bytes, const char* attribute = "href") {
    return svg("<image id=\"glyph1\" width=\"100\" height=\"100\" " + std::string(attribute) + "=\"data:" + type +
               ";base64," + base64(bytes) + "\"/>");
}

std::string repeated(const std::string& piece, std::size_t count) {
    std::string out;
    // Reserving first keeps building the 19,999-element and 4,000,000-element documents from
    // reallocating over and over.
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// Each case is screened on its own under the default limits. Accepted cases sit near each limit,
// and refused ones just past it, so moving a limit or a refusal's wording shows up here.
TEST(SvgDocumentFilter, RefusesWhatAColourFontDoesNotNeed) {
    const std::string glyph = "<path id=\"glyph1\" d=\"M0 0L800 0L800 -800Z\" fill=\"url(#g)\"/>";
    std::string longDashedPath = "<path id=\"glyph1\" stroke=\"red\" stroke-dasharray=\"0.001\" d=\"M0 0";
    // 2000 segments swing between the corners (-1e38, 1e38) and (1e38, -1e38), so the stroked
    // length over a 0.001 dash runs far past max_dashes.
    for (int i = 0; i < 2000; ++i) longDashedPath += i % 2 ? " L1e38 -1e38" : " L-1e38 1e38";
    longDashedPath += "\"/>";
    // A dashed diagonal of the em square, 6400 dashes by the screen's measure, drawn `fan` times by each
    // of three levels of uses.
    const auto fannedOut = [](int fan) {
        // u0 is the dashed path. Level k is a group of `fan` uses of level k - 1, so u3 draws u0
        // fan cubed times: with fan 4 that is 64 draws, 409,600 dashes and under 1e6; with fan 10
        // it is 1000 draws, 6.4 million dashes, and the case is refused.
        std::string uses = "<defs><path id=\"u0\" stroke=\"red\" stroke-dasharray=\"1\" d=\"M0 0 L800 -800\"/>";
        for (int level = 1; level <= 3; ++level) {
            uses += "<g id=\"u" + std::to_string(level) + "\">";
            for (int i = 0; i < fan; ++i) uses += "<use xlink:href=\"#u" + std::to_string(level - 1) + "\"/>";
            uses += "</g>";
        }
        return svg(uses + "</defs><use id=\"glyph1\" href=\"#u3\"/>");
    };
    const auto convolution = [&](const std::string& order, std::size_t values) {
        // values 0 leaves out kernelMatrix, which tests a convolution that has no kernel at all.
        const std::string kernel = values == 0 ? "" : " kernelMatrix=\"" + repeated("1 ", values) + "\"";
        return svg("<filter id=\"f\"><feConvolveMatrix" + (order.empty() ? "" : " order=\"" + order + "\"") + kernel +
                   "/></filter>" + glyph);
    };
    const auto tiled = [&](const std::string& primitives, const std::string& filter = "") {
        return svg("<filter id=\"f\"" + filter + ">" + primitives + "</filter>" + glyph);
    };
    // Groups nested `levels` deep around a use of the end of a chain of `depth` uses.
    const auto nestedUseOfChain = [](std::size_t levels, std::size_t depth) {
        // The depth the screen meets is levels plus depth: 200 + 40 = 240 stays within 256, while
        // 200 + 100 = 300 is refused.
        std::string document = useChain(depth);
        const std::string end = "<use id=\"glyph1\"";
        // The closing tags go before </svg>, and the opening tags go before the final use, which
        // is found again after the first insert; the groups therefore wrap only that use.
        document.insert(document.find("</svg>"), repeated("</g>", levels));
        return document.insert(document.find(end), repeated("<g>", levels));
    };
    // A cycle of `length` uses, each drawing the next and the last the first, drawn from `levels` deep.
    const auto cycleFromDeep = [](std::size_t length, std::size_t levels) {
        std::string body = "<defs>";
        // Element i refers to (i + 1) mod length, so the last one closes the cycle. The cases
        // accept a cycle of 100 reached from the top but refuse 300, and 200 reached from 100
        // levels of groups.
        for (std::size_t i = 0; i < length; ++i)
            body += "<use id=\"c" + std::to_string(i) + "\" href=\"#c" + std::to_string((i + 1) % length) + "\"/>";
        // Entering the cycle halfway, at c(length / 2), means it is not entered through its first
        // element.
        return svg(body + "</defs><g id=\"glyph1\">" + repeated("<g>", levels) + "<use href=\"#c" +
                   std::to_string(length / 2) + "\"/>" + repeated("</g>", levels) + "</g>");
    };
    const auto n = [](std::size_t i) { return std::to_string(i); };
    // A font's documents share gradients through a style sheet's classes, as drawing programs write them.
    std::string sharedGradients = "<style>";
    // Each class rule sends its fill to one gradient. The stops carry the same classes, so each
    // rule also matches an element inside the gradient it names; the case expects these 200 rules
    // not to be counted as a chain of references.
    for (std::size_t i = 0; i < 200; ++i) sharedGradients += ".c" + n(i) + "{fill:url(#g" + n(i) + ")}";
    sharedGradients += "</style><defs>";
    for (std::size_t i = 0; i < 200; ++i)
        sharedGradients += "<linearGradient id=\"g" + n(i) + "\"><stop offset=\"0\" stop-color=\"#f00\" class=\"c" + n(i) +
                           "\"/><stop offset=\"1\"/></linearGradient>";
    sharedGradients += "</defs><g id=\"glyph1\">";
    for (std::size_t i = 0; i < 200; ++i) sharedGradients += "<rect class=\"c" + n(i) + "\" width=\"5\" height=\"5\"/>";
    sharedGradients += "</g>";
    // Chains of 300 through each kind of reference that librsvg follows while it draws.
    const auto kindChain = [&](const std::string& kind) {
        // Element i refers to the element with id e(i - 1), so each kind of reference forms a
        // chain 300 long, past max_depth.
        return referenceChain(300, [&](std::size_t i) -> std::string {
            const std::string id = "e" + n(i), previous = "url(#e" + n(i - 1) + ")";
            const std::string rect = "<rect width=\"9\" height=\"9\" ";
            if (kind == "pattern")
                return "<pattern id=\"" + id + "\" width=\"9\" height=\"9\">" + rect + "fill=\"" + previous + "\"/></pattern>";
            if (kind == "mask") return "<mask id=\"" + id + "\">" + rect + "mask=\"" + previous + "\"/></mask>";
            if (kind == "clip-path")
                return "<clipPath id=\"" + id + "\">" + rect + "style=\"clip-path: " + previous + "\"/></clipPath>";
            if (kind == "marker")
                return "<marker id=\"" + id + "\"><path d=\"M0 0L9 9\" marker-start=\"" + previous + "\"/></marker>";
            if (kind == "feImage")
                return "<filter id=\"f" + n(i) + "\"><feImage href=\"#e" + n(i - 1) + "\"/></filter><g id=\"" + id +
                       "\" filter=\"url(#f" + n(i) + ")\"/>";
            // Gradients chain through href inheritance, with no url() anywhere.
            if (kind == "gradient") return "<linearGradient id=\"" + id + "\" xlink:href=\"#e" + n(i - 1) + "\"/>";
            // A style sheet's rule per level: any element may match it.
            return "<style>.l" + id + "{mask:" + previous + "}</style><mask id=\"" + id + "\">" + rect + "class=\"l" + id +
                   "\"/></mask>";
        });
    };
    // A chain of 300 clip paths through one style sheet: `rule(i, url)` applies the url of clip path i - 1 to
    // the rect in clip path i, whose class is "c<i>" and id "r<i>".
    const auto sheetChain = [&](const auto& rule) {
        std::string sheet = "<style>";
        // One rule per link from 1 to 299, each reaching the clip path before it.
        for (std::size_t i = 1; i < 300; ++i) sheet += rule(n(i), "url(#e" + n(i - 1) + ")");
        std::string document = referenceChain(300, [&](std::size_t i) {
            return "<clipPath id=\"e" + n(i) + "\"><rect id=\"r" + n(i) + "\" class=\"c" + n(i) +
                   "\" width=\"9\" height=\"9\"/></clipPath>";
        });
        // The style sheet is placed before the first <defs> of the chain.
        return document.insert(document.find("<defs>"), sheet + "</style>");
    };
    struct Case {
        std::string name;
        std::string document;
        std::string refusal;  // empty: accepted
    };
    // The first block must be accepted and the rest refused. A refusal is matched as a substring
    // of the reason, so a reason may carry more words than the phrase.
    const Case cases[] = {
        {"a glyph with a gradient", svg("<defs><linearGradient id=\"g\"/></defs>" + glyph), ""},
        {"a use of another element", svg(glyph + "<use id=\"glyph2\" xlink:href=\"#glyph1\"/>"), ""},
        {"an XML declaration in UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + svg(glyph), ""},
        {"a public document type", "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"svg11.dtd\">" + svg(glyph), ""},
        {"a style sheet of same-document references",
         svg("<style><![CDATA[ path { fill: url(#g); stroke-dasharray: 10 5 } ]]></style>" + glyph), ""},
        {"comments and character references", svg("<!-- <script> --><g id=\"glyph1\" fill=\"&#35;f00\"/>"), ""},
        {"a short dash pattern on a glyph-sized path",
         svg("<path id=\"glyph1\" stroke=\"red\" stroke-dasharray=\"10 5\" d=\"M0 0 L800 -800\"/>"), ""},
        {"a few octaves of turbulence", svg("<filter id=\"f\"><feTurbulence baseFrequency=\"0.5\" numOctaves=\"4\"/></filter>" + glyph), ""},
        {"a 5 x 5 convolution", svg("<filter id=\"f\"><feConvolveMatrix order=\"5\" kernelMatrix=\"" + repeated("1 ", 25) + "\"/></filter>" + glyph), ""},
        {"a 3 x 3 convolution given as two numbers", convolution("3 3", 9), ""},
        {"a 2 x 3 convolution", convolution("2,3", 6), ""},
        {"a convolution of the default order", convolution("", 9), ""},
        {"a tile of a flood's region", tiled("<feFlood width=\"10\" height=\"10\" result=\"a\"/><feTile in=\"a\"/>"), ""},
        {"a tile of the source in a filter of no width", tiled("<feTile in=\"SourceGraphic\"/>", " width=\"0\""), ""},
        {"a tile of a composite of nothing and the source",
         tiled("<feFlood width=\"0\" result=\"a\"/><feComposite in=\"a\" in2=\"SourceGraphic\" result=\"b\"/><feTile in=\"b\"/>"), ""},
        {"a tile of a result named again",
         tiled("<feFlood width=\"0\" result=\"a\"/><feFlood result=\"a\"/><feTile in=\"a\"/>"), ""},
        {"a dashed path drawn 64 times", fannedOut(4), ""},
        {"a use that draws its own ancestor", svg("<g id=\"a\" stroke-dasharray=\"1\"><path d=\"M0 0 L800 -800\"/>"
                                                  "<use id=\"glyph1\" href=\"#a\"/></g>"), ""},
        {"a document of 20000 elements", svg(repeated("<g/>", 19'999)), ""},
        {"a chain of 250 uses", useChain(250), ""},
        {"a use of a 40 deep chain from 200 levels of groups", nestedUseOfChain(200, 40), ""},
        {"groups nested 250 deep", svg("<g id=\"glyph1\">" + repeated("<g>", 248) + repeated("</g>", 248) + "</g>"), ""},
        {"5000 uses of one shared element",
         svg("<defs><g id=\"s\"><g><path d=\"M0 0L9 9\"/></g></g></defs><g id=\"glyph1\">" +
             repeated("<use href=\"#s\"/><g><use xlink:href=\"#s\"/></g>", 2500) + "</g>"),
         ""},
        {"200 gradients shared through a style sheet", svg(sharedGradients), ""},
        {"200 clip paths applied by a style sheet's classes", exportedClipPaths(200, 0, Applied::class_rules), ""},
        {"200 clip paths applied by attributes", exportedClipPaths(200, 0, Applied::attributes), ""},
        {"200 clip paths applied by a style sheet's ids", exportedClipPaths(200, 0, Applied::id_rules), ""},
        {"200 clip paths of five nested groups applied by classes", exportedClipPaths(200, 5, Applied::class_rules), ""},
        {"a cycle of 100 uses", cycleFromDeep(100, 0), ""},
        {"a small embedded PNG", image("image/png", pngHeader(64, 64)), ""},
        {"a small embedded JPEG", image("image/jpeg", jpegHeader(64, 48), "xlink:href"), ""},

        {"text", svg("<text id=\"glyph1\">A</text>"), "text element"},
        {"foreign content", svg("<foreignObject id=\"glyph1\"/>"), "foreignObject element"},
        {"switch", svg("<switch id=\"glyph1\"/>"), "switch element"},
        {"a link", svg("<a id=\"glyph1\" href=\"#x\"/>"), "a element"},
        {"a view", svg("<view id=\"v\"/>" + glyph), "view element"},
        {"a script", svg("<script>1</script>" + glyph), "script element"},
        {"a prefixed script", svg("<svg:script xmlns:svg=\"http://www.w3.org/2000/svg\"/>" + glyph), "script element"},
        {"an XInclude", svg("<xi:include xmlns:xi=\"http://www.w3.org/2001/XInclude\" href=\"#a\"/>"), "include element"},
        {"an external use", svg("<use id=\"glyph1\" xlink:href=\"other.svg#a\"/>"), "outside"},
        {"a file URL", svg("<use id=\"glyph1\" href=\" file:///etc/passwd\"/>"), "outside"},
        {"a reference spelt with character references", svg("<use id=\"glyph1\" href=\"&#102;ile:///x\"/>"), "outside"},
        {"an external paint", svg("<path id=\"glyph1\" fill=\"url(http://example.com/#g)\"/>"), "outside"},
        {"an external paint in a style attribute", svg("<path id=\"glyph1\" style=\"fill: url( 'x.svg#g')\"/>"), "outside"},
        {"an imported style sheet", svg("<style>@import 'x.css';</style>" + glyph), "imports"},
        {"an escaped url in a style sheet", svg("<style>path { fill: \\75rl(x.svg) }</style>" + glyph), "escapes"},
        {"a style sheet instruction", "<?xml-stylesheet href=\"x.css\"?>" + svg(glyph), "processing instruction"},
        {"a base address", svg("<g xml:base=\"file:///\">" + glyph + "</g>"), "base address"},
        {"entity declarations", "<!DOCTYPE svg [<!ENTITY e \"<text/>\">]>" + svg("<g id=\"glyph1\">&e;</g>"), "declares entities"},
        {"an undeclared entity", svg("<g id=\"glyph1\" fill=\"&e;\"/>"), "entity of its own"},
        {"another encoding", "<?xml version=\"1.0\" encoding=\"UTF-7\"?>" + svg(glyph), "UTF-8"},
        {"UTF-16", std::string("\xFF\xFE<\0s\0v\0g\0>\0", 12), "UTF-8"},
        {"an SVG image", image("image/svg+xml", {'<', 's', 'v', 'g', '/', '>'}), "PNG or JPEG"},
        {"an image of another type in PNG's name", image("image/png", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}), "header"},
        {"a PNG of 12000 x 12000 pixels", image("image/png", pngHeader(12000, 12000)), "12000x12000"},
        {"a JPEG of 4000 x 10 pixels", image("image/jpeg", jpegHeader(4000, 10)), "4000x10"},
        {"an image too long to decode", image("image/png", std::vector<std::uint8_t>(800 * 1024, 0)), "too large"},
        {"turbulence of a billion octaves",
         svg("<filter id=\"f\"><feTurbulence baseFrequency=\"0.5\" numOctaves=\"1000000000\"/></filter>" + glyph), "octaves"},
        {"a 25 x 25 convolution",
         svg("<filter id=\"f\"><feConvolveMatrix order=\"25\" kernelMatrix=\"" + repeated("1 ", 625) + "\"/></filter>" + glyph),
         "order"},
        {"a 3 x 3 convolution of 625 values", convolution("3", 625), "the order's 9 values"},
        {"a 3 x 3 convolution of 8 values", convolution("3", 8), "the order's 9 values"},
        {"a 2 x 3 convolution of 9 values", convolution("2 3", 9), "the order's 6 values"},
        {"a convolution without a kernel", convolution("3", 0), "the order's 9 values"},
        {"a convolution of order 0", convolution("0", 0), "below 1"},
        {"a convolution of order 3 x 0", convolution("3 0", 0), "below 1"},
        {"a convolution of a negative order", convolution("-1", 1), "whole numbers"},
        {"a convolution of a fractional order", convolution("2.5", 6), "whole numbers"},
        {"a convolution of three orders", convolution("3 3 3", 27), "whole numbers"},
        {"a convolution of an order that is no number", convolution("x", 9), "whole numbers"},
        {"a tile of a flood of no width", tiled("<feFlood width=\"0\" result=\"a\"/><feTile in=\"a\"/>"), "empty region"},
        {"a tile of the previous result, of no height", tiled("<feFlood height=\"0%\"/><feTile/>"), "empty region"},
        {"a tile of an offset of a flood of no width",
         tiled("<feFlood width=\"0\" result=\"a\"/><feOffset in=\"a\" width=\"5\" result=\"b\"/><feTile in=\" b \"/>"),
         "empty region"},
        {"a tile of a merge of nothing",
         tiled("<feFlood width=\"0\" result=\"a\"/><feMerge result=\"b\"><feMergeNode in=\"a\"/></feMerge><feTile in=\"b\"/>"),
         "empty region"},
        {"a tile of a flood in a filter of no width", tiled("<feFlood result=\"a\"/><feTile in=\"a\"/>", " width=\"0\""),
         "empty region"},
        {"a tile of an offset of the source in a filter of no height",
         tiled("<feOffset in=\"SourceGraphic\" result=\"a\"/><feTile in=\"a\"/>", " height=\"0\""), "empty region"},
        {"a dashed path drawn a thousand times through uses", fannedOut(10), "dashes"},
        {"a dash pattern of tiny dashes on a huge path", svg(longDashedPath), "dashes"},
        {"a dash pattern in a style sheet",
         svg("<style>path{stroke-dasharray:0.001}</style><path id=\"glyph1\" stroke=\"red\" d=\"M0 0 L1e30 1e30\"/>"),
         "dashes"},
        {"a dash pattern of many values", svg("<path id=\"glyph1\" stroke-dasharray=\"" + repeated("1 ", 100) + "\"/>"), "too long"},
        {"too many elements", svg(repeated("<g/>", 20'000)), "too many elements"},
        {"a chain of 300 uses", useChain(300), "more than 256 deep"},
        {"a chain of 2000 uses", useChain(2000), "more than 256 deep"},
        {"a use of a 100 deep chain from 200 levels of groups", nestedUseOfChain(200, 100), "more than 256 deep"},
        {"a cycle of 200 uses drawn from 100 levels of groups", cycleFromDeep(200, 100), "more than 256 deep"},
        {"a cycle of 300 uses", cycleFromDeep(300, 0), "more than 256 deep"},
        {"a chain of 300 patterns", kindChain("pattern"), "more than 256 deep"},
        {"a chain of 300 masks", kindChain("mask"), "more than 256 deep"},
        {"a chain of 300 clip paths in style attributes", kindChain("clip-path"), "more than 256 deep"},
        {"a chain of 300 markers", kindChain("marker"), "more than 256 deep"},
        {"a chain of 300 filter images", kindChain("feImage"), "more than 256 deep"},
        {"a chain of 300 gradients", kindChain("gradient"), "more than 256 deep"},
        {"a chain of 300 masks through a style sheet", kindChain("sheet"), "more than 256 deep"},
        {"a chain of 300 clip paths through class rules",
         sheetChain([](const std::string& i, const std::string& url) { return ".c" + i + "{clip-path:" + url + "}"; }),
         "more than 256 deep"},
        {"a chain of 300 clip paths through the second selectors of lists",
         sheetChain([](const std::string& i, const std::string& url) {
             // The matching selector is the second in a list, so matching only the first selector
             // would miss the link.
             return ".x" + i + ", .c" + i + " {clip-path:" + url + "}";
         }),
         "more than 256 deep"},
        {"a chain of 300 clip paths through id rules with braces in strings",
         sheetChain([](const std::string& i, const std::string& url) {
             // The quoted string holds "}.x{", which must not end the rule before clip-path.
             return "#r" + i + "{font-family:\"}.x{\";clip-path:" + url + "}";
         }),
         "more than 256 deep"},
        {"a chain of 300 clip paths through id rules with braces in comments",
         sheetChain([](const std::string& i, const std::string& url) {
             // Here a comment holds the braces, which must not end the rule either.
             return "#r" + i + "{/*}.x{*/clip-path:" + url + "}";
         }),
         "more than 256 deep"},
        {"a chain of 300 clip paths through compound selectors",
         sheetChain([](const std::string& i, const std::string& url) { return "rect.c" + i + "{clip-path:" + url + "}"; }),
         "more than 256 deep"},
        {"style sheets past the size limit",
         svg("<style>" + repeated(".a{fill:red}", 30'000) + "</style><style>" + repeated(".a{fill:red}", 20'000) +
             "</style>" + glyph),
         "style sheets are larger than 512 KiB"},
        {"a document past the size limit", svg("<!--" + std::string(9u << 20, 'x') + "-->" + glyph), "larger than 8 MiB"},
        {"a compressed document past the size limit", gzip(svg("<!--" + std::string(9u << 20, 'x') + "-->" + glyph)),
         "inflates past 8 MiB"},
        {"a damaged compressed document", gzip(svg(glyph)).substr(0, 20), "compressed document"},
        {"an unquoted attribute", svg("<path id=glyph1/>"), "not quoted"},
        {"an unclosed tag", "<svg><path id=\"glyph1\"", "not closed"},
    };
    // SCOPED_TRACE adds the case's name to any failure inside the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // c.document lives in the cases array, so the span stays valid for the call.
        const auto screened = screenSvgDocument(bytesOf(c.document));
        if (c.refusal.empty()) {
            // gtest streams the message only when the check fails, so error() is read only when
            // there is no value.
            EXPECT_TRUE(screened.has_value()) << screened.error();
        } else if (screened.has_value()) {
            ADD_FAILURE() << "accepted";
        } else {
            // This branch runs only on a refusal, so reading error() is fine.
            EXPECT_NE(screened.error().find(c.refusal), std::string::npos) << screened.error();
        }
    }
}

// The screen's output must equal the original text byte for byte, which shows that inflation
// returns the whole document.
TEST(SvgDocumentFilter, InflatesACompressedDocument) {
    const std::string document = svg("<rect id=\"glyph1\" width=\"10\" height=\"10\"/>");
    const std::string compressed = gzip(document);
    const auto screened = screenSvgDocument(bytesOf(compressed));
    ASSERT_TRUE(screened.has_value()) << screened.error();
    // Compared as text, the output must match the document before compression.
    EXPECT_EQ(std::string(screened->begin(), screened->end()), document);
}

// A bomb: a megabyte of nothing a thousand times over compresses to about ten kilobytes; the inflating stops
// at the limit, without keeping what lies past it.
TEST(SvgDocumentFilter, StopsInflatingABombAtTheLimit) {
    // Four million "<g/>" make 16,000,000 bytes of repetitive text, so the compressed form is
    // small.
    const std::string bomb = gzip(svg(repeated("<g/>", 4'000'000)));
    // Checks that the input really is small compared with what it inflates to, or the test would
    // prove nothing about the bomb.
    ASSERT_LT(bomb.size(), 200'000u);
    SvgDocumentLimits limits;
    // A lower limit of 1 MiB makes the inflation stop far earlier than the 16 MB the document
    // would reach.
    limits.max_bytes = 1u << 20;
    const auto screened = screenSvgDocument(bytesOf(bomb), limits);
    ASSERT_FALSE(screened.has_value());
    // The reason names the limit in MiB, 1 here, just as the default case reads "inflates past 8
    // MiB".
    EXPECT_NE(screened.error().find("inflates past 1 MiB"), std::string::npos) << screened.error();
}

// Whatever the bytes, the screen answers: every prefix of a document with each construct the screen reads.
TEST(SvgDocumentFilter, AnswersEveryPrefixOfADocument) {
    // The document holds every construct the screen parses: declaration, document type, comment,
    // CDATA, a selector list, a comment that hides a brace, quoted url(), a class list, a comma
    // dash list, a character reference, a tile, a comma order, a merge, a use and a PNG. A cut can
    // therefore fall inside each of them.
    const std::string document = "<?xml version=\"1.0\"?><!DOCTYPE svg PUBLIC \"a\" \"b\">" +
                                 svg("<!-- c --><style><![CDATA[p{fill:url(#g)}]]>.a, #b{/*}*/mask:url('#f')}</style>"
                                     "<path id=\"glyph1\" class=\"a c\" d=\"M0 0 L1e5 5e-3\" stroke-dasharray=\"1,2\" fill=\"&#35;f00\"/>"
                                     "<filter id=\"f\" width=\"1\"><feFlood height=\"2\" result=\"a\"/><feTile in=\"a\"/>"
                                     "<feConvolveMatrix order=\"3, 3\" kernelMatrix=\"1 1 1 1 1 1 1 1 1\"/>"
                                     "<feMerge><feMergeNode in=\"a\"/></feMerge></filter><use href=\"#glyph1\"/>" +
                                     image("image/png", pngHeader(4, 4)));
    // Lengths run from 0 to the full size inclusive, so both the empty input and the complete
    // document are screened.
    for (std::size_t length = 0; length <= document.size(); ++length)
        (void)screenSvgDocument(bytesOf(document.substr(0, length)));
}

}  // namespace
}  // namespace vessa::font::svg_filter_test
