#!/usr/bin/python3
"""Writes an SVG colour font whose documents attack the program drawing them: make_hostile_svg_font.py KIND OUT.ttf.

The tests run it at test time with Debian's python3-fonttools. The font's family is "Hostile <kind>" (for example
"Hostile turbulence"), 1000 units per em, and every glyph's outline is the square (0, 0)-(800, 800), as in
make_svg_font.py, so a glyph drawn from its outline looks like that font's U+E001. Glyph 2 + i is code point
U+E100 + i. KIND is one of:
  convolve     glyphs 2, 3: each its own document, a rect through feConvolveMatrix of order 25 (625 kernel ones)
  turbulence   glyphs 2, 3: each its own document, a rect through feTurbulence with a billion octaves
  dashed       glyphs 2, 3: each its own document, a path of 200 segments with coordinates near 1e38 and a
               dash of 5 units
  amplified    glyphs 2, 3: each its own document, a chain of <use> that draws a rect through four 8-octave
               feTurbulences a million times: no single construct is large, and librsvg works for tens of seconds
               before it gives up at its limit of references
  image        glyphs 2, 3: each its own document, an <image> of a 12000 x 12000 PNG given as a data: URL
  shared       glyphs 2 to 41: one 50 MB document of 840,000 green rects that all forty glyphs point at
  gzip         glyphs 2, 3: each its own gzip-compressed document of 1,050,000 green rects (53 MB in 150 KB)
  benign       glyphs 2, 3: each its own document, a red square and a blue circle
"""

import base64
import os
import struct
import sys
import zlib

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import newTable
from fontTools.ttLib.tables.S_V_G_ import SVGDocument

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_svg_font import NAMESPACE, square  # noqa: E402

# SVG's y axis points down from the baseline: the glyph's box (0, 0)-(800, 800) is x 0..800, y -800..0.
BOX = 'x="0" y="-800" width="800" height="800"'


def document(glyph, body, defs=""):
    return (f'<svg {NAMESPACE} xmlns:xlink="http://www.w3.org/1999/xlink">'
            f'<defs>{defs}</defs><g id="glyph{glyph}">{body}</g></svg>')


def convolve(glyph):
    kernel = " ".join(["1"] * 625)
    defs = f'<filter id="f"><feConvolveMatrix order="25" kernelMatrix="{kernel}"/></filter>'
    return document(glyph, f'<rect {BOX} fill="#00ff00" filter="url(#f)"/>', defs)


def turbulence(glyph):
    defs = '<filter id="f"><feTurbulence baseFrequency="0.5" numOctaves="1000000000"/></filter>'
    return document(glyph, f'<rect {BOX} fill="#00ff00" filter="url(#f)"/>', defs)


def dashed(glyph):
    # cairo clamps the coordinates to its fixed-point range and then walks the dashes of each segment one by
    # one: about 27 s and 2 GB a segment. A dash of 0.001 would not do: at a glyph's scale (a fiftieth of a
    # pixel to the unit) cairo strokes so fine a dash as if it were solid, in milliseconds.
    points = " ".join(f"L{'-' if i % 2 else ''}1e38 {(i % 3) * 1e37:g}" for i in range(200))
    return document(glyph, f'<path d="M0 0 {points}" fill="none" stroke="#00ff00" stroke-width="10" '
                           'stroke-dasharray="5"/>')


def amplified(glyph):
    primitives = "".join(f'<feTurbulence baseFrequency="0.5" numOctaves="8" result="t{i}"/>' for i in range(4))
    defs = f'<filter id="f">{primitives}</filter><rect id="u0" {BOX} filter="url(#f)"/>'
    for depth in range(1, 7):
        defs += f'<g id="u{depth}">' + f'<use xlink:href="#u{depth - 1}"/>' * 10 + "</g>"
    return document(glyph, '<use xlink:href="#u6"/>', defs)


