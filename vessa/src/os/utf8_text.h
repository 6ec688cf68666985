#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vessa {

struct DecodedCodepoint {
    std::uint32_t codePoint = 0;
    std::size_t length = 0;
};

// Decodes the UTF-8 sequence at the start of the text; none for an overlong form, a surrogate, a
// value above U+10FFFF, a stray continuation byte or a sequence cut off by the end of the text.
std::optional<DecodedCodepoint> decodeUtf8(std::string_view text);

// `text` cut to at most `limit` bytes, moved back to a character's first byte when the cut falls inside
// one, so that a valid text stays valid. A text within the limit is kept whole, whatever it ends with.
std::string_view cutUtf8(std::string_view text, std::size_t limit);

// The code point of a text that is valid UTF-8 holding exactly one.
std::optional<std::uint32_t> singleCodepoint(std::string_view text);

}  // namespace vessa
