/*
 * Maps a code point through a translated character set; other sets pass it through unchanged.
 */
#include "terminal/charset.h"

namespace vessa {
namespace {

// DEC special graphics for 0x60-0x7E: line drawing and a few symbols.
constexpr std::uint16_t kDecSpecial[] = {
    0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B, 0x2518,
    0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524,
    0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
};

}  // namespace

std::uint32_t translateCharset(Charset charset, std::uint32_t codepoint) {
    if (!isTranslated(charset)) return codepoint;
    // Above 0xFF, a translated set prints a space.
    if (codepoint > 0xFF) return 0x20;
    if (charset == Charset::British) return codepoint == 0x23 ? 0xA3 : codepoint;
    // Only 0x60 to 0x7E go through the 31-entry table, so 0x60 is entry 0 and 0x7E is entry 30.
    if (codepoint >= 0x60 && codepoint <= 0x7E) return kDecSpecial[codepoint - 0x60];
    return codepoint;
}

}  // namespace vessa
