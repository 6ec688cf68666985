/*
 * Reads the word-character setting, which replaces the default list rather than adding to it, with
 * U+0000 always first.
 */
#include "config/word_characters.h"

#include "config/escapes.h"
#include "unicode/utf8.h"

namespace vessa {

std::vector<char32_t> WordCharacters::defaultCodePoints() {
    return {U'\0', U' ', U'\t', U'\'', U'"', U'\u2502', U'`', U'|', U':', U';',
            U',',  U'(', U')',  U'[',  U']', U'{',      U'}', U'<', U'>', U'$'};
}

std::expected<WordCharacters, Error> WordCharacters::parse(std::optional<std::string_view> text) {
    if (!text) return std::unexpected(Error::ValueRequired);
    WordCharacters result;
    // U+0000 goes first whatever the text says, so "ab" gives {U+0000, 'a', 'b'} and an empty text
    // gives only U+0000.
    result.codePoints = {U'\0'};
    std::string_view rest = *text;
    while (!rest.empty()) {
        if (rest.front() == '\\') {
            auto escape = readEscape(rest);
            // A bad escape or bad UTF-8 anywhere rejects the whole value, so the field keeps its
            // previous list.
            if (!escape) return std::unexpected(Error::InvalidValue);
            result.codePoints.push_back(static_cast<char32_t>(escape->value));
            // The escape's length in bytes is dropped, so decoding carries on right after it.
            rest.remove_prefix(escape->length);
            continue;
        }
        auto decoded = decodeUtf8(rest);
        if (!decoded) return std::unexpected(Error::InvalidValue);
        result.codePoints.push_back(static_cast<char32_t>(decoded->codePoint));
        rest.remove_prefix(decoded->length);
    }
    return result;
}

}  // namespace vessa
