#!/usr/bin/python3
"""Writes the tiny font files the face and metrics tests load, each built to show one case.

Run from anywhere with Debian's python3-fonttools: /usr/bin/python3 make_fixtures.py
The files are committed; the build never runs this script.
"""

import os
import struct

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables.TupleVariation import TupleVariation
from fontTools.ttLib.sfnt import SFNTWriter

HERE = os.path.dirname(os.path.abspath(__file__))


def box(x0, y0, x1, y1):
    pen = TTGlyphPen(None)
    pen.moveTo((x0, y0))
    pen.lineTo((x0, y1))
    pen.lineTo((x1, y1))
    pen.lineTo((x1, y0))
    pen.closePath()
    return pen.glyph()


def empty():
    return TTGlyphPen(None).glyph()


def build(upem=1000, hhea=(800, -200, 0), typo=(800, -200, 0), win=(800, 200), os2_version=4, fs_selection=0,
          cap=700, x_height=500, post=(-100, 50), strikeout=(50, 260), water=(0, -80, 1000, 880, 1000),
          extra_glyphs=0, colour=False):
    """A monospaced font of .notdef, space, 'H', 'x' and U+6C34 (box and advance given by `water`)."""
    order = [".notdef", "space", "H", "x", "uni6C34"] + ["g%d" % i for i in range(extra_glyphs)]
    glyphs = {
        ".notdef": box(50, 0, 550, 700),
        "space": empty(),
        "H": box(50, 0, 550, cap),
        "x": box(50, 0, 550, x_height),
        "uni6C34": box(*water[:4]),
    }
    for name in order[5:]:
        glyphs[name] = box(100, 0, 500, 500)
    advances = {name: (600, 50) for name in order}
    advances["space"] = (600, 0)
    advances["uni6C34"] = (water[4], water[0])

    fb = FontBuilder(upem, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({0x20: "space", 0x48: "H", 0x78: "x", 0x6C34: "uni6C34"})
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics(advances)
    fb.setupHorizontalHeader(ascent=hhea[0], descent=hhea[1], lineGap=hhea[2])
    fb.setupNameTable({"familyName": "Fixture", "styleName": "Regular"})
    fb.setupOS2(version=os2_version, sTypoAscender=typo[0], sTypoDescender=typo[1], sTypoLineGap=typo[2],
                usWinAscent=win[0], usWinDescent=win[1], fsSelection=fs_selection, sxHeight=x_height,
                sCapHeight=cap, yStrikeoutSize=strikeout[0], yStrikeoutPosition=strikeout[1])
    fb.setupPost(underlinePosition=post[0], underlineThickness=post[1])
    if colour:
        # One palette entry and 'H' drawn as one layer of 'x': enough for the font to report colour glyphs.
        fb.setupCPAL([[(1.0, 0.0, 0.0, 1.0)]])
        fb.setupCOLR({"H": [("x", 0)]})
    return fb.font


def raw_tables(font):
    """The font's tables as compiled bytes, keyed by tag."""
    path = os.path.join(HERE, ".scratch.ttf")
    font.save(path)
    compiled = TTFont(path)
    tables = {tag: compiled.reader[tag] for tag in compiled.reader.keys()}
    compiled.close()
    os.remove(path)
    return tables


def write_raw(name, tables):
    """Writes the tables as they are: no field is recomputed, so a table may be cut short or be unusual."""
    with open(os.path.join(HERE, name), "wb") as out:
        writer = SFNTWriter(out, len(tables), sfntVersion="\0\1\0\0")
        for tag in sorted(tables):
            writer[tag] = tables[tag]
        writer.close()


def svg_table(version, ranges, declared=None):
    records = b"".join(struct.pack(">HHII", start, end, 0, 0) for start, end in ranges)
    count = len(ranges) if declared is None else declared
    return struct.pack(">HII", version, 10, 0) + struct.pack(">H", count) + records


def sbix_table(glyph_count):
    strike_offset = 8 + 4
    offsets_end = 4 + 4 * (glyph_count + 1)
    strike = struct.pack(">HH", 16, 72) + b"".join(struct.pack(">I", offsets_end) for _ in range(glyph_count + 1))
    return struct.pack(">HHII", 1, 1, 1, strike_offset) + strike


def main():
    # OS/2 version 1: no sCapHeight or sxHeight, so cap and x height come from the outlines (700 and 500).
    build(os2_version=1).save(os.path.join(HERE, "os2_v1.ttf"))

    # A head table cut to 40 bytes (its directory length; the bytes after it belong to the next table).
    tables = raw_tables(build())
    tables["head"] = tables["head"][:40]
    write_raw("head_40.ttf", tables)

    # An OS/2 table of version 0 in its old short form of 68 bytes: unreadable, so the face measures as if it had
    # none (hhea values, no strikeout, cap and x height from the outlines).
    tables = raw_tables(build(os2_version=0))
    tables["OS/2"] = tables["OS/2"][:68]
    write_raw("os2_short.ttf", tables)

    # hhea and typographic values all 0: the win values 1900 / 500 at 2048 units per em.
    build(upem=2048, hhea=(0, 0, 0), typo=(0, 0, 0), win=(1900, 500)).save(os.path.join(HERE, "win_metrics.ttf"))

    # USE_TYPO_METRICS (fsSelection bit 7) with non-zero hhea values.
    build(hhea=(900, -300, 0), typo=(750, -250, 100), fs_selection=1 << 7).save(os.path.join(HERE, "use_typo.ttf"))

    # post: underline position −150 with thickness 0; OS/2 strikeout 0 / 0.
    build(post=(-150, 0), strikeout=(0, 0)).save(os.path.join(HERE, "post_no_thickness.ttf"))

    # SVG tables. Each font also carries colour layers, so it reports colour glyphs.
    colour = raw_tables(build(extra_glyphs=30, colour=True))
    write_raw("svg_version1.ttf", dict(colour, **{"SVG ": svg_table(1, [(10, 12), (20, 25)])}))
    write_raw("svg_ranges.ttf", dict(colour, **{"SVG ": svg_table(0, [(10, 12), (20, 25)])}))
    write_raw("svg_past_end.ttf", dict(colour, **{"SVG ": svg_table(0, [(10, 12), (20, 25)], 500)}))
    write_raw("colr_only.ttf", colour)

    # An sbix table with one empty strike: every glyph is a colour glyph.
    write_raw("sbix.ttf", dict(raw_tables(build(extra_glyphs=30)), sbix=sbix_table(35)))

    # A U+6C34 whose ink (1200 units) is wider than its advance (1000).
    build(water=(-100, -80, 1100, 880, 1000)).save(os.path.join(HERE, "wide_water.ttf"))

    # A weight axis (100 to 900, default 400) that raises the top of 'H' by 200 units at 900; OS/2 version 1,
    # so the cap height is measured on the outline.
    font = build(os2_version=1)
    font_builder = FontBuilder(font=font)
    font_builder.setupFvar(axes=[("wght", 100, 400, 900, "Weight")], instances=[])
    # The four points of the 'H' box, then the four phantom points.
    deltas = [(0, 0), (0, 200), (0, 200), (0, 0)] + [None] * 4
    font_builder.setupGvar({"H": [TupleVariation({"wght": (0.0, 1.0, 1.0)}, deltas)]})
    font.save(os.path.join(HERE, "weight_axis.ttf"))

    # unitsPerEm 0 in the head table.
    tables = raw_tables(build())
    head = bytearray(tables["head"])
    head[18:20] = b"\0\0"
    tables["head"] = bytes(head)
    write_raw("units_per_em_0.ttf", tables)


if __name__ == "__main__":
    main()
