#!/usr/bin/python3
"""Writes an SVG colour font of many small documents, as an emoji font is: make_many_svg_font.py OUT.ttf COUNT.

The tests run it at test time with Debian's python3-fonttools. Family "SVG Many", 1000 units per em.
U+100000 + i (i < COUNT, past the code points that sprites draw) is glyph i + 1: the outline of the square
(0, 0)-(800, 800) and a document of its own that fills the square red (darker at its edges) under a ring of
shapes of other colours, none of which reaches its centre: about as much to draw as an emoji.
"""

import math
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.ttLib import newTable
from fontTools.ttLib.tables.S_V_G_ import SVGDocument

from make_svg_font import square

NAMESPACE = 'xmlns="http://www.w3.org/2000/svg"'


def document(glyph):
    # As much as an emoji's artwork: gradients, and rings of outlined shapes, each of its own colour.
    shade = (glyph * 37) % 200
    ring = ""
    for radius, size in ((330, 40), (250, 28), (180, 16)):
        for k in range(12):
            x = 400 + radius * math.cos(k * math.pi / 6)
            y = -400 + radius * math.sin(k * math.pi / 6)
            ring += (
                f'<circle cx="{x:.1f}" cy="{y:.1f}" r="{size + (glyph + k) % 9}" fill="url(#s{glyph})" '
                f'stroke="#{(shade + 20 * k) % 256:02x}{(40 * k) % 256:02x}ff" stroke-width="9"/>'
            )
    return (
        f'<svg {NAMESPACE}><defs><radialGradient id="g{glyph}"><stop offset="0" stop-color="#ff0000"/>'
        '<stop offset="0.3" stop-color="#ff0000"/><stop offset="1" stop-color="#800000"/></radialGradient>'
        f'<linearGradient id="s{glyph}"><stop offset="0" stop-color="#{shade:02x}c000"/>'
        '<stop offset="1" stop-color="#0040c0"/></linearGradient></defs>'
        f'<g id="glyph{glyph}"><rect x="0" y="-800" width="800" height="800" fill="url(#g{glyph})"/>'
        f"{ring}"
        f'<path d="M20 -20 L220 -20 L120 -{100 + glyph % 60} Z" fill="#{shade:02x}c000"/>'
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
