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

// The kitty keyboard protocol's stack of flag sets (5 bits each).
// The keyboard-protocol flag sets an application pushed, 5 bits each; index arithmetic wraps,
// so a ninth push overwrites the oldest entry.
struct KeyboardFlagStack {
    static constexpr std::uint8_t kMask = 0x1F;
    std::array<std::uint8_t, 8> flags{};
    std::uint8_t index = 0;
    std::uint8_t current() const { return flags[index % flags.size()]; }
    void setCurrent(std::uint8_t value) { flags[index % flags.size()] = value & kMask; }
    void push(std::uint8_t value) {
        index = static_cast<std::uint8_t>((index + 1) % flags.size());
        setCurrent(value);
    }
    void pop(std::uint16_t count) {
        if (count >= flags.size()) {
            flags = {};
            index = 0;
            return;
        }
        for (std::uint16_t i = 0; i < count; ++i) {
            setCurrent(0);
            index = static_cast<std::uint8_t>((index + flags.size() - 1) % flags.size());
        }
    }
};

}  // namespace vessa
