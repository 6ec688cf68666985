#pragma once

#include <cstddef>
#include <cstdint>

namespace vessa {

// Length of the longest prefix of `bytes` that starts a well-formed UTF-8
// sequence (at least 1 for non-empty input). For a complete, valid sequence
// this is its full length; an ill-formed one is replaced by one U+FFFD per
// maximal subpart, the substitution practice of the Unicode Standard.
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

// Number of bytes of the sequence that the lead byte announces (1 for bytes
// that cannot start a multi-byte sequence).
inline std::size_t utf8SequenceLength(std::uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

}  // namespace vessa
