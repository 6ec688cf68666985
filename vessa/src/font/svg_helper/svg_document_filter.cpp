#include "font/svg_helper/svg_document_filter.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

namespace vessa::font {
namespace {

using Refusal = std::unexpected<std::string>;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsFolded(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool startsFolded(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsFolded(text.substr(0, prefix.size()), prefix);
}

std::size_t findFolded(std::string_view text, std::string_view needle, std::size_t from = 0) {
    for (std::size_t at = from; at + needle.size() <= text.size(); ++at)
        if (equalsFolded(text.substr(at, needle.size()), needle)) return at;
    return std::string_view::npos;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view localName(std::string_view name) {
    const auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The numbers of an attribute or property value, in order: SVG's number syntax, whatever separates them.
template <typename Visit>
void forEachNumber(std::string_view text, Visit visit) {
    std::size_t i = 0;
    const auto digit = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
    while (i < text.size()) {
        const std::size_t start = i;
        if (text[i] == '+' || text[i] == '-') ++i;
        const bool digits = digit(i) || (i < text.size() && text[i] == '.' && digit(i + 1));
        if (!digits) {
            i = start + 1;
            continue;
        }
        double mantissa = 0;
        while (digit(i)) mantissa = mantissa * 10 + (text[i++] - '0');
        if (i < text.size() && text[i] == '.') {
            double scale = 0.1;
            for (++i; digit(i); ++i, scale /= 10) mantissa += (text[i] - '0') * scale;
        }
        int exponent = 0;
        if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
            std::size_t at = i + 1;
            int sign = 1;
            if (at < text.size() && (text[at] == '+' || text[at] == '-')) sign = text[at++] == '-' ? -1 : 1;
            if (digit(at)) {
                while (digit(at)) exponent = std::min(exponent * 10 + (text[at++] - '0'), 100000);
                exponent *= sign;
                i = at;
            }
        }
        const double value = mantissa * std::pow(10.0, exponent);
        visit(text[start] == '-' ? -value : value);
    }
}

// Character and predefined entity references, as the XML parser resolves them before librsvg sees a value.
std::expected<std::string, std::string> resolveReferences(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out.push_back(text[i]);
            continue;
        }
        const auto end = text.find(';', i);
        if (end == std::string_view::npos || end - i > 12) return Refusal("an entity reference is not closed");
        const std::string_view name = text.substr(i + 1, end - i - 1);
        i = end;
        if (name == "lt") out.push_back('<');
        else if (name == "gt") out.push_back('>');
        else if (name == "amp") out.push_back('&');
        else if (name == "quot") out.push_back('"');
        else if (name == "apos") out.push_back('\'');
        else if (name.size() >= 2 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            std::uint32_t code = 0;
            const std::string_view digits = name.substr(hex ? 2 : 1);
            if (digits.empty()) return Refusal("a character reference has no number");
            for (const char c : digits) {
                int d = c >= '0' && c <= '9' ? c - '0' : hex && lower(c) >= 'a' && lower(c) <= 'f' ? lower(c) - 'a' + 10 : -1;
                if (d < 0) return Refusal("a character reference is not a number");
                code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
                if (code > 0x10FFFF) return Refusal("a character reference is out of range");
            }
            // Only the ASCII a check could look for matters; anything else stands in as a letter.
            out.push_back(code < 0x80 ? static_cast<char>(code) : 'x');
        } else {
            return Refusal("the document refers to an entity of its own");
        }
    }
    return out;
}

class Screen {
  public:
    Screen(std::string_view document, const SvgDocumentLimits& limits) : text_(document), limits_(limits) {}

    std::expected<void, std::string> run();

  private:
    std::expected<void, std::string> declaration(std::string_view instruction);
    std::expected<void, std::string> doctype();
    std::expected<void, std::string> startTag();
    std::expected<void, std::string> endTag();
    std::expected<void, std::string> attribute(std::string_view element, std::string_view name, std::string_view value);
    std::expected<void, std::string> reference(std::string_view element, std::string_view value);
    std::expected<void, std::string> dataImage(std::string_view url);
    std::expected<void, std::string> urls(std::string_view value);
    std::expected<void, std::string> css(std::string_view text);
    std::expected<void, std::string> dashes(std::string_view value);
    std::expected<void, std::string> closeStyle();

