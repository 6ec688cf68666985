#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vessa {

// Modifier bits shared by key events, triggers and the remapping of modifier keys. The low four are the
// binding modifiers; a side bit means something only while its modifier bit is set (clear: left-hand key).
struct Mods {
    static constexpr std::uint16_t kShift = 0x1;
    static constexpr std::uint16_t kCtrl = 0x2;
    static constexpr std::uint16_t kAlt = 0x4;
    static constexpr std::uint16_t kSuper = 0x8;
    static constexpr std::uint16_t kCapsLock = 0x10;
    static constexpr std::uint16_t kNumLock = 0x20;
    static constexpr std::uint16_t kRightShift = 0x40;
    static constexpr std::uint16_t kRightCtrl = 0x80;
    static constexpr std::uint16_t kRightAlt = 0x100;
    static constexpr std::uint16_t kRightSuper = 0x200;
    static constexpr std::uint16_t kBinding = kShift | kCtrl | kAlt | kSuper;

    std::uint16_t bits = 0;

    constexpr bool shift() const { return (bits & kShift) != 0; }
    constexpr bool ctrl() const { return (bits & kCtrl) != 0; }
    constexpr bool alt() const { return (bits & kAlt) != 0; }
    constexpr bool super() const { return (bits & kSuper) != 0; }
    constexpr bool capsLock() const { return (bits & kCapsLock) != 0; }
    constexpr bool numLock() const { return (bits & kNumLock) != 0; }
    // Shift, ctrl, alt and super alone: what lookups and hashing compare.
    constexpr Mods binding() const { return Mods{static_cast<std::uint16_t>(bits & kBinding)}; }
    constexpr Mods without(Mods other) const { return Mods{static_cast<std::uint16_t>(bits & ~other.bits)}; }

    friend constexpr bool operator==(Mods, Mods) = default;
};

// The physical keys, named after the W3C UI Events key codes in snake_case, in value order (0 to 175).
enum class PhysicalKey : std::uint32_t {
    unidentified, backquote, backslash, bracket_left, bracket_right, comma, digit_0, digit_1, digit_2,
    digit_3, digit_4, digit_5, digit_6, digit_7, digit_8, digit_9, equal, intl_backslash, intl_ro, intl_yen,
    key_a, key_b, key_c, key_d, key_e, key_f, key_g, key_h, key_i, key_j, key_k, key_l, key_m, key_n, key_o,
    key_p, key_q, key_r, key_s, key_t, key_u, key_v, key_w, key_x, key_y, key_z, minus, period, quote,
    semicolon, slash, alt_left, alt_right, backspace, caps_lock, context_menu, control_left, control_right,
    enter, meta_left, meta_right, shift_left, shift_right, space, tab, convert, kana_mode, non_convert,
    delete_, end, help, home, insert, page_down, page_up, arrow_down, arrow_left, arrow_right, arrow_up,
    num_lock, numpad_0, numpad_1, numpad_2, numpad_3, numpad_4, numpad_5, numpad_6, numpad_7, numpad_8,
    numpad_9, numpad_add, numpad_backspace, numpad_clear, numpad_clear_entry, numpad_comma, numpad_decimal,
    numpad_divide, numpad_enter, numpad_equal, numpad_memory_add, numpad_memory_clear, numpad_memory_recall,
    numpad_memory_store, numpad_memory_subtract, numpad_multiply, numpad_paren_left, numpad_paren_right,
    numpad_subtract, numpad_separator, numpad_up, numpad_down, numpad_right, numpad_left, numpad_begin,
    numpad_home, numpad_end, numpad_insert, numpad_delete, numpad_page_up, numpad_page_down, escape, f1, f2,
    f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21, f22, f23, f24,
    f25, fn, fn_lock, print_screen, scroll_lock, pause, browser_back, browser_favorites, browser_forward,
    browser_home, browser_refresh, browser_search, browser_stop, eject, launch_app_1, launch_app_2,
    launch_mail, media_play_pause, media_select, media_stop, media_track_next, media_track_previous, power,
    sleep, audio_volume_down, audio_volume_mute, audio_volume_up, wake_up, copy, cut, paste
};

inline constexpr std::size_t kPhysicalKeyCount = 176;

