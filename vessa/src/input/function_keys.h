#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "input/key.h"

namespace vessa {

// One legacy sequence of a function, cursor, editing or keypad key and the state it applies in.
struct FunctionKeyEntry {
    enum class Cursor : std::uint8_t { Any, Normal, Application };
    enum class Keypad : std::uint8_t { Any, Numeric, Application };
    enum class ModifyOtherKeys : std::uint8_t { Any, Off, On };

    std::string_view sequence;
    std::string_view alternate;  // sent instead in backarrow-key mode; empty when there is none
    std::uint16_t requiredMods;  // exactly these of shift, ctrl, alt and super; 0 requires none of them
    bool anyMods;                // a row without required modifiers also matches while modifiers are held
    Cursor cursor;
    Keypad keypad;
    ModifyOtherKeys modifyOtherKeys;
};

// The rows of one key in the order they are tried; empty for a key without legacy sequences.
std::span<const FunctionKeyEntry> functionKeyEntries(PhysicalKey key);

// Every row of every key.
std::span<const FunctionKeyEntry> allFunctionKeyEntries();

}  // namespace vessa
