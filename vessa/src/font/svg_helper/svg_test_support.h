#pragma once

// What the SVG glyph tests share: documents compressed as a font may store them, and chains of references.

#include <zlib.h>

#include <cstddef>
#include <string>

namespace vessa::font::svg_test_support {

// The text as a gzip stream, the form of a compressed document in a font's SVG table.
inline std::string gzip(const std::string& text) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A document whose glyph 1 is a green em square drawn through a chain of `depth` elements, each drawing the
// one before by a reference: `link(i)` is element i's markup, referring to element i - 1; element 0 is the
// square.
template <typename Link>
std::string referenceChain(std::size_t depth, Link link) {
    std::string body = "<defs><rect id=\"e0\" y=\"-1000\" width=\"1000\" height=\"1000\" fill=\"#00ff00\"/>";
    for (std::size_t i = 1; i < depth; ++i) body += link(i);
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">" + body +
           "</defs><use id=\"glyph1\" href=\"#e" + std::to_string(depth - 1) + "\"/></svg>";
}

// How an exported document applies its clip paths and fill: by rules of a style sheet that name each group's
// classes, by rules that name each group's id, or by attributes.
enum class Applied { class_rules, id_rules, attributes };

// A document in the form drawing programs export: `count` clip paths of one rect each (inside `nesting`
// groups), each applied to a group of one rect, and a gradient fill on every group. Glyph 1 is green in the
// middle of the em square, where the clip paths let it through, and transparent at its corners (wholly
// transparent with groups in the clip paths, which clip to nothing as they are no shapes).
inline std::string exportedClipPaths(std::size_t count, std::size_t nesting, Applied applied) {
    std::string sheet = "<style>.green, .lime{fill:url(#green)}", clip_paths, groups;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i), clip = "url(#clip-path-" + n + ")";
        sheet += (applied == Applied::id_rules ? "#group-" : ".cls-") + n + "{clip-path:" + clip + ";}";
        clip_paths += "<clipPath id=\"clip-path-" + n + "\">";
        for (std::size_t level = 0; level < nesting; ++level) clip_paths += "<g>";
        clip_paths += "<rect x=\"250\" y=\"-750\" width=\"500\" height=\"500\"/>";
        for (std::size_t level = 0; level < nesting; ++level) clip_paths += "</g>";
        clip_paths += "</clipPath>";
        groups += "<g id=\"group-" + n + "\" " +
                  (applied == Applied::attributes ? "fill=\"url(#green)\" clip-path=\"" + clip + "\""
                                                  : "class=\"cls-" + n + (i % 2 ? " lime" : " green") + "\"") +
                  "><rect y=\"-1000\" width=\"1000\" height=\"1000\"/></g>";
    }
    return "<svg xmlns=\"http://www.w3.org/2000/svg\">" + (applied == Applied::attributes ? "" : sheet + "</style>") +
           "<defs><linearGradient id=\"green\"><stop offset=\"0\" stop-color=\"#00ff00\"/><stop offset=\"1\" "
           "stop-color=\"#00ff00\"/></linearGradient>" +
           clip_paths + "</defs><g id=\"glyph1\">" + groups + "</g></svg>";
}

inline std::string useChain(std::size_t depth) {
    return referenceChain(depth, [](std::size_t i) {
        return "<use id=\"e" + std::to_string(i) + "\" xlink:href=\"#e" + std::to_string(i - 1) + "\"/>";
    });
}

}  // namespace vessa::font::svg_test_support
