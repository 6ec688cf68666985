#!/usr/bin/python3
"""Writes an SVG colour font of many small documents, as an emoji font is: make_many_svg_font.py OUT.ttf COUNT.

The tests run it at test time with Debian's python3-fonttools. Family "SVG Many", 1000 units per em.
U+100000 + i (i < COUNT, past the code points that sprites draw) is glyph i + 1: the outline of the square (0, 0)-(800, 800) and a document of its own
that fills the square red under a few shapes of other colours, none of which reaches its centre.
"""

import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.ttLib import newTable
from fontTools.ttLib.tables.S_V_G_ import SVGDocument

from make_svg_font import square

NAMESPACE = 'xmlns="http://www.w3.org/2000/svg"'


def document(glyph):
    shade = (glyph * 37) % 200
    return (
        f'<svg {NAMESPACE}><g id="glyph{glyph}">'
        '<rect x="0" y="-800" width="800" height="800" fill="#ff0000"/>'
        f'<circle cx="120" cy="-120" r="{60 + glyph % 40}" fill="#00{shade:02x}ff"/>'
        f'<path d="M560 -40 L760 -40 L660 -{160 + glyph % 60} Z" fill="#{shade:02x}c000"/>'
        "</g></svg>"
    )


def main():
    out, count = sys.argv[1], int(sys.argv[2])
    names = [f"g{i}" for i in range(count)]
    order = [".notdef"] + names
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({0x100000 + i: name for i, name in enumerate(names)})
    fb.setupGlyf({name: square() for name in order})
    fb.setupHorizontalMetrics({name: (1000, 0) for name in order})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "SVG Many", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200)
    fb.setupPost()
    font = fb.font
    svg = newTable("SVG ")
    svg.docList = [SVGDocument(document(i + 1), i + 1, i + 1, False) for i in range(count)]
    font["SVG "] = svg
    font.save(out)


if __name__ == "__main__":
    main()
