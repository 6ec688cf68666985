#pragma once

#include <cstdint>

namespace vessa::unicode {

// The grapheme-break class of a code point. Emoji modifiers, ZWNJ, and the conjunct linkers and
// consonants of the Indic scripts get classes of their own so the break rules can tell them apart.
enum class BreakClass : std::uint8_t {
    Other = 0,
    Prepend = 1,
    RegionalIndicator = 2,
    SpacingMark = 3,
    L = 4,
    V = 5,
    T = 6,
    LV = 7,
    LVT = 8,
    Zwj = 9,
    Zwnj = 10,
    Pictographic = 11,
    PictographicModifierBase = 12,
    EmojiModifier = 13,
    Extend = 14,
    ConjunctLinker = 15,
    ConjunctConsonant = 16,
};

inline constexpr unsigned kBreakClassCount = 17;

// Properties of one code point packed in 16 bits.
struct Props {
    std::uint16_t word = 0;

    unsigned width() const { return word & 3; }
    // The code point does not make the cluster it joins wider.
    bool zeroWidthInGrapheme() const { return (word & 4) != 0; }
    BreakClass breakClass() const { return static_cast<BreakClass>((word >> 3) & 0x1F); }
    // The code point accepts U+FE0E / U+FE0F.
    bool variationSelectorBase() const { return (word & 0x100) != 0; }
    // Emoji_Presentation=Yes: shown as an emoji unless asked otherwise.
    bool emojiPresentation() const { return (word & 0x200) != 0; }
};

extern const std::uint16_t kStage1[8192];
extern const std::uint16_t kStage2[];
extern const std::uint16_t kStage3[];

inline Props props(std::uint32_t codepoint) {
    codepoint &= 0x1F'FFFF;
    const std::uint16_t block = kStage1[codepoint >> 8];
    return Props{kStage3[kStage2[block + (codepoint & 0xFF)]]};
}

// The state carried between code points of one cluster; 0 at a cluster's first code point.
using BreakState = std::uint8_t;

// Whether a cluster boundary lies between two code points; updates the state.
bool graphemeBreak(std::uint32_t previous, std::uint32_t next, BreakState& state);

}  // namespace vessa::unicode
