#!/usr/bin/python3
"""Writes the SVG colour font the glyph-rendering tests draw, to the path given as the only argument.

The tests run it at test time with Debian's python3-fonttools (/usr/bin/python3 make_svg_font.py OUT.ttf).
Family "SVG Fixture", 1000 units per em, every outline but glyph 4's the square (0, 0)-(800, 800):
  U+E000  glyph 2: a red square in the top-left quarter and a blue circle in the bottom-right one
  U+E001  glyph 3: a document that is not well-formed XML
  U+E002  glyph 4: no outline; a square in currentColor over (0, 0)-(800, 800), its document gzip-compressed
  U+E003  glyph 5: an outline outside the SVG records
The documents of glyphs 2 and 4 hold both glyphs, so each must be drawn from its own element.
"""

import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import newTable
from fontTools.ttLib.tables.S_V_G_ import SVGDocument

NAMESPACE = 'xmlns="http://www.w3.org/2000/svg"'

# SVG's y axis points down from the baseline: the box (0, 0)-(800, 800) is x 0..800, y -800..0.
BOTH = (
    f"<svg {NAMESPACE}>"
    '<g id="glyph2"><rect x="0" y="-800" width="400" height="400" fill="#ff0000"/>'
    '<circle cx="600" cy="-200" r="200" fill="#0000ff"/></g>'
    '<g id="glyph4"><rect x="0" y="-800" width="800" height="800" fill="currentColor"/></g>'
    "</svg>"
)
BROKEN = f'<svg {NAMESPACE}><g id="glyph3"><rect x="0" y="-800" width="800" height="800"'


def square():
    pen = TTGlyphPen(None)
    pen.moveTo((0, 0))
    pen.lineTo((0, 800))
    pen.lineTo((800, 800))
    pen.lineTo((800, 0))
    pen.closePath()
    return pen.glyph()


def main():
    out = sys.argv[1]
    order = [".notdef", "space", "squares", "broken", "ink", "plain"]
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({0x20: "space", 0xE000: "squares", 0xE001: "broken", 0xE002: "ink", 0xE003: "plain"})
    glyphs = {name: square() for name in order}
    glyphs["space"] = glyphs["ink"] = TTGlyphPen(None).glyph()
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({name: (1000, 0) for name in order})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "SVG Fixture", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200)
    fb.setupPost()
    font = fb.font
    svg = newTable("SVG ")
    svg.docList = [
        SVGDocument(BOTH, 2, 2, False),
        SVGDocument(BROKEN, 3, 3, False),
        SVGDocument(BOTH, 4, 4, True),
    ]
    font["SVG "] = svg
    font.save(out)


if __name__ == "__main__":
    main()
