#pragma once

#include <cstdint>
#include <string_view>

#include "simd/maximal_subpart.h"

namespace vessa {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates, code
// points above U+10FFFF or truncated sequences).
inline bool isValidUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        const std::size_t expected = utf8SequenceLength(bytes[i]);
        if (expected == 1 || MaximalSubpart(bytes + i, text.size() - i) != expected) return false;
        i += expected;
    }
    return true;
}

}  // namespace vessa
