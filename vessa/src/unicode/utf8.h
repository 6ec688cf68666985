#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The library's one scalar UTF-8 decoder, validator and encoder. The SIMD decoder (simd/) is checked
// against it.
namespace vessa {

// Length of the longest prefix of `bytes` that starts a well-formed UTF-8 sequence (at least 1 for
// non-empty input). For a complete, valid sequence this is its full length; an ill-formed one is
// replaced by one U+FFFD per maximal subpart, the substitution practice of the Unicode Standard.
// Inline: the SIMD decoder calls it for every sequence it hands back to scalar code.
inline std::size_t MaximalSubpart(const std::uint8_t* bytes, std::size_t length) {
    if (length == 0) return 0;
    const std::uint8_t b0 = bytes[0];
    if (b0 < 0xC2 || b0 > 0xF4) return 1;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (b0 == 0xE0) low = 0xA0;
    else if (b0 == 0xED) high = 0x9F;
    else if (b0 == 0xF0) low = 0x90;
    else if (b0 == 0xF4) high = 0x8F;
    if (length == 1) return 1;
    const std::uint8_t b1 = bytes[1];
    if (b1 < low || b1 > high) return 1;
    if (b0 < 0xE0 || length == 2) return 2;
    const std::uint8_t b2 = bytes[2];
    if (b2 < 0x80) return 2;
    const bool b2Continuation = b2 <= 0xBF;
    const std::size_t m = b2Continuation ? 3 : 2;
    if (b0 < 0xF0 || !b2Continuation || length <= m) return m;
    const std::uint8_t b3 = bytes[3];
    if (b3 < 0x80) return m;
    return 3 + (b3 <= 0xBF ? 1 : 0);
}

// Number of bytes of the sequence that the lead byte announces (1 for bytes that cannot start a
// multi-byte sequence).
inline std::size_t utf8SequenceLength(std::uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

struct DecodedCodepoint {
    std::uint32_t codePoint = 0;
    std::size_t length = 0;
};

// Decodes the UTF-8 sequence at the start of the text; none for an overlong form, a surrogate, a
// value above U+10FFFF, a stray continuation byte or a sequence cut off by the end of the text.
std::optional<DecodedCodepoint> decodeUtf8(std::string_view text);

// The sequence at the start of a non-empty text, with each maximal ill-formed subpart decoded as one
// U+FFFD of that subpart's length, so that a walk never stalls.
DecodedCodepoint decodeUtf8Replacing(std::string_view text);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates, code points above U+10FFFF or
// truncated sequences).
bool isValidUtf8(std::string_view text);

// The text with every maximal ill-formed subpart replaced by U+FFFD.
std::string replaceInvalidUtf8(std::string_view text);

// `text` cut to at most `limit` bytes, moved back to a character's first byte when the cut falls inside
// one, so that a valid text stays valid. A text within the limit is kept whole, whatever it ends with.
std::string_view cutUtf8(std::string_view text, std::size_t limit);

// The code point of a text that is valid UTF-8 holding exactly one.
std::optional<std::uint32_t> singleCodepoint(std::string_view text);

// Appends the UTF-8 form of a code point up to U+10FFFF. Callers that take code points from
// outside check for surrogates and range first.
inline void appendUtf8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

}  // namespace vessa
