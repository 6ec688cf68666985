#include "text/white_space.h"

namespace wendlow::text {
namespace {

// Decodes the code point starting at `at` in valid UTF-8 and returns its length; a stray byte counts as
// one code point of its own value so that malformed input cannot stall a walk.
std::size_t decode(std::string_view text, std::size_t at, char32_t& out) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (at + length > text.size()) length = 1;
    if (length == 1) {
        out = lead;
        return 1;
    }
    char32_t value = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (byte(at + i) & 0x3F);
    out = value;
    return length;
}

}  // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool contains_white_space(std::string_view utf8) {
    for (std::size_t at = 0; at < utf8.size();) {
        char32_t c = 0;
        at += decode(utf8, at, c);
        if (is_white_space(c)) return true;
    }
    return false;
}

std::string_view trim_white_space(std::string_view utf8) {
    std::size_t begin = 0;
    while (begin < utf8.size()) {
        char32_t c = 0;
        const std::size_t length = decode(utf8, begin, c);
        if (!is_white_space(c)) break;
        begin += length;
    }
    std::size_t end = utf8.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        char32_t c = 0;
        if (decode(utf8, start, c) != end - start || !is_white_space(c)) break;
        end = start;
    }
    return utf8.substr(begin, end - begin);
}

}  // namespace wendlow::text
