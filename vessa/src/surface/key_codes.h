#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "input/key.h"

namespace vessa {

// One physical key as the outside names it: its W3C UI Events code (empty when it has none), the library's
// key, its USB HID usage (page in the upper 16 bits) and its macOS virtual key code (0xFFFF: none), or for a
// key that only a Linux keyboard has, the code vessa.h gives it past macOS's codes.
struct KeyCodeRow {
    std::string_view code;
    PhysicalKey key;
    std::uint32_t usb;
    std::uint32_t mac;
};

inline constexpr std::uint32_t kNoMacKeyCode = 0xFFFF;

extern const std::array<KeyCodeRow, 211> kKeyCodeTable;

// The key of the first row with this macOS code; unidentified when no row has it.
PhysicalKey physicalKeyFromMacCode(std::uint32_t code);

}  // namespace vessa
