#pragma once

#include <string>
#include <string_view>

namespace wendlow::text {

struct DecodedScalar {
    char32_t code;       // U+FFFD for an ill-formed sequence
    std::size_t length;  // bytes taken: the sequence, or the maximal ill-formed subpart (at least 1)
};

// The application's one UTF-8 decoder: the scalar value starting at byte `at` (< bytes.size()). Each
// maximal ill-formed subpart decodes as one U+FFFD, so a walk never stalls and never reads a stray byte
// as a character of its own.
DecodedScalar decode_utf8(std::string_view bytes, std::size_t at);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text: every maximal ill-formed subsequence becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace wendlow::text