// The snake_case name of each key, indexed by its value.
inline constexpr std::array<std::string_view, kPhysicalKeyCount> kPhysicalKeyNames{
    "unidentified", "backquote", "backslash", "bracket_left", "bracket_right", "comma", "digit_0", "digit_1",
    "digit_2", "digit_3", "digit_4", "digit_5", "digit_6", "digit_7", "digit_8", "digit_9", "equal",
    "intl_backslash", "intl_ro", "intl_yen", "key_a", "key_b", "key_c", "key_d", "key_e", "key_f", "key_g",
    "key_h", "key_i", "key_j", "key_k", "key_l", "key_m", "key_n", "key_o", "key_p", "key_q", "key_r",
    "key_s", "key_t", "key_u", "key_v", "key_w", "key_x", "key_y", "key_z", "minus", "period", "quote",
    "semicolon", "slash", "alt_left", "alt_right", "backspace", "caps_lock", "context_menu", "control_left",
    "control_right", "enter", "meta_left", "meta_right", "shift_left", "shift_right", "space", "tab",
    "convert", "kana_mode", "non_convert", "delete", "end", "help", "home", "insert", "page_down", "page_up",
    "arrow_down", "arrow_left", "arrow_right", "arrow_up", "num_lock", "numpad_0", "numpad_1", "numpad_2",
    "numpad_3", "numpad_4", "numpad_5", "numpad_6", "numpad_7", "numpad_8", "numpad_9", "numpad_add",
    "numpad_backspace", "numpad_clear", "numpad_clear_entry", "numpad_comma", "numpad_decimal",
    "numpad_divide", "numpad_enter", "numpad_equal", "numpad_memory_add", "numpad_memory_clear",
    "numpad_memory_recall", "numpad_memory_store", "numpad_memory_subtract", "numpad_multiply",
    "numpad_paren_left", "numpad_paren_right", "numpad_subtract", "numpad_separator", "numpad_up",
    "numpad_down", "numpad_right", "numpad_left", "numpad_begin", "numpad_home", "numpad_end",
    "numpad_insert", "numpad_delete", "numpad_page_up", "numpad_page_down", "escape", "f1", "f2", "f3", "f4",
    "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12", "f13", "f14", "f15", "f16", "f17", "f18", "f19", "f20",
    "f21", "f22", "f23", "f24", "f25", "fn", "fn_lock", "print_screen", "scroll_lock", "pause",
    "browser_back", "browser_favorites", "browser_forward", "browser_home", "browser_refresh",
    "browser_search", "browser_stop", "eject", "launch_app_1", "launch_app_2", "launch_mail",
    "media_play_pause", "media_select", "media_stop", "media_track_next", "media_track_previous", "power",
    "sleep", "audio_volume_down", "audio_volume_mute", "audio_volume_up", "wake_up", "copy", "cut", "paste"
};

constexpr std::string_view physicalKeyName(PhysicalKey key) {
    const auto index = static_cast<std::size_t>(key);
    return index < kPhysicalKeyCount ? kPhysicalKeyNames[index] : std::string_view{};
}

// The key of an exact, case-sensitive snake_case name.
std::optional<PhysicalKey> physicalKeyFromExactName(std::string_view name);

// A snake_case name in any letter case, or the camel-case W3C form ("KeyA", "ArrowUp", "LaunchApp1").
std::optional<PhysicalKey> keyFromName(std::string_view name);

enum class KeyAction : std::uint32_t { release = 0, press = 1, repeat = 2 };

// One key press, repeat or release as key handling and the encoders see it.
struct KeyEvent {
    std::string_view text;  // UTF-8 the key produced, possibly empty; not terminated
    KeyAction action = KeyAction::press;
    PhysicalKey key = PhysicalKey::unidentified;
    std::uint32_t unshiftedCodepoint = 0;  // what the key gives without modifiers; 0 when none
    Mods mods;
    Mods consumedMods;  // the modifiers the layout used up to produce the text
    bool composing = false;  // an input method is composing
    // The embedder judged the key's letter (с on a Russian keyboard) to stand for the US letter of `key`
    // (key_c): bindings of that letter are the key's too, after its own.
    bool standsForUsLetter = false;
    // Where the key sits, named by the US keyboard's key there (key_a for the key that types q on a French
    // keyboard), when the embedder knows it: physical triggers name it. Without it the key sits at `key`.
    // The encoders never read it: `key` is the key of the character typed, which they report.
    std::optional<PhysicalKey> place;
};

}  // namespace vessa
