#include "simd/utf8_reference.h"

namespace vessa {

namespace {

// Allowed range of the second byte after a lead byte (Unicode Table 3-7).
bool secondByteAllowed(std::uint8_t lead, std::uint8_t byte) {
    switch (lead) {
        case 0xE0: return byte >= 0xA0 && byte <= 0xBF;
        case 0xED: return byte >= 0x80 && byte <= 0x9F;
        case 0xF0: return byte >= 0x90 && byte <= 0xBF;
        case 0xF4: return byte >= 0x80 && byte <= 0x8F;
        default: return byte >= 0x80 && byte <= 0xBF;
    }
}

}  // namespace

std::size_t decodeUtf8UntilControlSeqReference(const std::uint8_t* input, std::size_t length,
                                               std::uint32_t* output, std::size_t* count) {
    std::size_t i = 0;
    std::size_t o = 0;
    while (i < length && input[i] != 0x1B) {
        const std::uint8_t lead = input[i];
        std::size_t need = 0;
        std::uint32_t cp = 0;
        if (lead < 0x80) {
            output[o++] = lead;
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            cp = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            cp = lead & 0x07;
        } else {
            output[o++] = 0xFFFD;
            ++i;
            continue;
        }
        // Take continuation bytes while they fit; stop at the first that does not.
        std::size_t taken = 0;
        bool ranOut = false;
        while (taken < need) {
            const std::size_t at = i + 1 + taken;
            if (at >= length) {
                ranOut = true;
                break;
            }
            const std::uint8_t byte = input[at];
            const bool fits = taken == 0 ? secondByteAllowed(lead, byte) : (byte >= 0x80 && byte <= 0xBF);
            if (!fits) break;
            cp = (cp << 6) | (byte & 0x3F);
            ++taken;
        }
        if (taken == need) {
            output[o++] = cp;
            i += 1 + need;
        } else if (ranOut) {
            break;  // a valid beginning at the very end waits for more input
        } else {
            output[o++] = 0xFFFD;
            i += 1 + taken;
        }
    }
    *count = o;
    return i;
}

}  // namespace vessa
