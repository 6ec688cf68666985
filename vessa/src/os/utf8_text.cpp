/*
 * Decodes one UTF-8 character from the front of a text, checks that a text is exactly one
 * character, and shortens text to a byte limit without splitting a character. singleCodepoint
 * accepts a text only when decodeUtf8 used every one of its bytes.
 */
#include "os/utf8_text.h"

namespace vessa {

std::optional<DecodedCodepoint> decodeUtf8(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto first = static_cast<std::uint8_t>(text[0]);
    std::size_t length;
    std::uint32_t codePoint;
    std::uint32_t minimum;
    if (first < 0x80) return DecodedCodepoint{first, 1};
    if ((first & 0xE0) == 0xC0) {
        // The lead byte gives the sequence length, its payload bits and the least value that
        // length may encode. For example, C3 A9 gives 3 << 6 | 0x29 = 0xE9.
        length = 2, codePoint = first & 0x1F, minimum = 0x80;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3, codePoint = first & 0x0F, minimum = 0x800;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4, codePoint = first & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) return std::nullopt;
    for (std::size_t index = 1; index < length; ++index) {
        const auto byte = static_cast<std::uint8_t>(text[index]);
        if ((byte & 0xC0) != 0x80) return std::nullopt;
        codePoint = (codePoint << 6) | (byte & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return std::nullopt;
    }
    return DecodedCodepoint{codePoint, length};
}

std::string_view cutUtf8(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t length = limit;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    return text.substr(0, length);
}

std::optional<std::uint32_t> singleCodepoint(std::string_view text) {
    const auto decoded = decodeUtf8(text);
    if (!decoded || decoded->length != text.size()) return std::nullopt;
    return decoded->codePoint;
}

}  // namespace vessa
