#!/usr/bin/env python3
"""Generates key_code_table.cpp: physical keys with their W3C code name, USB HID usage and host key code (the
macOS virtual key code, or one past macOS's codes for a key only a Linux keyboard has).

Run from this directory: python3 gen_key_codes.py
Only the macOS column is read on the key path; the rows are scanned in order, so the first row (the
unidentified key, with no macOS code) is what 0xFFFF meets.
"""
import pathlib

HERE = pathlib.Path(__file__).resolve().parent
NONE = 0xFFFF

# The macOS virtual key code of each library key that one reaches.
MAC = {
    "key_a": 0, "key_s": 1, "key_d": 2, "key_f": 3, "key_h": 4, "key_g": 5, "key_z": 6, "key_x": 7,
    "key_c": 8, "key_v": 9, "key_b": 11, "key_q": 12, "key_w": 13, "key_e": 14, "key_r": 15, "key_y": 16,
    "key_t": 17, "digit_1": 18, "digit_2": 19, "digit_3": 20, "digit_4": 21, "digit_6": 22, "digit_5": 23,
    "equal": 24, "digit_9": 25, "digit_7": 26, "minus": 27, "digit_8": 28, "digit_0": 29,
    "bracket_right": 30, "key_o": 31, "key_u": 32, "bracket_left": 33, "key_i": 34, "key_p": 35,
    "enter": 36, "key_l": 37, "key_j": 38, "quote": 39, "key_k": 40, "semicolon": 41, "backslash": 42,
    "comma": 43, "slash": 44, "key_n": 45, "key_m": 46, "period": 47, "tab": 48, "space": 49,
    "backquote": 50, "backspace": 51, "escape": 53, "meta_right": 54, "meta_left": 55, "shift_left": 56,
    "caps_lock": 57, "alt_left": 58, "control_left": 59, "shift_right": 60, "alt_right": 61,
    "control_right": 62, "f17": 64, "numpad_decimal": 65, "numpad_multiply": 67, "numpad_add": 69,
    "num_lock": 71, "numpad_divide": 75, "numpad_enter": 76, "numpad_subtract": 78, "f18": 79, "f19": 80,
    "numpad_equal": 81, "numpad_0": 82, "numpad_1": 83, "numpad_2": 84, "numpad_3": 85, "numpad_4": 86,
    "numpad_5": 87, "numpad_6": 88, "numpad_7": 89, "f20": 90, "numpad_8": 91, "numpad_9": 92, "f5": 96,
    "f6": 97, "f7": 98, "f3": 99, "f8": 100, "f9": 101, "f11": 103, "f13": 105, "f16": 106, "f14": 107,
    "f10": 109, "context_menu": 110, "f12": 111, "f15": 113, "insert": 114, "home": 115, "page_up": 116,
    "delete_": 117, "f4": 118, "end": 119, "f2": 120, "page_down": 121, "f1": 122, "arrow_left": 123,
    "arrow_right": 124, "arrow_down": 125, "arrow_up": 126,
}

# Keys of a Linux keyboard that no macOS key code names, on codes past macOS's last (127); vessa.h names
# them. The keypad's 5 with Num Lock off is its Begin key.
LINUX_ONLY = {"numpad_begin": 0x100}

# W3C codes that macOS reaches but the library keeps no key for: their rows stay unidentified.
UNKEYED_MAC = {
    "IntlBackslash": 10, "AudioVolumeUp": 72, "AudioVolumeDown": 73, "AudioVolumeMute": 74, "IntlYen": 93,
    "IntlRo": 94, "NumpadComma": 95, "Lang2": 102, "Lang1": 104,
}

KEYBOARD, CONSUMER, DESKTOP, VENDOR = 0x07, 0x0C, 0x01, 0xFF


def letters():
    return [(KEYBOARD, 0x04 + i, f"key_{chr(ord('a') + i)}") for i in range(26)]


def digits():
    return [(KEYBOARD, 0x1E + i, f"digit_{(i + 1) % 10}") for i in range(10)]


def functions(first_usage, first, count):
    return [(KEYBOARD, first_usage + i, f"f{first + i}") for i in range(count)]


