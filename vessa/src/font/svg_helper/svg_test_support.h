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

inline std::string useChain(std::size_t depth) {
    return referenceChain(depth, [](std::size_t i) {
        return "<use id=\"e" + std::to_string(i) + "\" xlink:href=\"#e" + std::to_string(i - 1) + "\"/>";
    });
}

}  // namespace vessa::font::svg_test_support
