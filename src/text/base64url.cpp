/*
 * Encodes bytes as unpadded base64url. Each full 3-byte group becomes four alphabet characters,
 * and a final 1 or 2 bytes become 2 or 3 characters.
 */
#include "text/base64url.h"

namespace wendlow::text {

std::string base64url(std::span<const std::uint8_t> bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    // Reserves ceil(4n/3) characters, the exact unpadded length: 5 bytes give (20+2)/3 = 7.
    text.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) text += kAlphabet[(group >> shift) & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing bytes are taken as zero. For `"f"` (0x66) the group is 0x660000, whose top
        // two 6-bit fields, 25 and 32, give `"Zg"`.
        const std::uint32_t group = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        text += kAlphabet[(group >> 18) & 0x3F];
        text += kAlphabet[(group >> 12) & 0x3F];
        if (rest == 2) text += kAlphabet[(group >> 6) & 0x3F];
    }
    return text;
}

}  // namespace wendlow::text
