/*
 * Decodes, checks, repairs and trims UTF-8 text one byte sequence at a time. A non-ASCII lead is
 * accepted only when MaximalSubpart reaches the full length that utf8SequenceLength announces, so
 * the byte-range rules live in one place. Repair and the replacing decoder move forward by
 * MaximalSubpart, so each ill-formed stretch becomes one U+FFFD.
 */
#include "unicode/utf8.h"

namespace vessa {

std::optional<DecodedCodepoint> decodeUtf8(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (bytes[0] < 0x80) return DecodedCodepoint{bytes[0], 1};
    // A well-formed sequence is exactly its announced length; anything shorter is its maximal
    // ill-formed subpart.
    const std::size_t length = utf8SequenceLength(bytes[0]);
    // A length of 1 means a byte from 0x80 to 0xC1 or 0xF5 to 0xFF, which can never lead; E2 82 at
    // the end has subpart 2, not 3, so it is rejected.
    if (length == 1 || MaximalSubpart(bytes, text.size()) != length) return std::nullopt;
    // 0x7F >> length keeps the lead's payload bits, which are 0x1F, 0x0F or 0x07. For E2 82 AC the
    // value goes 0x02, then 0x82, then 0x20AC.
    std::uint32_t codePoint = bytes[0] & (0x7F >> length);
    for (std::size_t index = 1; index < length; ++index) codePoint = (codePoint << 6) | (bytes[index] & 0x3F);
    return DecodedCodepoint{codePoint, length};
}

DecodedCodepoint decodeUtf8Replacing(std::string_view text) {
    if (auto decoded = decodeUtf8(text)) return *decoded;
    // An empty text gets here with subpart length 0, so a walk must stop at the end itself.
    return {0xFFFD, MaximalSubpart(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())};
}

bool isValidUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    for (std::size_t at = 0; at < text.size();) {
        if (bytes[at] < 0x80) {
            ++at;
            continue;
        }
        const std::size_t expected = utf8SequenceLength(bytes[at]);
        if (expected == 1 || MaximalSubpart(bytes + at, text.size() - at) != expected) return false;
        at += expected;
    }
    return true;
}

std::string replaceInvalidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto decoded = decodeUtf8(text.substr(at));
        if (decoded) {
            out.append(text.substr(at, decoded->length));
            at += decoded->length;
        } else {
            appendUtf8(out, 0xFFFD);
            // Skipping the whole subpart keeps a truncated E2 82 to one U+FFFD, not two.
            at += MaximalSubpart(reinterpret_cast<const std::uint8_t*>(text.data()) + at, text.size() - at);
        }
    }
    return out;
}

std::string_view cutUtf8(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t length = limit;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    return text.substr(0, length);
}

std::optional<std::uint32_t> singleCodepoint(std::string_view text) {
    const auto decoded = decodeUtf8(text);
    // A shorter decoded length means more text follows, as in "ab".
    if (!decoded || decoded->length != text.size()) return std::nullopt;
    return decoded->codePoint;
}

}  // namespace vessa