# (usage page, usage, library key or a W3C code in capitals for rows without a key, or "" for no code).
ROWS = (
    [(0, 0, "unidentified")]
    + [(DESKTOP, 0x81, "power"), (DESKTOP, 0x82, "sleep"), (DESKTOP, 0x83, "wake_up"),
       (VENDOR, 0x03, "fn"), (VENDOR, 0x04, "fn_lock"), (KEYBOARD, 0x01, ""), (KEYBOARD, 0x02, ""),
       (KEYBOARD, 0x03, "")]
    + letters() + digits()
    + [(KEYBOARD, 0x28, "enter"), (KEYBOARD, 0x29, "escape"), (KEYBOARD, 0x2A, "backspace"),
       (KEYBOARD, 0x2B, "tab"), (KEYBOARD, 0x2C, "space"), (KEYBOARD, 0x2D, "minus"), (KEYBOARD, 0x2E, "equal"),
       (KEYBOARD, 0x2F, "bracket_left"), (KEYBOARD, 0x30, "bracket_right"), (KEYBOARD, 0x31, "backslash"),
       (KEYBOARD, 0x32, ""), (KEYBOARD, 0x33, "semicolon"), (KEYBOARD, 0x34, "quote"),
       (KEYBOARD, 0x35, "backquote"), (KEYBOARD, 0x36, "comma"), (KEYBOARD, 0x37, "period"),
       (KEYBOARD, 0x38, "slash"), (KEYBOARD, 0x39, "caps_lock")]
    + functions(0x3A, 1, 12)
    + [(KEYBOARD, 0x46, "print_screen"), (KEYBOARD, 0x47, "scroll_lock"), (KEYBOARD, 0x48, "pause"),
       (KEYBOARD, 0x49, "insert"), (KEYBOARD, 0x4A, "home"), (KEYBOARD, 0x4B, "page_up"),
       (KEYBOARD, 0x4C, "delete_"), (KEYBOARD, 0x4D, "end"), (KEYBOARD, 0x4E, "page_down"),
       (KEYBOARD, 0x4F, "arrow_right"), (KEYBOARD, 0x50, "arrow_left"), (KEYBOARD, 0x51, "arrow_down"),
       (KEYBOARD, 0x52, "arrow_up"), (KEYBOARD, 0x53, "num_lock"), (KEYBOARD, 0x54, "numpad_divide"),
       (KEYBOARD, 0x55, "numpad_multiply"), (KEYBOARD, 0x56, "numpad_subtract"), (KEYBOARD, 0x57, "numpad_add"),
       (KEYBOARD, 0x58, "numpad_enter")]
    + [(KEYBOARD, 0x59 + i, f"numpad_{i + 1}") for i in range(9)]
    + [(KEYBOARD, 0x62, "numpad_0"), (KEYBOARD, 0x63, "numpad_decimal"), (KEYBOARD, 0x64, "IntlBackslash"),
       (KEYBOARD, 0x65, "context_menu"), (KEYBOARD, 0x66, ""), (KEYBOARD, 0x67, "numpad_equal")]
    + functions(0x68, 13, 12)
    + [(KEYBOARD, 0x74, ""), (KEYBOARD, 0x75, "help"), (KEYBOARD, 0x76, ""), (KEYBOARD, 0x77, ""),
       (KEYBOARD, 0x78, ""), (KEYBOARD, 0x79, ""), (KEYBOARD, 0x7A, ""), (KEYBOARD, 0x7B, "cut"),
       (KEYBOARD, 0x7C, "copy"), (KEYBOARD, 0x7D, "paste"), (KEYBOARD, 0x7E, ""),
       (KEYBOARD, 0x7F, "AudioVolumeMute"), (KEYBOARD, 0x80, "AudioVolumeUp"),
       (KEYBOARD, 0x81, "AudioVolumeDown"), (KEYBOARD, 0x82, ""), (KEYBOARD, 0x83, ""), (KEYBOARD, 0x84, ""),
       (KEYBOARD, 0x85, "NumpadComma"), (KEYBOARD, 0x86, ""), (KEYBOARD, 0x87, "IntlRo"),
       (KEYBOARD, 0x88, "kana_mode"), (KEYBOARD, 0x89, "IntlYen"), (KEYBOARD, 0x8A, "convert"),
       (KEYBOARD, 0x8B, "non_convert"), (KEYBOARD, 0x8C, ""), (KEYBOARD, 0x8D, ""), (KEYBOARD, 0x8E, ""),
       (KEYBOARD, 0x8F, ""), (KEYBOARD, 0x90, "Lang1"), (KEYBOARD, 0x91, "Lang2"), (KEYBOARD, 0x92, ""),
       (KEYBOARD, 0x93, ""), (KEYBOARD, 0x94, ""), (KEYBOARD, 0x95, ""), (KEYBOARD, 0x96, ""),
       (KEYBOARD, 0x97, ""), (KEYBOARD, 0x98, ""), (KEYBOARD, 0x99, ""), (KEYBOARD, 0x9A, ""),
       (KEYBOARD, 0x9B, ""), (KEYBOARD, 0x9C, ""), (KEYBOARD, 0x9D, ""), (KEYBOARD, 0x9E, ""),
       (KEYBOARD, 0x9F, "numpad_separator"), (KEYBOARD, 0xB6, "numpad_paren_left"),
       (KEYBOARD, 0xB7, "numpad_paren_right"), (KEYBOARD, 0xBB, "numpad_backspace"),
       (KEYBOARD, 0xD0, "numpad_memory_store"), (KEYBOARD, 0xD1, "numpad_memory_recall"),
       (KEYBOARD, 0xD2, "numpad_memory_clear"), (KEYBOARD, 0xD3, "numpad_memory_add"),
       (KEYBOARD, 0xD4, "numpad_memory_subtract"), (KEYBOARD, 0xD8, "numpad_clear"),
       (KEYBOARD, 0xD9, "numpad_clear_entry"), (KEYBOARD, 0xE0, "control_left"), (KEYBOARD, 0xE1, "shift_left"),
       (KEYBOARD, 0xE2, "alt_left"), (KEYBOARD, 0xE3, "meta_left"), (KEYBOARD, 0xE4, "control_right"),
       (KEYBOARD, 0xE5, "shift_right"), (KEYBOARD, 0xE6, "alt_right"), (KEYBOARD, 0xE7, "meta_right")]
    # The navigation keys of the keypad with Num Lock off share their usages with the keypad digits.
    + [(0, 0, key) for key in ("numpad_up", "numpad_down", "numpad_right", "numpad_left", "numpad_begin",
                               "numpad_home", "numpad_end", "numpad_insert", "numpad_delete", "numpad_page_up",
                               "numpad_page_down", "f25")]
    + [(CONSUMER, 0xB5, "media_track_next"), (CONSUMER, 0xB6, "media_track_previous"),
       (CONSUMER, 0xB7, "media_stop"), (CONSUMER, 0xB8, "eject"), (CONSUMER, 0xCD, "media_play_pause"),
       (CONSUMER, 0x183, "media_select"), (CONSUMER, 0x18A, "launch_mail"), (CONSUMER, 0x192, "launch_app_2"),
       (CONSUMER, 0x194, "launch_app_1"), (CONSUMER, 0x221, "browser_search"), (CONSUMER, 0x223, "browser_home"),
       (CONSUMER, 0x224, "browser_back"), (CONSUMER, 0x225, "browser_forward"), (CONSUMER, 0x226, "browser_stop"),
       (CONSUMER, 0x227, "browser_refresh"), (CONSUMER, 0x22A, "browser_favorites")]
)


