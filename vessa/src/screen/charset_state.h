#pragma once

#include <array>
#include <cstdint>

namespace vessa {

// The character sets designated into G0-G3 and the slots invoked into GL and GR. The terminal
// operations change it; the screen keeps it per screen.
enum class Charset : std::uint8_t { Utf8 = 0, Ascii = 1, British = 2, DecSpecial = 3 };
enum class CharsetSlot : std::uint8_t { G0 = 0, G1 = 1, G2 = 2, G3 = 3 };

struct CharsetState {
    std::array<Charset, 4> charsets{Charset::Utf8, Charset::Utf8, Charset::Utf8, Charset::Utf8};
    CharsetSlot gl = CharsetSlot::G0;
    CharsetSlot gr = CharsetSlot::G2;
    // A single shift (SS2/SS3) pending for the next printed code point.
    CharsetSlot singleShiftSlot = CharsetSlot::G0;
    bool singleShift = false;

    bool operator==(const CharsetState&) const = default;
};

}  // namespace vessa