    std::string_view text_;
    const SvgDocumentLimits& limits_;
    std::size_t at_ = 0;
    std::size_t elements_ = 0;
    bool in_style_ = false;
    std::string style_text_;
    // An upper bound of the length of every outline the document strokes, and its shortest dash pattern.
    double outline_length_ = 0;
    double shortest_dash_pattern_ = std::numeric_limits<double>::infinity();
};

std::expected<void, std::string> Screen::run() {
    if (text_.size() >= 2 && (static_cast<std::uint8_t>(text_[0]) >= 0xFE || text_[0] == '\0' || text_[1] == '\0'))
        return Refusal("the document is not in UTF-8");
    if (text_.find('\0') != std::string_view::npos) return Refusal("the document holds a NUL byte");
    while (at_ < text_.size()) {
        const std::size_t open = text_.find('<', at_);
        const std::string_view between = text_.substr(at_, open == std::string_view::npos ? open : open - at_);
        if (in_style_) {
            auto resolved = resolveReferences(between);
            if (!resolved) return std::unexpected(resolved.error());
            style_text_ += *resolved;
        }
        if (open == std::string_view::npos) break;
        at_ = open;
        const std::string_view rest = text_.substr(at_);
        std::expected<void, std::string> step;
        if (rest.starts_with("<!--")) {
            const auto end = text_.find("-->", at_ + 4);
            if (end == std::string_view::npos) return Refusal("a comment is not closed");
            at_ = end + 3;
        } else if (rest.starts_with("<![CDATA[")) {
            const auto end = text_.find("]]>", at_ + 9);
            if (end == std::string_view::npos) return Refusal("a CDATA section is not closed");
            if (in_style_) style_text_ += text_.substr(at_ + 9, end - at_ - 9);
            at_ = end + 3;
        } else if (startsFolded(rest, "<!DOCTYPE")) {
            step = doctype();
        } else if (rest.starts_with("<!")) {
            return Refusal("the document declares markup");
        } else if (rest.starts_with("<?")) {
            const auto end = text_.find("?>", at_ + 2);
            if (end == std::string_view::npos) return Refusal("a processing instruction is not closed");
            step = declaration(text_.substr(at_ + 2, end - at_ - 2));
            at_ = end + 2;
        } else if (rest.starts_with("</")) {
            step = endTag();
        } else {
            step = startTag();
        }
        if (!step) return step;
    }
    if (in_style_) return Refusal("a style element is not closed");
    if (outline_length_ / shortest_dash_pattern_ > limits_.max_dashes)
        return Refusal("a dash pattern cuts the outlines into too many dashes");
    return {};
}

std::expected<void, std::string> Screen::declaration(std::string_view instruction) {
    // Only the XML declaration: a stylesheet instruction would load a file.
    if (!(instruction.starts_with("xml") && instruction.size() > 3 && isSpace(instruction[3])))
        return Refusal("the document has a processing instruction");
    // libxml2 would decode another encoding before librsvg reads the markup, hiding it from this screen.
    const auto found = instruction.find("encoding");
    if (found == std::string_view::npos) return {};
    const auto quote = instruction.find_first_of("\"'", found);
    if (quote == std::string_view::npos) return Refusal("the encoding is not quoted");
    const auto end = instruction.find(instruction[quote], quote + 1);
    if (end == std::string_view::npos) return Refusal("the encoding is not quoted");
    const std::string_view encoding = instruction.substr(quote + 1, end - quote - 1);
    for (const std::string_view allowed : {"UTF-8", "US-ASCII", "ASCII", "ISO-8859-1"})
        if (equalsFolded(encoding, allowed)) return {};
    return Refusal("the document is not in UTF-8");
}

std::expected<void, std::string> Screen::doctype() {
    char quote = 0;
    for (std::size_t i = at_ + 9; i < text_.size(); ++i) {
        const char c = text_[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            // An internal subset declares entities, which could expand to markup this screen never saw.
            return Refusal("the document declares entities");
        } else if (c == '>') {
            at_ = i + 1;
            return {};
        }
    }
    return Refusal("the document type is not closed");
}

std::expected<void, std::string> Screen::endTag() {
    const auto end = text_.find('>', at_);
    if (end == std::string_view::npos) return Refusal("an end tag is not closed");
    const std::string_view name = trim(text_.substr(at_ + 2, end - at_ - 2));
    at_ = end + 1;
    if (in_style_ && localName(name) == "style") return closeStyle();
    return {};
}

std::expected<void, std::string> Screen::closeStyle() {
    in_style_ = false;
    auto checked = css(style_text_);
    style_text_.clear();
    return checked;
}

std::expected<void, std::string> Screen::startTag() {
    if (++elements_ > limits_.max_elements) return Refusal("the document has too many elements");
    std::size_t i = at_ + 1;
    const auto nameEnd = [&] {
        while (i < text_.size() && !isSpace(text_[i]) && text_[i] != '>' && text_[i] != '/') ++i;
        return i;
    };
    const std::size_t nameStart = i;
    const std::string_view name = text_.substr(nameStart, nameEnd() - nameStart);
    if (name.empty()) return Refusal("a tag has no name");
    const std::string_view element = localName(name);
    static constexpr std::array kRefused{"text",   "foreignObject", "switch", "a",    "view",   "script",
                                         "font",   "include",       "tref",   "link", "iframe", "textPath",
                                         "tspan",  "handler",       "listener"};
    for (const char* refused : kRefused)
        if (equalsFolded(element, refused)) return Refusal("the document has a " + std::string(refused) + " element");
    while (true) {
        while (i < text_.size() && isSpace(text_[i])) ++i;
        if (i >= text_.size()) return Refusal("a tag is not closed");
        if (text_[i] == '>' || text_.substr(i).starts_with("/>")) {
            const bool empty = text_[i] == '/';
            at_ = i + (empty ? 2 : 1);
            if (element == "style" && !empty) in_style_ = true;
            return {};
        }
        const std::size_t attributeStart = i;
        while (i < text_.size() && !isSpace(text_[i]) && text_[i] != '=' && text_[i] != '>') ++i;
        const std::string_view attributeName = text_.substr(attributeStart, i - attributeStart);
        while (i < text_.size() && isSpace(text_[i])) ++i;
        if (i >= text_.size() || text_[i] != '=') return Refusal("an attribute has no value");
        ++i;
        while (i < text_.size() && isSpace(text_[i])) ++i;
        if (i >= text_.size() || (text_[i] != '"' && text_[i] != '\'')) return Refusal("an attribute is not quoted");
        const auto close = text_.find(text_[i], i + 1);
        if (close == std::string_view::npos) return Refusal("an attribute is not closed");
        auto value = resolveReferences(text_.substr(i + 1, close - i - 1));
        if (!value) return std::unexpected(value.error());
        i = close + 1;
        if (auto checked = attribute(element, attributeName, *value); !checked) return checked;
    }
}

std::expected<void, std::string> Screen::attribute(std::string_view element, std::string_view name,
                                                   std::string_view value) {
    const std::string_view local = localName(name);
    if (local == "href") return reference(element, value);
    if (name == "xml:base") return Refusal("the document sets a base address");
    if (auto checked = urls(value); !checked) return checked;
    if (local == "style") return css(value);
    if (local == "stroke-dasharray") return dashes(value);
    if (local == "d" || local == "points" || local == "width" || local == "height" || local == "r" || local == "rx" ||
        local == "ry" || local == "x1" || local == "x2" || local == "y1" || local == "y2") {
        forEachNumber(value, [&](double v) { outline_length_ += 4 * std::fabs(v); });
    }
    if (element == "feTurbulence" && local == "numOctaves") {
        bool refused = false;
        forEachNumber(value, [&](double v) { refused = refused || v > limits_.max_turbulence_octaves; });
        if (refused) return Refusal("feTurbulence has too many octaves");
    }
    if (element == "feConvolveMatrix" && local == "order") {
        bool refused = false;
        forEachNumber(value, [&](double v) { refused = refused || v > limits_.max_convolve_order; });
        if (refused) return Refusal("feConvolveMatrix's order is too large");
    }
    return {};
}

std::expected<void, std::string> Screen::reference(std::string_view element, std::string_view value) {
    const std::string_view target = trim(value);
    if (target.starts_with('#')) return {};
    if (startsFolded(target, "data:") && (element == "image" || element == "feImage")) return dataImage(target);
    return Refusal("the document refers to something outside it");
}

std::expected<void, std::string> Screen::dataImage(std::string_view url) {
    const auto comma = url.find(',');
    if (comma == std::string_view::npos) return Refusal("a data: URL has no data");
    const std::string_view type = url.substr(5, comma - 5);
    if (!equalsFolded(type, "image/png;base64") && !equalsFolded(type, "image/jpeg;base64") &&
        !equalsFolded(type, "image/jpg;base64"))
        return Refusal("an embedded image is not a base64 PNG or JPEG");
    const std::string_view data = url.substr(comma + 1);
    if (data.size() > limits_.max_image_bytes) return Refusal("an embedded image is too large");
    // Its header, enough to read the pixel size from: the image loader trusts it to allocate.
    std::vector<std::uint8_t> bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : data) {
        int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
              : c == '+' ? 62 : c == '/' ? 63 : -1;
        if (v < 0) {
            if (c == '=' || isSpace(c)) continue;
            return Refusal("an embedded image is not base64");
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            bytes.push_back(static_cast<std::uint8_t>(bits >> 16));
            bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
            bytes.push_back(static_cast<std::uint8_t>(bits));
            bits = 0, count = 0;
        }
    }
    const auto be16 = [&](std::size_t at) { return std::uint32_t{bytes[at]} << 8 | bytes[at + 1]; };
    const auto be32 = [&](std::size_t at) { return be16(at) << 16 | be16(at + 2); };
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() >= 24 && std::equal(std::begin(kPng), std::end(kPng), bytes.begin()) &&
        std::string_view(reinterpret_cast<const char*>(&bytes[12]), 4) == "IHDR") {
        size = {be32(16), be32(20)};
    } else if (bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        // Segments up to the first frame header, which holds the size.
        for (std::size_t at = 2; at + 9 < bytes.size();) {
            if (bytes[at] != 0xFF) break;
            const std::uint8_t marker = bytes[at + 1];
            if (marker == 0xFF) {
                ++at;
                continue;
            }
            if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
                size = {be16(at + 7), be16(at + 5)};
                break;
            }
            at += 2 + be16(at + 2);
        }
    }
    if (!size) return Refusal("an embedded image has no PNG or JPEG header");
    if (size->first == 0 || size->second == 0 || size->first > limits_.max_image_side ||
        size->second > limits_.max_image_side)
        return Refusal("an embedded image is " + std::to_string(size->first) + "x" + std::to_string(size->second) +
                       " pixels");
    return {};
}

