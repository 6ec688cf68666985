/*
 * Turns mode numbers into known tags, and writes and restores single bits of the 48-bit ModeSet at
 * the positions modeBit gives.
 */
#include "terminal/modes.h"

#include <array>
#include <cstdlib>

namespace vessa {
std::optional<ModeTag> ModeTag::fromNumber(std::uint16_t number, bool ansi) {
    // Numbers of 0x8000 and above would overlap the ANSI flag bit, so they are refused before a
    // tag is built.
    if (number >= kAnsi) return std::nullopt;
    const ModeTag tag = ansi ? ModeTag::ansi(number) : ModeTag::dec(number);
    // 5522 has a row in the mode table, but this check keeps control sequences from reaching it.
    if (tag == mode::mode5522) return std::nullopt;
    for (ModeTag known : detail::kModeTable)
        if (known == tag) return tag;
    return std::nullopt;
}

void ModeSet::setBit(unsigned bit, bool on) {
    if (bit < 32) {
        const std::uint32_t mask = 1u << bit;
        low = on ? (low | mask) : (low & ~mask);
    } else {
        // Bits 32 to 47 live in the 16-bit word. For example, bit 33 uses mask 1 << 1 of high.
        const auto mask = static_cast<std::uint16_t>(1u << (bit - 32));
        high = static_cast<std::uint16_t>(on ? (high | mask) : (high & ~mask));
    }
}

bool TerminalModes::restore(ModeTag tag) {
    const unsigned bit = modeBit(tag);
    // saved starts as kDefaultModes, so a mode that was never saved is restored to its built-in
    // default.
    const bool value = saved.getBit(bit);
    current.setBit(bit, value);
    return value;
}

}  // namespace vessa
