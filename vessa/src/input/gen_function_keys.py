#!/usr/bin/env python3
"""Generates function_key_table.cpp: the legacy sequences of the function, cursor, editing and keypad keys.

Run from this directory: python3 gen_function_keys.py
Each key's rows are scanned in order and the first whose conditions hold wins; rows with required modifiers
(one per combination) come before the rows that accept any modifiers.
"""
import pathlib

HERE = pathlib.Path(__file__).resolve().parent
ESC = "\x1b"
SHIFT, CTRL, ALT, SUPER = 1, 2, 4, 8
COMBINATIONS = range(1, 16)  # every non-empty set of the four, in the library's bit order


def param(mods):
    """The xterm modifier parameter: 1 + shift 1 + alt 2 + ctrl 4 + super 8."""
    return 1 + (1 if mods & SHIFT else 0) + (2 if mods & ALT else 0) + (4 if mods & CTRL else 0) + (8 if mods & SUPER else 0)


def row(sequence, mods=0, any_mods=True, cursor="any", keypad="any", mok="any", alternate=None):
    return dict(sequence=sequence, alternate=alternate, mods=mods, any_mods=any_mods, cursor=cursor, keypad=keypad, mok=mok)


def cursor_key(letter):
    return [row(f"{ESC}[1;{param(m)}{letter}", m) for m in COMBINATIONS] + [
        row(f"{ESC}[{letter}", cursor="normal"), row(f"{ESC}O{letter}", cursor="application")]


def tilde_key(number):
    return [row(f"{ESC}[{number};{param(m)}~", m) for m in COMBINATIONS] + [row(f"{ESC}[{number}~")]


def ss3_function_key(letter):
    return [row(f"{ESC}[1;{param(m)}{letter}", m) for m in COMBINATIONS] + [row(f"{ESC}O{letter}")]


def keypad_key(letter):
    rows = [row(f"{ESC}O{param(m)}{letter}", m, keypad="application") for m in COMBINATIONS]
    return rows + [row(f"{ESC}O{letter}", any_mods=False, keypad="application")]


def modified_key(code, special, plain):
    """escape, enter and tab: ESC [ 27 ; p ; code ~ unless `special` gives rows for a combination."""
    rows = []
    for m in COMBINATIONS:
        rows += special.get(m) or [row(f"{ESC}[27;{param(m)};{code}~", m)]
    return rows + [row(plain)]


def backspace():
    DEL, BS = "\x7f", "\x08"
    off = {
        DEL: [SHIFT, SUPER, SHIFT | SUPER],
        ESC + DEL: [ALT, SHIFT | ALT, ALT | SUPER, SHIFT | ALT | SUPER],
        BS: [SHIFT | CTRL, CTRL | SUPER, SHIFT | CTRL | SUPER],
        ESC + BS: [CTRL | ALT, CTRL | ALT | SUPER, SHIFT | CTRL | ALT | SUPER],
    }
    rows = []
    for m in COMBINATIONS:
        if m == CTRL:
            rows.append(row(BS, m, alternate=DEL))
            continue
        for sequence, combinations in off.items():
            if m in combinations:
                rows.append(row(sequence, m, mok="off"))
        rows.append(row(f"{ESC}[27;{param(m)};127~", m, mok="on"))
    # Shift+ctrl+alt has no row of its own while modify-other-keys is off: it falls through to DEL.
    return rows + [row(DEL, alternate=BS)]


KEYS = []
for name, letter in [("arrow_up", "A"), ("arrow_down", "B"), ("arrow_right", "C"), ("arrow_left", "D"),
                     ("home", "H"), ("end", "F"), ("numpad_up", "A"), ("numpad_down", "B"), ("numpad_right", "C"),
                     ("numpad_left", "D"), ("numpad_home", "H"), ("numpad_end", "F"), ("numpad_begin", "E")]:
    KEYS.append((name, cursor_key(letter)))
for name, number in [("insert", 2), ("delete_", 3), ("page_up", 5), ("page_down", 6), ("numpad_insert", 2),
                     ("numpad_delete", 3), ("numpad_page_up", 5), ("numpad_page_down", 6), ("f5", 15), ("f6", 17),
                     ("f7", 18), ("f8", 19), ("f9", 20), ("f10", 21), ("f11", 23), ("f12", 24)]:
    KEYS.append((name, tilde_key(number)))
for name, letter in [("f1", "P"), ("f2", "Q"), ("f4", "S")]:
    KEYS.append((name, ss3_function_key(letter)))
