#!/usr/bin/python3
"""Writes the SVG colour font the glyph-rendering tests draw: make_svg_font.py OUT.ttf [FAMILY].

The tests run it at test time with Debian's python3-fonttools (/usr/bin/python3 make_svg_font.py OUT.ttf).
Family "SVG Fixture" (or FAMILY), 1000 units per em, every outline but glyph 4's the square (0, 0)-(800, 800):
  U+E000  glyph 2: a red square in the top-left quarter and a blue circle in the bottom-right one
  U+E001  glyph 3: a document that is not well-formed XML
  U+E002  glyph 4: no outline; a square in currentColor over (0, 0)-(800, 800), its document gzip-compressed
  U+E003  glyph 5: an outline outside the SVG records
  U+E010 to U+E01F  glyphs 6 to 21: one document of a green square for each; glyphs 14 to 21 have no outline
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
SHARED = range(6, 22)
GREEN = (
    f"<svg {NAMESPACE}>"
    + "".join(f'<rect id="glyph{glyph}" x="0" y="-800" width="800" height="800" fill="#00ff00"/>' for glyph in SHARED)
    + "</svg>"
)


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
    family = sys.argv[2] if len(sys.argv) > 2 else "SVG Fixture"
    shared = [f"green{i}" for i in range(len(SHARED))]
    order = [".notdef", "space", "squares", "broken", "ink", "plain"] + shared
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(order)
    cmap = {0x20: "space", 0xE000: "squares", 0xE001: "broken", 0xE002: "ink", 0xE003: "plain"}
    cmap.update({0xE010 + i: name for i, name in enumerate(shared)})
    fb.setupCharacterMap(cmap)
    glyphs = {name: square() for name in order}
    for name in ["space", "ink"] + shared[8:]:
        glyphs[name] = TTGlyphPen(None).glyph()
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({name: (1000, 0) for name in order})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": family, "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200)
    fb.setupPost()
    font = fb.font
    svg = newTable("SVG ")
    svg.docList = [
        SVGDocument(BOTH, 2, 2, False),
        SVGDocument(BROKEN, 3, 3, False),
        SVGDocument(BOTH, 4, 4, True),
        SVGDocument(GREEN, SHARED[0], SHARED[-1], False),
    ]
    font["SVG "] = svg
    font.save(out)


if __name__ == "__main__":
    main()
