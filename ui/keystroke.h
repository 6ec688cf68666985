#pragma once

#include <cstdint>
#include <optional>
#include <string>

class QKeyEvent;

namespace ui {

// A key as the window's shortcut table and key handlers read it: the key's name ("enter", "pagedown",
// "n", "1", "[") and the modifiers. A character key is named by its unshifted level, so Super+Shift+1
// reads "1" with shift set. `cmd` is the Super key; `fn` has no Linux counterpart and stays false.
struct Keystroke {
    std::string key;
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool cmd = false;
    bool fn = false;
    bool repeat = false;
    bool operator==(const Keystroke&) const = default;
};

// The keystroke of a key event; none for a lone modifier or a key without a name.
std::optional<Keystroke> keystroke_of(const QKeyEvent& event);

// The name of a Qt key code (Qt::Key): a named key, or the unshifted US character of a printable key
// (letters lowercase, "!" read as "1"). None when the key has no name.
std::optional<std::string> key_name(int qt_key);

// The character of a key code on the base level of the display's keyboard layout, when the platform has
// an X keymap and that level holds a printable character (lowercase for a letter).
std::optional<std::string> base_level_character(std::uint32_t native_scan_code);

}  // namespace ui
