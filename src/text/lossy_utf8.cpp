/*
 * Validates and decodes UTF-8 through one shared classifier, `sequence_length`. It checks the
 * sequence at a byte offset and, when the sequence is ill-formed, reports how many bytes its
 * maximal ill-formed prefix spans. `decode_utf8` turns a good sequence into its scalar value and a
 * bad one into U+FFFD. `is_valid_utf8` stops at the first bad sequence. `lossy_utf8` copies good
 * sequences and writes one replacement per bad prefix, so all callers split bad input the same
 * way.
 */
#include "text/lossy_utf8.h"

#include <cstddef>
#include <cstdint>

namespace wendlow::text {
namespace {

// The UTF-8 bytes of U+FFFD, written once per maximal ill-formed subpart.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `at`, or 0 with `invalid` set to how many bytes
// form the maximal ill-formed prefix (at least 1).
std::size_t sequence_length(std::string_view bytes, std::size_t at, std::size_t& invalid) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(at);
    // Any rejection of the lead consumes that byte alone, so every walk advances by at least one
    // byte.
    invalid = 1;
    if (lead < 0x80) return 1;

    std::size_t length;
    // Only the first continuation byte gets a narrowed range, which is enough to reject overlong
    // forms, surrogates and values above U+10FFFF.
    std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
    // Leads C0 and C1 could only encode values below 0x80. Bytes 80 to BF are stray continuations,
    // and F5 and above exceed U+10FFFF; all of them take the final branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        // At the end of input, the i bytes seen so far form the ill-formed prefix: E2 82 at the
        // end gives `invalid` = 2.
        if (at + i >= bytes.size()) {
            invalid = i;
            return 0;
        }
        const std::uint8_t b = byte(at + i);
        const std::uint8_t min = i == 1 ? low : 0x80;
        const std::uint8_t max = i == 1 ? high : 0xBF;
        if (b < min || b > max) {
            // The rejected byte is not counted, so it starts the next sequence: F0 9F 98 followed
            // by `x` takes 3 bytes, then `x` reads normally.
            invalid = i;
            return 0;
        }
    }
    return length;
}

}  // namespace

DecodedScalar decode_utf8(std::string_view bytes, std::size_t at) {
    std::size_t invalid;
    const std::size_t length = sequence_length(bytes, at, invalid);
    if (length == 0) return {U'\uFFFD', invalid};
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<std::uint8_t>(bytes[at + i])); };
    // The lead byte's payload bits: 7, 5, 4 or 3 of them.
    char32_t code = length == 1 ? byte(0) : byte(0) & (0x7F >> length);
    // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (byte(i) & 0x3F);
    return {code, length};
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t invalid;
        const std::size_t length = sequence_length(bytes, at, invalid);
        // The ill-formed length is not needed here, because any bad sequence makes the whole text
        // invalid.
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t invalid;
        const std::size_t length = sequence_length(bytes, at, invalid);
        if (length == 0) {
            out += kReplacement;
            // Skips the whole ill-formed prefix with one replacement. ED A0 80 gives three
            // replacements: ED's narrowed range rejects A0, and then A0 and 80 are each stray.
            at += invalid;
        } else {
            out.append(bytes.substr(at, length));
            at += length;
        }
    }
    return out;
}

}  // namespace wendlow::text