def w3c_code(key):
    special = {"delete_": "Delete", "unidentified": ""}
    if key in special:
        return special[key]
    return "".join(part[:1].upper() + part[1:] for part in key.split("_"))


def main():
    lines = ["// Generated by gen_key_codes.py; do not edit.", '#include "surface/key_codes.h"', "",
             "namespace vessa {", "", f"const std::array<KeyCodeRow, {len(ROWS)}> kKeyCodeTable{{{{"]
    seen = set()
    for page, usage, name in ROWS:
        if name and name[0].isupper():
            code, key, mac = name, "unidentified", UNKEYED_MAC.get(name, NONE)
        else:
            mac = MAC.get(name, LINUX_ONLY.get(name, NONE))
            code, key = w3c_code(name) if name else "", name or "unidentified"
        assert mac == NONE or mac not in seen, name
        seen.add(mac)
        lines.append(f'    {{"{code}", PhysicalKey::{key}, 0x{(page << 16) | usage:08x}, 0x{mac:04x}}},')
    lines += ["}};", "", "}  // namespace vessa", ""]
    assert set(MAC) | set(LINUX_ONLY) <= {name for _, _, name in ROWS}
    (HERE / "key_code_table.cpp").write_text("\n".join(lines))


if __name__ == "__main__":
    main()