KEYS.append(("f3", [row(f"{ESC}[13;{param(m)}~", m) for m in COMBINATIONS] + [row(f"{ESC}OR")]))
for index in range(10):
    KEYS.append((f"numpad_{index}", keypad_key("pqrstuvwxy"[index])))
for name, letter in [("numpad_add", "k"), ("numpad_decimal", "n"), ("numpad_divide", "o"), ("numpad_enter", "M"),
                     ("numpad_multiply", "j"), ("numpad_subtract", "m")]:
    rows = keypad_key(letter)
    if name == "numpad_enter":
        rows.append(row("\r"))
    KEYS.append((name, rows))
KEYS.append(("escape", modified_key(27, {ALT: [row(ESC + ESC, ALT)]}, ESC)))
KEYS.append(("enter", modified_key(13, {
    SHIFT: [row(f"{ESC}[27;2;13~", SHIFT)],
    ALT: [row(ESC + "\r", ALT, mok="off"), row(f"{ESC}[27;3;13~", ALT, mok="on")]}, "\r")))
KEYS.append(("tab", modified_key(9, {
    SHIFT: [row(f"{ESC}[Z", SHIFT, mok="off"), row(f"{ESC}[27;2;9~", SHIFT, mok="on")],
    ALT: [row(ESC + "\t", ALT, mok="off"), row(f"{ESC}[27;3;9~", ALT, mok="on")]}, "\t")))
KEYS.append(("backspace", backspace()))

for _, rows in KEYS:
    for r in rows:
        if r["mods"]:
            r["any_mods"] = False

assert len(KEYS) == 53, len(KEYS)
ROWS = sum(len(rows) for _, rows in KEYS)
assert ROWS == 878, ROWS


def literal(text):
    out = []
    for ch in text:
        code = ord(ch)
        out.append(ch if 0x20 <= code < 0x7F and ch not in '"\\' else f"\\{code:03o}")
    return '"' + "".join(out) + '"'


CONDITION = {"any": "Any", "normal": "Normal", "numeric": "Numeric", "application": "Application", "off": "Off", "on": "On"}
lines = [
    "// Generated by gen_function_keys.py; do not edit.",
    '#include "input/function_keys.h"',
    "",
    "namespace vessa {",
    "namespace {",
    "",
    "using C = FunctionKeyEntry::Cursor;",
    "using K = FunctionKeyEntry::Keypad;",
    "using M = FunctionKeyEntry::ModifyOtherKeys;",
    "",
    "constexpr FunctionKeyEntry kRows[] = {",
]
ranges = []
for name, rows in KEYS:
    ranges.append((name, sum(len(r) for _, r in KEYS[:len(ranges)]), len(rows)))
    lines.append(f"    // {name.rstrip('_')}")
    for r in rows:
        alternate = literal(r["alternate"]) if r["alternate"] else '""'
        lines.append(f"    {{{literal(r['sequence'])}, {alternate}, 0x{r['mods']:X}, {'true' if r['any_mods'] else 'false'}, "
                     f"C::{CONDITION[r['cursor']]}, K::{CONDITION[r['keypad']]}, "
                     f"M::{CONDITION[r['mok']]}}},")
lines += ["};", "", "struct KeyRows {", "    PhysicalKey key;", "    std::uint16_t first;", "    std::uint16_t count;", "};",
          "", "constexpr KeyRows kKeys[] = {"]
for name, first, count in ranges:
    lines.append(f"    {{PhysicalKey::{name}, {first}, {count}}},")
lines += ["};", "",
          "constexpr std::array<KeyRows, kPhysicalKeyCount> byKey() {",
          "    std::array<KeyRows, kPhysicalKeyCount> table{};",
          "    for (const KeyRows& rows : kKeys) table[static_cast<std::size_t>(rows.key)] = rows;",
          "    return table;",
          "}",
          "constexpr std::array<KeyRows, kPhysicalKeyCount> kByKey = byKey();",
          "",
          "}  // namespace",
          "",
          "std::span<const FunctionKeyEntry> functionKeyEntries(PhysicalKey key) {",
          "    const auto index = static_cast<std::size_t>(key);",
          "    if (index >= kPhysicalKeyCount) return {};",
          "    const KeyRows& rows = kByKey[index];",
          "    return std::span<const FunctionKeyEntry>(kRows).subspan(rows.first, rows.count);",
          "}",
          "",
          "std::span<const FunctionKeyEntry> allFunctionKeyEntries() { return kRows; }",
          "",
          "}  // namespace vessa",
          ""]
(HERE / "function_key_table.cpp").write_text("\n".join(lines), encoding="utf-8")
print(f"{len(KEYS)} keys, {ROWS} rows")