std::expected<void, std::string> Screen::urls(std::string_view value) {
    for (auto at = findFolded(value, "url("); at != std::string_view::npos; at = findFolded(value, "url(", at + 4)) {
        std::string_view target = trim(value.substr(at + 4));
        if (!target.empty() && (target.front() == '"' || target.front() == '\'')) target.remove_prefix(1);
        if (!target.starts_with('#')) return Refusal("the document refers to something outside it");
    }
    return {};
}

std::expected<void, std::string> Screen::css(std::string_view text) {
    // Escapes could spell a url( or an @import that the checks below would not see.
    if (text.find('\\') != std::string_view::npos) return Refusal("the style sheet has escapes");
    if (findFolded(text, "@import") != std::string_view::npos) return Refusal("the style sheet imports another");
    if (auto checked = urls(text); !checked) return checked;
    for (auto at = findFolded(text, "stroke-dasharray"); at != std::string_view::npos;
         at = findFolded(text, "stroke-dasharray", at + 16)) {
        std::string_view value = text.substr(at + 16);
        value = value.substr(0, value.find_first_of(";}"));
        if (auto checked = dashes(value); !checked) return checked;
    }
    return {};
}

std::expected<void, std::string> Screen::dashes(std::string_view value) {
    std::size_t count = 0;
    double pattern = 0;
    forEachNumber(value, [&](double v) {
        ++count;
        pattern += std::fabs(v);
    });
    if (count > limits_.max_dash_values) return Refusal("a dash pattern is too long");
    if (pattern > 0) shortest_dash_pattern_ = std::min(shortest_dash_pattern_, pattern);
    return {};
}

