#!/usr/bin/env python3
"""Generates unicode_tables.cpp: the three-stage code-point property table that printing uses.

Run from this directory: python3 gen_unicode_tables.py [/usr/share/unicode]
The data comes from Debian's unicode-data package; the build only needs the generated file.
Each property word: bits 0-1 width, bit 2 zero width inside a grapheme, bits 3-7 grapheme-break
class, bit 8 emoji variation-selector base, bit 9 Emoji_Presentation.
"""
import pathlib
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
UCD = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode")
MAX = 0x110000
# Scripts whose viramas link consonants into one conjunct cluster.
CONJUNCT_SCRIPTS = {"Bengali", "Devanagari", "Gujarati", "Malayalam", "Oriya", "Telugu"}

OTHER, PREPEND, REGIONAL, SPACING_MARK, L, V, T, LV, LVT, ZWJ, ZWNJ, PICTO, PICTO_BASE, MODIFIER, EXTEND, LINKER, CONSONANT = range(17)


def ranges(path, wanted=None):
    for line in (UCD / path).read_text(encoding="utf-8").splitlines():
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        fields = [f.strip() for f in line.split(";")]
        span = fields[0].split("..")
        first = int(span[0], 16)
        last = int(span[-1], 16)
        if wanted is None or fields[1] in wanted:
            yield first, last, fields[1:]


def mark(table, path, name, value):
    for first, last, _ in ranges(path, {name}):
        for cp in range(first, last + 1):
            table[cp] = value


def general_categories():
    cats = ["Cn"] * MAX
    pending = None
    for line in (UCD / "UnicodeData.txt").read_text(encoding="utf-8").splitlines():
        fields = line.split(";")
        cp = int(fields[0], 16)
        if fields[1].endswith(", First>"):
            pending = cp
            continue
        start = pending if fields[1].endswith(", Last>") else cp
        pending = None
        for c in range(start, cp + 1):
            cats[c] = fields[2]
    return cats


def main():
    cats = general_categories()
    east_asian = [False] * MAX
    for first, last, fields in ranges("EastAsianWidth.txt"):
        if fields[0] in ("W", "F"):
            for cp in range(first, last + 1):
                east_asian[cp] = True
    presentation = [False] * MAX
    mark(presentation, "emoji/emoji-data.txt", "Emoji_Presentation", True)
    pictographic = [False] * MAX
    mark(pictographic, "emoji/emoji-data.txt", "Extended_Pictographic", True)
    modifier_base = [False] * MAX
    mark(modifier_base, "emoji/emoji-data.txt", "Emoji_Modifier_Base", True)
    modifier = [False] * MAX
    mark(modifier, "emoji/emoji-data.txt", "Emoji_Modifier", True)
    vs_base = [False] * MAX
    for line in (UCD / "emoji/emoji-variation-sequences.txt").read_text(encoding="utf-8").splitlines():
        m = re.match(r"([0-9A-F]+) FE0F", line)
        if m:
            vs_base[int(m.group(1), 16)] = True
    gcb = ["Other"] * MAX
    for first, last, fields in ranges("auxiliary/GraphemeBreakProperty.txt"):
        for cp in range(first, last + 1):
            gcb[cp] = fields[0]
    scripts = [""] * MAX
    for first, last, fields in ranges("Scripts.txt"):
        for cp in range(first, last + 1):
            scripts[cp] = fields[0]
    syllabic = [""] * MAX
    for first, last, fields in ranges("IndicSyllabicCategory.txt"):
        for cp in range(first, last + 1):
            syllabic[cp] = fields[0]

    simple = {"Prepend": PREPEND, "Regional_Indicator": REGIONAL, "SpacingMark": SPACING_MARK, "L": L, "V": V,
              "T": T, "LV": LV, "LVT": LVT, "ZWJ": ZWJ, "Extend": EXTEND}
    words = []
    for cp in range(MAX):
        cat = cats[cp]
        if modifier[cp]:
            klass = MODIFIER
        elif cp == 0x200C:
            klass = ZWNJ
        elif pictographic[cp]:
            klass = PICTO_BASE if modifier_base[cp] else PICTO
        elif syllabic[cp] == "Virama" and scripts[cp] in CONJUNCT_SCRIPTS:
            klass = LINKER
        elif syllabic[cp] == "Consonant" and scripts[cp] in CONJUNCT_SCRIPTS:
            klass = CONSONANT
        else:
            klass = simple.get(gcb[cp], OTHER)

        if cat in ("Mn", "Me", "Cc") or (cat == "Cf" and cp != 0x00AD) or gcb[cp] in ("V", "T"):
            width = 0
        elif east_asian[cp] or presentation[cp]:
            width = 2
        else:
            width = 1
        zero_in_grapheme = width == 0 or gcb[cp] in ("Extend", "SpacingMark", "ZWJ") or modifier[cp]
        words.append(width | (int(zero_in_grapheme) << 2) | (klass << 3) | (int(vs_base[cp]) << 8) |
                     (int(presentation[cp]) << 9))
    # Code points above U+10FFFF share the properties of unassigned ones.
    unassigned = 1
    words += [unassigned] * (0x200000 - MAX)

    stage3 = sorted(set(words))
    index3 = {w: i for i, w in enumerate(stage3)}
    stage1, stage2, blocks = [], [], {}
    for hi in range(0x200000 >> 8):
        block = tuple(index3[w] for w in words[hi << 8:(hi + 1) << 8])
        if block not in blocks:
            blocks[block] = len(stage2)
            stage2.extend(block)
        stage1.append(blocks[block])

    def table(values, per_line=24):
        lines = []
        for i in range(0, len(values), per_line):
            lines.append("    " + ",".join(str(v) for v in values[i:i + per_line]) + ",")
        return "\n".join(lines)

    out = [
        "// Generated by gen_unicode_tables.py from Debian's unicode-data; do not edit.",
        '#include "unicode/unicode_props.h"',
        "",
        "namespace vessa::unicode {",
        "",
        f"const std::uint16_t kStage1[{len(stage1)}] = {{",
        table(stage1),
        "};",
        "",
        f"const std::uint16_t kStage2[{len(stage2)}] = {{",
        table(stage2),
        "};",
        "",
        f"const std::uint16_t kStage3[{len(stage3)}] = {{",
        table(stage3),
        "};",
        "",
        "}  // namespace vessa::unicode",
        "",
    ]
    (HERE / "unicode_tables.cpp").write_text("\n".join(out))
    print(f"stage2 {len(stage2)} entries, stage3 {len(stage3)} words")


if __name__ == "__main__":
    main()
