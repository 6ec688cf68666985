/*
 * Hashes a style consistently with Style::eql: only each colour's tag and masked payload and the
 * flags are read, the same fields eql compares.
 */
#include "screen/style.h"

namespace vessa {

std::uint64_t Style::hash() const {
    const std::uint64_t fgPayload = fg.maskedPayload();
    const std::uint64_t bgPayload = bg.maskedPayload();
    const std::uint64_t underlinePayload = underlineColor.maskedPayload();
    // a packs the three tags into its low bytes, the 24-bit foreground payload above them and the
    // low 16 bits of the background payload on top; b carries the rest of the background, the
    // underline payload and the flags.
    const std::uint64_t a = std::uint64_t{static_cast<std::uint8_t>(fg.tag)} |
                            std::uint64_t{static_cast<std::uint8_t>(bg.tag)} << 8 |
                            std::uint64_t{static_cast<std::uint8_t>(underlineColor.tag)} << 16 |
                            (fgPayload & 0xFF'FFFF) << 24 | (bgPayload & 0xFFFF) << 48;
    const std::uint64_t b = ((bgPayload >> 16) & 0xFF) | (underlinePayload & 0xFF'FFFF) << 8 |
                            std::uint64_t{flags} << 32;
    constexpr std::uint64_t kMultiplier = 0xBEA225F9EB34556Dull;
    // Rounds of xor-shift and multiply spread every input bit across the result.
    std::uint64_t x = a ^ b;
    x ^= x >> 32;
    x *= kMultiplier;
    x ^= x >> 29;
    x *= kMultiplier;
    x ^= x >> 32;
    x *= kMultiplier;
    x ^= x >> 29;
    return x;
}

}  // namespace vessa
