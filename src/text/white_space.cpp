/*
 * Classifies Unicode white space and searches or trims UTF-8 text for it. The text is walked with
 * `decode_utf8`, so an ill-formed byte decodes as U+FFFD, which is not white space; a stray 0xA0
 * byte is never taken for U+00A0.
 */
#include "text/white_space.h"

#include "text/lossy_utf8.h"

namespace wendlow::text {

bool is_white_space(char32_t c) {
    // 0x09 to 0x0D include tab, line feed and carriage return, so a CR is trimmed like a space.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool contains_white_space(std::string_view utf8) {
    for (std::size_t at = 0; at < utf8.size();) {
        const auto [code, length] = decode_utf8(utf8, at);
        if (is_white_space(code)) return true;
        at += length;
    }
    return false;
}

std::string_view trim_white_space(std::string_view utf8) {
    // One walk forward: where the first non-space starts, and where the last one ends.
    std::size_t begin = utf8.size();
    std::size_t end = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        const auto [code, length] = decode_utf8(utf8, at);
        if (!is_white_space(code)) {
            // `begin` stays at the text's size until a non-space appears, which marks all-space
            // text afterwards.
            if (begin == utf8.size()) begin = at;
            // `end` moves past each non-space, so after the walk it marks the end of the last one;
            // inner spaces are kept, as in `"a b"`.
            end = at + length;
        }
        at += length;
    }
    // Returns an empty view at the end of the input for empty or all-space text.
    if (begin == utf8.size()) return utf8.substr(utf8.size());
    return utf8.substr(begin, end - begin);
}

}  // namespace wendlow::text
