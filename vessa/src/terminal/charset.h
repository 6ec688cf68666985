#pragma once

#include <array>
#include <cstdint>

namespace vessa {

// A character set designated to one of the four slots. Bit 1 marks the translated sets.
enum class Charset : std::uint8_t { Utf8 = 0, Ascii = 1, British = 2, DecSpecial = 3 };

enum class CharsetSlot : std::uint8_t { G0 = 0, G1 = 1, G2 = 2, G3 = 3 };
enum class CharsetBank : std::uint8_t { GL = 0, GR = 1 };

inline bool isTranslated(Charset charset) { return (static_cast<std::uint8_t>(charset) & 2) != 0; }

// The designated sets, the slots invoked into GL and GR, and a pending single shift.
struct CharsetState {
    std::array<Charset, 4> slots{Charset::Utf8, Charset::Utf8, Charset::Utf8, Charset::Utf8};
    CharsetSlot gl = CharsetSlot::G0;
    CharsetSlot gr = CharsetSlot::G2;
    CharsetSlot singleShiftSlot = CharsetSlot::G0;
    bool singleShift = false;

    Charset& at(CharsetSlot slot) { return slots[static_cast<std::uint8_t>(slot)]; }
    bool operator==(const CharsetState&) const = default;
};

// The code point a translated set prints for a code point; sets without translation keep it.
std::uint32_t translateCharset(Charset charset, std::uint32_t codepoint);

}  // namespace vessa
