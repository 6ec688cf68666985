#!/usr/bin/env python3
"""Writes the seed inputs of the SVG glyph fuzzer.

Run from anywhere: python3 fuzz/seeds/make_svg_glyph_seeds.py. The output is deterministic, so running it
again leaves the committed files unchanged. Every document and image is written here.

Each input is one byte that picks the glyph (its low two bits: the element "glyph0" to "glyph3") and the
scale (bits 2 and 3, 0 being the em square onto 24 pixels), then the document. One seed per filter
primitive, an <image> of an embedded PNG, long dashed paths, <use> chains and nested groups, gradients,
patterns, masks and markers, a chain of references of each kind (one document a kind) and a <use> chain
nearly as deep as the screen lets through, a gzip-compressed document and entity declarations (which the
screen refuses). Values stay moderate (small kernels, few octaves, short blurs, small filter regions) and
within what the screen lets through: a seed that took seconds or aborted librsvg would stop the fuzzer on
its first pass, before any mutation.
"""

import base64
import gzip
import os
import struct
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "svg_glyph_fuzzer")

SVG = '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink">'
# A shape across the baseline (y = 0, upwards negative): librsvg clips a filter's result to the viewport,
# which starts at the baseline, so a glyph wholly above it would run no filter at all.
SHAPE = ('<path d="M100 400 L500 -600 C650 0 900 -600 900 400 Z" fill="#e04020"/>'
         '<circle cx="500" cy="0" r="250" fill="#2060e0" fill-opacity=".7"/>')


def write(name, glyph, document, scale=0):
    os.makedirs(HERE, exist_ok=True)
    data = bytes([(scale << 2) | glyph]) + (document.encode() if isinstance(document, str) else document)
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(data)


