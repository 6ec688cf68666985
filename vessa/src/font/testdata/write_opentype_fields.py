#!/usr/bin/python3
"""Writes opentype_fields.txt: fontTools' reading of every table field our readers keep, for installed fonts.

Run with Debian's python3-fonttools after a change of the font packages: /usr/bin/python3 write_opentype_fields.py
Each font starts with a line "font <path> <index>", followed by "<table>.<field> <integer>" lines; fixed-point
values are written as their raw 16.16 integers and tags as one number per byte, the way the readers keep them.
A field that the table's version lacks is left out.
"""

import os

from fontTools.misc.fixedTools import floatToFixed
from fontTools.ttLib import TTFont

HERE = os.path.dirname(os.path.abspath(__file__))

FONTS = [
    ("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 0),
    ("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 0),
    ("/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf", 0),
    ("/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-BoldItalic.ttf", 0),
    ("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0),
    ("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf", 0),
]

PANOSE = ["bFamilyType", "bSerifStyle", "bWeight", "bProportion", "bContrast", "bStrokeVariation", "bArmStyle",
          "bLetterForm", "bMidline", "bXHeight"]

OS2_FIELDS = ["version", "xAvgCharWidth", "usWeightClass", "usWidthClass", "fsType", "ySubscriptXSize",
              "ySubscriptYSize", "ySubscriptXOffset", "ySubscriptYOffset", "ySuperscriptXSize", "ySuperscriptYSize",
              "ySuperscriptXOffset", "ySuperscriptYOffset", "yStrikeoutSize", "yStrikeoutPosition", "sFamilyClass",
              "ulUnicodeRange1", "ulUnicodeRange2", "ulUnicodeRange3", "ulUnicodeRange4", "fsSelection",
              "usFirstCharIndex", "usLastCharIndex", "sTypoAscender", "sTypoDescender", "sTypoLineGap", "usWinAscent",
              "usWinDescent"]
OS2_LATER = [(1, ["ulCodePageRange1", "ulCodePageRange2"]),
             (2, ["sxHeight", "sCapHeight", "usDefaultChar", "usBreakChar", "usMaxContext"]),
             (5, ["usLowerOpticalPointSize", "usUpperOpticalPointSize"])]


def fixed(value):
    return floatToFixed(value, 16) & 0xFFFFFFFF if value >= 0 else floatToFixed(value, 16)


def lines_for(path, index):
    font = TTFont(path, fontNumber=index, lazy=True)
    out = ["font %s %d" % (path, index)]

    head = font["head"]
    version = fixed(head.tableVersion)
    out += ["head.majorVersion %d" % (version >> 16), "head.minorVersion %d" % (version & 0xFFFF),
            "head.fontRevision %d" % fixed(head.fontRevision)]
    for name in ["checkSumAdjustment", "magicNumber", "flags", "unitsPerEm", "created", "modified", "xMin", "yMin",
                 "xMax", "yMax", "macStyle", "lowestRecPPEM", "fontDirectionHint", "indexToLocFormat",
                 "glyphDataFormat"]:
        out.append("head.%s %d" % (name, getattr(head, name)))

    os2 = font["OS/2"]
    for name in OS2_FIELDS:
        out.append("OS/2.%s %d" % (name, getattr(os2, name)))
    for i, name in enumerate(PANOSE):
        out.append("OS/2.panose%d %d" % (i, getattr(os2.panose, name)))
    vendor = os2.achVendID.encode("latin-1").ljust(4, b" ")
    for i in range(4):
        out.append("OS/2.achVendID%d %d" % (i, vendor[i]))
    for since, names in OS2_LATER:
        if os2.version >= since:
            out += ["OS/2.%s %d" % (name, getattr(os2, name)) for name in names]

    post = font["post"]
    out += ["post.version %d" % fixed(post.formatType), "post.italicAngle %d" % fixed(post.italicAngle)]
    for name in ["underlinePosition", "underlineThickness", "isFixedPitch", "minMemType42", "maxMemType42",
                 "minMemType1", "maxMemType1"]:
        out.append("post.%s %d" % (name, getattr(post, name)))

    hhea = font["hhea"]
    out += ["hhea.majorVersion %d" % (hhea.tableVersion >> 16), "hhea.minorVersion %d" % (hhea.tableVersion & 0xFFFF)]
    for ours, theirs in [("ascender", "ascent"), ("descender", "descent"), ("lineGap", "lineGap"),
                         ("advanceWidthMax", "advanceWidthMax"), ("minLeftSideBearing", "minLeftSideBearing"),
                         ("minRightSideBearing", "minRightSideBearing"), ("xMaxExtent", "xMaxExtent"),
                         ("caretSlopeRise", "caretSlopeRise"), ("caretSlopeRun", "caretSlopeRun"),
                         ("caretOffset", "caretOffset"), ("metricDataFormat", "metricDataFormat"),
                         ("numberOfHMetrics", "numberOfHMetrics")]:
        out.append("hhea.%s %d" % (ours, getattr(hhea, theirs)))
    font.close()
    return out


def main():
    lines = ["# Written by write_opentype_fields.py from fontTools' reading of the installed fonts; do not edit."]
    for path, index in FONTS:
        lines += lines_for(path, index)
    with open(os.path.join(HERE, "opentype_fields.txt"), "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
