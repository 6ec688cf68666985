#pragma once

#include <cstdint>

#include "screen/charset_state.h"

namespace vessa {

enum class CharsetBank : std::uint8_t { GL = 0, GR = 1 };

// Bit 1 marks the sets whose bytes go through a table.
inline bool isTranslated(Charset charset) {
    return (static_cast<std::uint8_t>(charset) & 2) != 0;
}

inline Charset& charsetAt(CharsetState& state, CharsetSlot slot) {
    return state.charsets[static_cast<std::uint8_t>(slot)];
}

// The code point a translated set prints for a code point; sets without translation keep it.
std::uint32_t translateCharset(Charset charset, std::uint32_t codepoint);

}  // namespace vessa
