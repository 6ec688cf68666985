#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QInputEvent;
class QKeyEvent;
struct xcb_connection_t;
struct xkb_context;
struct xkb_keymap;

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
    // The US letter the key stands for besides its own name (see `stands_for_its_us_letter`): c for the key
    // that types с on a Russian layout.
    std::optional<char> us_letter = std::nullopt;
    // Where the key sits, named by the US keyboard's key there (`X11Keymap::us_key`): a for the key that
    // types q on a French layout. None for a key off the US character keys, or without an X keymap.
    std::optional<char> place = std::nullopt;
    // The character the key's Shift level types when that is not its own name: 1 on the French & key, ? on
    // the German ß key, N on the n key. With Shift held the key is that character to the shortcut table, as
    // the layout's users read the chord. None for a named key, a key whose Shift level types its own name or
    // nothing printable, or without an X keymap.
    std::optional<std::string> shift_character = std::nullopt;
    bool operator==(const Keystroke&) const = default;
};

// Whether a key named `key` stands for the US letter in its place: a letter of a script without Latin
// letters (с, ψ) is the key of that US letter to a chord, as on a US keyboard. A Latin letter (ü, é, ı) or
// any other name is a key of its own.
bool stands_for_its_us_letter(std::string_view key);

// The keystroke named by the US letter it stands for, its modifiers kept; none when it stands for none.
std::optional<Keystroke> as_us_letter(const Keystroke& keystroke);

class X11Keymap;

// The keystroke of a key event; none for a lone modifier or a key without a name. A character key is read
// from `keymap` when given, else from Qt's key with the US shifted symbols folded back.
std::optional<Keystroke> keystroke_of(const QKeyEvent& event, const X11Keymap* keymap);
// The same with the keymap of the application's display.
std::optional<Keystroke> keystroke_of(const QKeyEvent& event);

// The name of a Qt key code (Qt::Key): a named key, or the unshifted US character of a printable key
// (letters lowercase, "!" read as "1"). None when the key has no name.
std::optional<std::string> key_name(int qt_key);

// The keyboard layout of an X display, read once through xkbcommon.
class X11Keymap {
public:
    explicit X11Keymap(xcb_connection_t* connection);
    ~X11Keymap();
    X11Keymap(const X11Keymap&) = delete;
    X11Keymap& operator=(const X11Keymap&) = delete;

    bool loaded() const { return keymap_ != nullptr; }
    // The printable character on the first level of an X key code (lowercase for a letter) in the layout of
    // keyboard group `group`, wrapped into the key's own layouts as the server does; none if it has none.
    std::optional<std::string> base_level_character(std::uint32_t key_code, std::uint32_t group = 0) const;
    // Whether that first level is a dead key (¨ on the Swiss German ! key).
    bool base_level_dead(std::uint32_t key_code, std::uint32_t group = 0) const;
    // The printable character on the Shift level of an X key code in group `group` when it is not the
    // character of its first level (1 on the French & key, ? on the German ß key, N on the n key); none when
    // the key types nothing printable there, or the same character.
    std::optional<std::string> shift_level_character(std::uint32_t key_code, std::uint32_t group = 0) const;
    // The printable text an X key code types at the level that the modifiers and group of its key event's
    // state `x_state` choose (Shift, Caps Lock, the level-three shift), Ctrl left out: what the key's own
    // layout types, where the server gives a Ctrl chord on a later group's key the first group's character.
    // None when that level types nothing printable (a dead key, a named key).
    std::optional<std::string> level_text(std::uint32_t key_code, std::uint32_t x_state) const;
    // The character of the key a US keyboard has in the place of an X key code, unshifted (a for the key that
    // types q on a French layout, 1 for the one that types &); none for a key off the US character keys.
    std::optional<char> us_key(std::uint32_t key_code) const;
    // The same when it is a letter (c for the key that types с on a Russian layout).
    std::optional<char> us_letter(std::uint32_t key_code) const;
    // The whole layout as XKB keymap text; empty when none was loaded.
    std::string text() const;

private:
    std::optional<std::uint32_t> base_level_symbol(std::uint32_t key_code, std::uint32_t group) const;

    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
};

// The same for the application's own display, when the platform is X11; none elsewhere. The keymap is read
// again after the server's changed, so a new layout and a key code mapped since the last key are known.
std::optional<std::string> base_level_character(std::uint32_t native_scan_code, std::uint32_t group = 0);

// The text of a key event's key at the level its modifiers choose in its group, Ctrl left out
// (`X11Keymap::level_text`), read with the application's display's keymap; none elsewhere.
std::optional<std::string> level_text(const QKeyEvent& event);

// The session's keyboard layout as XKB keymap text: the X server's on X11, else the one the XKB_DEFAULT_*
// variables name (xkbcommon's defaults when unset); empty when neither compiles.
std::string session_keymap_text();

// A keystroke's modifiers as the terminal library's bits: 1 shift, 2 control, 4 alt, 8 super (cmd).
std::uint32_t modifier_bits(const Keystroke& keystroke);
// The same for the modifiers held during a key, mouse or wheel event (Meta is super).
std::uint32_t modifier_bits(const QInputEvent& event);

}  // namespace ui