std::expected<std::vector<std::uint8_t>, std::string> inflateGzip(std::span<const std::uint8_t> compressed,
                                                                   std::size_t limit) {
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return Refusal("the document cannot be inflated");
    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, 64 * 1024> chunk;
    stream.next_in = const_cast<Bytef*>(compressed.data());
    stream.avail_in = static_cast<uInt>(compressed.size());
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        stream.next_out = chunk.data();
        stream.avail_out = static_cast<uInt>(chunk.size());
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            inflateEnd(&stream);
            return Refusal("the compressed document is damaged");
        }
        const std::size_t produced = chunk.size() - stream.avail_out;
        if (out.size() + produced > limit) {
            inflateEnd(&stream);
            return Refusal("the document inflates past " + std::to_string(limit >> 20) + " MiB");
        }
        out.insert(out.end(), chunk.data(), chunk.data() + produced);
        if (status == Z_OK && produced == 0 && stream.avail_in == 0) {
            inflateEnd(&stream);
            return Refusal("the compressed document is cut short");
        }
    }
    inflateEnd(&stream);
    return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> screenSvgDocument(std::span<const std::uint8_t> document,
                                                                        const SvgDocumentLimits& limits) {
    std::vector<std::uint8_t> plain;
    if (document.size() >= 2 && document[0] == 0x1F && document[1] == 0x8B) {
        auto inflated = inflateGzip(document, limits.max_bytes);
        if (!inflated) return std::unexpected(inflated.error());
        plain = std::move(*inflated);
    } else {
        if (document.size() > limits.max_bytes)
            return Refusal("the document is larger than " + std::to_string(limits.max_bytes >> 20) + " MiB");
        plain.assign(document.begin(), document.end());
    }
    Screen screen(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()), limits);
    if (auto checked = screen.run(); !checked) return std::unexpected(checked.error());
    return plain;
}

}  // namespace vessa::font