def png(width, height):
    """An RGBA PNG of a diagonal colour ramp."""
    rows = b""
    for y in range(height):
        rows += b"\0" + b"".join(bytes([x * 255 // width, y * 255 // height, 128, 255 - x * 16]) for x in range(width))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


PNG_URL = "data:image/png;base64," + base64.b64encode(png(4, 4)).decode()


def filtered(name, glyph, primitives, region=""):
    # feImage's second image is this element of the document.
    dot = '<circle id="dot" cx="700" cy="50" r="80" fill="#0c0"/>'
    write("filter_" + name, glyph,
          f'{SVG}<defs>{dot}<filter id="f"{region}>{primitives}</filter></defs>'
          f'<g id="glyph{glyph}" filter="url(#f)">{SHAPE}</g></svg>')


FILTERS = {
    "feBlend": '<feFlood flood-color="#0f0" flood-opacity=".5" result="a"/>'
               '<feBlend in="SourceGraphic" in2="a" mode="multiply" result="b"/>'
               '<feBlend in="b" in2="SourceAlpha" mode="screen"/>',
    "feColorMatrix": '<feColorMatrix type="matrix" values="0 1 0 0 0  0 0 1 0 0  1 0 0 0 0  0 0 0 1 0" result="m"/>'
                     '<feColorMatrix in="m" type="hueRotate" values="90" result="h"/>'
                     '<feColorMatrix in="h" type="saturate" values=".3" result="s"/>'
                     '<feColorMatrix in="s" type="luminanceToAlpha"/>',
    "feComponentTransfer": '<feComponentTransfer><feFuncR type="table" tableValues="0 .5 1"/>'
                           '<feFuncG type="gamma" amplitude="2" exponent="3" offset=".1"/>'
                           '<feFuncB type="discrete" tableValues="0 1 0"/>'
                           '<feFuncA type="linear" slope=".5" intercept=".25"/></feComponentTransfer>',
    "feComposite": '<feFlood flood-color="#ff0" result="y"/>'
                   '<feComposite in="y" in2="SourceGraphic" operator="in" result="c"/>'
                   '<feComposite in="c" in2="SourceGraphic" operator="arithmetic" k1=".5" k2=".5" k3=".5" k4=".1"/>',
    "feConvolveMatrix": '<feConvolveMatrix order="3" kernelMatrix="0 -1 0 -1 5 -1 0 -1 0" edgeMode="wrap" result="a"/>'
                        '<feConvolveMatrix in="a" order="5 3" targetX="2" targetY="1" divisor="3" bias=".1" '
                        'preserveAlpha="true" edgeMode="duplicate" '
                        'kernelMatrix="1 0 1 0 1  0 1 0 1 0  1 0 1 0 1"/>',
    "feDiffuseLighting": '<feDiffuseLighting surfaceScale="5" diffuseConstant="1.2" lighting-color="#fe8" result="a">'
                         '<feDistantLight azimuth="45" elevation="30"/></feDiffuseLighting>'
                         '<feDiffuseLighting in="SourceAlpha" kernelUnitLength="2">'
                         '<feSpotLight x="500" y="-300" z="300" pointsAtX="500" pointsAtY="100" pointsAtZ="0" '
                         'specularExponent="4" limitingConeAngle="30"/></feDiffuseLighting>',
    "feDisplacementMap": '<feTurbulence type="turbulence" baseFrequency=".02" numOctaves="2" result="t"/>'
                         '<feDisplacementMap in="SourceGraphic" in2="t" scale="60" xChannelSelector="R" '
                         'yChannelSelector="A"/>',
    "feDropShadow": '<feDropShadow dx="40" dy="30" stdDeviation="15" flood-color="#000" flood-opacity=".6"/>',
    "feFlood": '<feFlood flood-color="rgba(20,200,90,.8)" x="200" y="-200" width="300" height="300"/>',
    "feGaussianBlur": '<feGaussianBlur stdDeviation="20 5" edgeMode="wrap" result="b"/>'
                      '<feGaussianBlur in="b" stdDeviation="0 8"/>',
    "feImage": f'<feImage href="{PNG_URL}" x="100" y="-300" width="400" height="400" '
               'preserveAspectRatio="xMidYMid slice" result="i"/>'
               '<feImage href="#dot" result="d"/>'
               '<feMerge><feMergeNode in="i"/><feMergeNode in="d"/><feMergeNode in="SourceGraphic"/></feMerge>',
    "feMerge": '<feOffset dx="50" result="a"/><feOffset dy="-50" result="b"/>'
               '<feMerge><feMergeNode in="a"/><feMergeNode in="b"/><feMergeNode/></feMerge>',
    "feMorphology": '<feMorphology operator="dilate" radius="3 1" result="d"/>'
                    '<feMorphology in="d" operator="erode" radius="2"/>',
    "feOffset": '<feOffset dx="-120" dy="80"/>',
    "feSpecularLighting": '<feSpecularLighting surfaceScale="4" specularConstant="1.5" specularExponent="20" '
                          'lighting-color="#fff" in="SourceAlpha"><fePointLight x="300" y="-100" z="200"/>'
                          '</feSpecularLighting>',
    "feTile": '<feFlood flood-color="#80f" x="100" y="-100" width="100" height="100" result="f"/>'
              '<feOffset in="f" dx="20" dy="20" x="100" y="-100" width="150" height="150" result="o"/>'
              '<feTile in="o"/>',
    "feTurbulence": '<feTurbulence type="fractalNoise" baseFrequency=".05 .1" numOctaves="4" seed="7" '
                    'stitchTiles="stitch"/>',
}


def main():
    for index, (name, primitives) in enumerate(FILTERS.items()):
        # A band across the baseline, in user units or in the shape's box: librsvg draws a filter under a
        # skewed transform at one pixel per unit, so its cost is the region's area in units.
        region = (' filterUnits="userSpaceOnUse" x="0" y="-150" width="1000" height="300"' if index % 2 else
                  ' x="0" y=".45" width="1" height=".3"')
        filtered(name, index % 4, primitives, region)

    write("image_png", 1,
          f'{SVG}<g id="glyph1"><image x="50" y="-950" width="900" height="900" href="{PNG_URL}" '
          'preserveAspectRatio="none" opacity=".8"/>'
          f'<image x="0" y="-500" width="500" height="500" xlink:href="{PNG_URL}" '
          'transform="rotate(20 250 -250)" image-rendering="optimizeSpeed"/></g></svg>')

    # Long dashed paths: many short relative segments with short dashes and round joins, and a run of arcs.
    # Relative coordinates keep the sum of the numbers (the screen's bound of a stroke's length) within what
    # the screen lets through.
    zigzag = " ".join(f"l{7 if (i // 40) % 2 == 0 else -7} {-13 if i % 2 else 11}" for i in range(1200))
    arcs = " ".join(f"a{20 + i % 30} {10 + i % 17} {i % 90} {i % 2} {(i // 2) % 2} {9 - i % 19} {8 - i % 17}"
                    for i in range(300))
    write("dashed_path", 2,
          f'{SVG}<g id="glyph2"><path d="M100 200 {zigzag}" fill="none" stroke="#0af" stroke-width="6" '
          'stroke-dasharray="4 3 1 3" stroke-dashoffset="2" stroke-linecap="round" stroke-linejoin="round"/>'
          f'<path d="M500 -100 {arcs}" fill="none" stroke="currentColor" stroke-width="3" '
          'stroke-dasharray=".5 1.5" stroke-miterlimit="1"/></g></svg>')

    # <use> chains eight deep, a use of each level twice (64 copies), a symbol, and groups nested 40 deep.
    chain = '<rect id="u0" x="0" y="-100" width="100" height="100" fill="#f80"/>'
    chain += "".join(f'<use id="u{i}" href="#u{i - 1}" transform="translate(90 -90) rotate(3)"/>' for i in range(1, 9))
    fan = '<circle id="v0" r="20" cx="30" cy="-30" fill="#08f"/>'
    fan += "".join(f'<g id="v{i}"><use href="#v{i - 1}"/><use href="#v{i - 1}" x="{2 ** i * 12}"/></g>'
                   for i in range(1, 7))
    nested = "".join(f'<g transform="translate(5 -5)" opacity=".98">' for _ in range(40))
    nested += '<rect width="200" height="200" y="-200" fill="#5c5"/>' + "</g>" * 40
    write("use_chain", 3,
          f'{SVG}<defs>{chain}{fan}<symbol id="s" viewBox="0 0 10 10" preserveAspectRatio="xMaxYMin meet">'
          '<path d="M0 0h10v10z"/></symbol></defs>'
          f'<g id="glyph3"><use href="#u8"/><use href="#v6" y="-500"/>'
          f'<use href="#s" x="600" y="-1000" width="400" height="300"/>{nested}</g></svg>')

    # librsvg draws what an element refers to by recursion: a chain of uses just within the depth the screen
    # allows (a mutation that adds a level or a group around it crosses the limit), and chains of markers,
    # masks, clip paths, patterns, filter images and gradients, one document per kind, each well within the
    # fuzzer's timeout. Sixty levels each, but twelve masks: measuring a glyph, librsvg draws each mask onto an
    # image of the whole em square, about 70 ms a level under the fuzzer's allocator.
    uses = '<rect id="u0" x="100" y="-900" width="800" height="800" fill="#3a6"/>' + "".join(
        f'<use id="u{i}" href="#u{i - 1}" x="{1 if i % 2 else -1}"/>' for i in range(1, 250))
    write("deep_use_chain", 0, f'{SVG}<defs>{uses}</defs><use id="glyph0" href="#u249"/></svg>')

    def chain(kind, first, link, drawing, levels=60):
        """The chain's first element, `link(i)` referring to element i - 1 for the rest, and glyph 1 drawing
        the last with `drawing(last)`."""
        links = first + "".join(link(i) for i in range(1, levels))
        write("chain_" + kind, 1, f'{SVG}<defs>{links}</defs><g id="glyph1">{drawing(levels - 1)}</g></svg>')

    chain("markers",
          '<marker id="k0" markerWidth="60" markerHeight="60" refX="30" refY="30">'
          '<circle cx="30" cy="30" r="20" fill="#c30"/></marker>',
          lambda i: f'<marker id="k{i}" markerWidth="12" markerHeight="12"><path d="M1 1L11 6L1 11" fill="none" '
                    f'stroke="#333" marker-end="url(#k{i - 1})"/></marker>',
          lambda last: '<path d="M100 -100L500 -500L900 -100" fill="none" stroke="#000" stroke-width="10" '
                       f'marker-mid="url(#k{last})"/>')
    chain("masks",
          '<mask id="m0"><rect x="0" y="-1000" width="1000" height="1000" fill="#fff"/></mask>',
          lambda i: f'<mask id="m{i}"><rect x="{i}" y="-1000" width="1000" height="1000" fill="#fff" '
                    f'mask="url(#m{i - 1})"/></mask>',
          lambda last: f'<rect x="0" y="-1000" width="1000" height="1000" fill="#06c" mask="url(#m{last})"/>',
          levels=12)
    chain("clip_paths",
          '<clipPath id="c0"><circle cx="500" cy="-500" r="450"/></clipPath>',
          lambda i: f'<clipPath id="c{i}"><rect x="{i}" y="-1000" width="1000" height="1000" '
                    f'clip-path="url(#c{i - 1})"/></clipPath>',
          lambda last: f'<rect x="0" y="-1000" width="1000" height="1000" fill="#3a6" clip-path="url(#c{last})"/>')
    chain("patterns",
          '<pattern id="p0" width="40" height="40" patternUnits="userSpaceOnUse">'
          '<rect width="20" height="20" fill="#06c"/></pattern>',
          lambda i: f'<pattern id="p{i}" width="40" height="40" patternUnits="userSpaceOnUse">'
                    f'<rect width="40" height="40" fill="url(#p{i - 1})"/></pattern>',
          lambda last: f'<rect x="0" y="-1000" width="1000" height="1000" fill="url(#p{last})"/>')
    chain("filter_images",
          '<circle id="f0" cx="300" cy="-300" r="200" fill="#fc0"/>',
          lambda i: f'<filter id="i{i}"><feImage href="#f{i - 1}"/></filter><g id="f{i}" filter="url(#i{i})"/>',
          lambda last: f'<use href="#f{last}"/>')
    chain("gradients",
          '<linearGradient id="g0"><stop offset="0" stop-color="#f0f"/><stop offset="1" stop-color="#0ff"/>'
          '</linearGradient>',
          lambda i: f'<linearGradient id="g{i}" href="#g{i - 1}"/>',
          lambda last: f'<rect x="0" y="-1000" width="1000" height="1000" fill="url(#g{last})"/>')

    write("gradients", 0,
          f'{SVG}<defs>'
          '<linearGradient id="l" x1="0" y1="0" x2=".3" y2=".2" spreadMethod="reflect" gradientTransform="rotate(30)">'
          '<stop offset="0" stop-color="#f00"/><stop offset=".5" stop-color="hsl(120, 80%, 50%)"/>'
          '<stop offset="1" stop-color="#00f" stop-opacity=".5"/></linearGradient>'
          '<linearGradient id="l2" href="#l" gradientUnits="userSpaceOnUse" x1="0" y1="0" x2="1000" y2="-1000" '
          'spreadMethod="repeat"/>'
          '<radialGradient id="r" cx=".5" cy=".5" r=".4" fx=".3" fy=".3" fr=".05" spreadMethod="pad">'
          '<stop offset="0" stop-color="#fff"/><stop offset="1" stop-color="#000"/></radialGradient></defs>'
          '<g id="glyph0"><rect x="0" y="-1000" width="1000" height="500" fill="url(#l)"/>'
          '<rect x="0" y="-500" width="1000" height="500" fill="url(#l2)" stroke="url(#r)" stroke-width="40"/>'
          '<ellipse cx="500" cy="-500" rx="300" ry="200" fill="url(#r)"/></g></svg>')

    write("patterns_masks_markers", 1,
          f'{SVG}<defs>'
          '<pattern id="p" width="50" height="50" patternUnits="userSpaceOnUse" patternTransform="skewX(20)">'
          '<circle cx="25" cy="25" r="15" fill="url(#q)"/></pattern>'
          '<pattern id="q" width=".5" height=".5" patternContentUnits="objectBoundingBox" viewBox="0 0 2 2">'
          '<rect width="1" height="1" fill="#c0f"/></pattern>'
          '<mask id="m" maskUnits="userSpaceOnUse" x="0" y="-1000" width="1000" height="1000">'
          '<rect x="0" y="-1000" width="1000" height="1000" fill="#fff"/><circle cx="500" cy="-500" r="200"/></mask>'
          '<clipPath id="c" clipPathUnits="objectBoundingBox"><circle cx=".5" cy=".5" r=".45"/></clipPath>'
          '<marker id="k" markerWidth="10" markerHeight="10" refX="5" refY="5" orient="auto-start-reverse">'
          '<path d="M0 0L10 5L0 10z" fill="#333"/></marker></defs>'
          '<g id="glyph1"><rect x="0" y="-1000" width="1000" height="1000" fill="url(#p)" mask="url(#m)"/>'
          '<polyline points="100,-100 300,-800 500,-200 700,-900 900,-100" fill="none" stroke="#000" '
          'stroke-width="20" marker-start="url(#k)" marker-mid="url(#k)" marker-end="url(#k)"/>'
          '<rect x="100" y="-900" width="800" height="800" fill="#fa0" clip-path="url(#c)" opacity=".5" '
          'style="mix-blend-mode:multiply;isolation:isolate"/></g></svg>')

    write("gzip", 2, gzip.compress(
        f'{SVG}<g id="glyph2"><rect x="100" y="-900" width="800" height="800" rx="100" fill="#39f"/></g></svg>'.encode(),
        mtime=0))

    # Internal entities expand; a SYSTEM entity is declared and never loaded (the document has no base).
    write("entities", 0,
          '<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY r "<rect x=\'100\' y=\'-900\' width=\'300\' height=\'300\'/>">'
          '<!ENTITY e SYSTEM "e.svg"><!ENTITY q "&#x41;">]>'
          f'{SVG}<g id="glyph0">&r;&r;<style>rect {{ fill: #0a0 }}</style></g></svg>')


main()
