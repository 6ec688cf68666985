#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "screen/screen.h"

namespace vessa {

enum class ScreenKey : std::uint8_t { Primary = 0, Alternate = 1 };

inline std::string_view screenKeyName(ScreenKey key) { return key == ScreenKey::Primary ? "primary" : "alternate"; }

// The fields of a terminal's state that the search reads and the one flag it clears, all under the
// terminal's state lock. A minimal stand-in until the terminal state exists: screens are borrowed
// (null: the terminal has no such screen).
struct SearchTerminal {
    static constexpr std::uint16_t kContentChanged = 1u << 0;

    std::array<Screen*, 2> screens{};
    std::array<std::uint64_t, 2> generations{};
    std::uint8_t generationValid = 0;  // bit per key
    ScreenKey activeKey = ScreenKey::Primary;
    std::uint16_t flags = 0;

    Screen* screen(ScreenKey key) const { return screens[static_cast<std::size_t>(key)]; }
    std::uint64_t generation(ScreenKey key) const {
        const auto k = static_cast<std::size_t>(key);
        return (generationValid >> k) & 1u ? generations[k] : 0;
    }
};

}  // namespace vessa