def png_of_zeros(side):
    """An 8-bit grey PNG of side x side black pixels: 144 MB of rows that deflate to about 140 KB."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    deflate = zlib.compressobj(9)
    row = bytes(side + 1)  # the filter byte "none", then the pixels
    data = b"".join(deflate.compress(row) for _ in range(side)) + deflate.flush()
    header = struct.pack(">IIBBBBB", side, side, 8, 0, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", data) + chunk(b"IEND", b"")


def image(glyph, png):
    href = "data:image/png;base64," + base64.b64encode(png).decode("ascii")
    return document(glyph, f'<image {BOX} xlink:href="{href}"/>')


def hundred_rects(fill):
    # A hundred small rects across the glyph's box: a document drawn whole shows its colour.
    return "".join(f'<rect x="{8 * i}" y="{-800 + 8 * i}" width="9" height="9" fill="{fill}"/>' for i in range(100))


def shared(glyphs):
    # Built as bytes: fontTools keeps bytes as they are, and a 50 MB text costs seconds to encode.
    each = hundred_rects("#00ff00").encode() * (840_000 // len(glyphs) // 100)
    groups = b"".join(b'<g id="glyph%d">' % glyph + each + b"</g>" for glyph in glyphs)
    return f"<svg {NAMESPACE}>".encode() + groups + b"</svg>"


def gzipped_rects(glyph, count):
    """The gzip form of a document of `count` green rects, compressed as it is written: the 53 MB never exist whole.
    One rect repeated compresses best (deflate's distance codes are shortest for a short period)."""
    deflate = zlib.compressobj(9, zlib.DEFLATED, 31)
    head, tail = document(glyph, '<g fill="#00ff00">|</g>').split("|")
    thousand = b'<rect x="100" y="-700" width="600" height="600"/>' * 1000
    parts = [deflate.compress(head.encode())]
    parts += [deflate.compress(thousand) for _ in range(count // 1000)]
    return b"".join(parts) + deflate.compress(tail.encode()) + deflate.flush()


def benign(glyph):
    return document(glyph, '<rect x="0" y="-800" width="400" height="400" fill="#ff0000"/>'
                           '<circle cx="600" cy="-200" r="200" fill="#0000ff"/>')


def main():
    kind, out = sys.argv[1], sys.argv[2]
    count = 40 if kind == "shared" else 2
    glyphs = list(range(2, 2 + count))
    if kind == "shared":
        records = [SVGDocument(shared(glyphs), glyphs[0], glyphs[-1], False)]
    elif kind == "image":
        png = png_of_zeros(12000)
        records = [SVGDocument(image(glyph, png), glyph, glyph, False) for glyph in glyphs]
    elif kind == "gzip":
        records = [SVGDocument(gzipped_rects(glyph, 1_050_000), glyph, glyph, True) for glyph in glyphs]
    else:
        draw = {"convolve": convolve, "turbulence": turbulence, "amplified": amplified, "dashed": dashed, "benign": benign}[kind]
        records = [SVGDocument(draw(glyph), glyph, glyph, False) for glyph in glyphs]

    names = [f"g{glyph}" for glyph in glyphs]
    order = [".notdef", "space"] + names
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(order)
    cmap = {0x20: "space"}
    cmap.update({0xE100 + i: name for i, name in enumerate(names)})
    fb.setupCharacterMap(cmap)
    outlines = {name: square() for name in order}
    outlines["space"] = TTGlyphPen(None).glyph()
    fb.setupGlyf(outlines)
    fb.setupHorizontalMetrics({name: (1000, 0) for name in order})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": f"Hostile {kind}", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200)
    fb.setupPost()
    svg = newTable("SVG ")
    svg.docList = records
    fb.font["SVG "] = svg
    # The tables' order is already the usual one: reordering would checksum a 50 MB table twice.
    fb.font.save(out, reorderTables=False)


if __name__ == "__main__":
    main()
