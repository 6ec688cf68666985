#!/usr/bin/python3
"""Writes the PNG fixtures of the image decoding tests and their expected pixels.

Run by hand (python3-pil and pngcheck installed); the files it writes are committed. Pillow decodes
every fixture independently of our decoder, and manifest.txt records, per file:
    name  ok  width  height  fnv1a64-of-RGBA   -- or --   name  error  reason
A file NAME.rgba next to a fixture holds the exact expected pixels for fixtures compared within 1
(16-bit sources, where rounding to 8 bits may differ by one).
"""
import glob
import os
import shutil
import struct
import subprocess
import sys
import zlib

from PIL import Image

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "images")


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h ^= b
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png(width, height, depth, color, rows, interlace=0, extra=b""):
    """A PNG from already filtered (filter byte 0) scanlines."""
    header = struct.pack(">IIBBBBB", width, height, depth, color, 0, 0, interlace)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + extra +
            chunk(b"IDAT", zlib.compress(b"".join(b"\x00" + r for r in rows), 9)) + chunk(b"IEND", b""))


def adam7(width, height, pixel_bytes, pixel):
    """The scanlines of an Adam7-interlaced image, pass after pass."""
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    rows = []
    for x0, y0, dx, dy in passes:
        for y in range(y0, height, dy):
            row = b"".join(pixel(x, y) for x in range(x0, width, dx))
            if row:
                rows.append(row)
    return rows


def pil_rgba(path):
    image = Image.open(path)
    image.load()
    if image.mode in ("I;16", "I;16B", "I"):
        # Pillow keeps 16-bit gray as integers: scale to 8 bits ourselves.
        values = list(image.getdata())
        out = bytearray()
        for v in values:
            g = (v * 255 + 32767) // 65535
            out += bytes((g, g, g, 255))
        return image.size, bytes(out)
    return image.size, image.convert("RGBA").tobytes()


def synthetic():
    files = {}
    gray = [bytes((x * 16 + y) & 0xFF for x in range(9)) for y in range(7)]
    files["gray.png"] = png(9, 7, 8, 0, gray)
    files["gray_alpha.png"] = png(5, 3, 8, 4, [b"".join(bytes((x * 40, y * 100 + x)) for x in range(5)) for y in range(3)])
    palette = bytes((10, 20, 30, 200, 100, 50, 0, 255, 0, 1, 2, 3))
    files["palette_trns.png"] = png(4, 2, 8, 3, [bytes((0, 1, 2, 3)), bytes((3, 2, 1, 0))],
                                    extra=chunk(b"PLTE", palette) + chunk(b"tRNS", bytes((0, 128))))
    files["palette_2bit.png"] = png(8, 2, 2, 3, [bytes((0b00011011, 0b11100100)), bytes((0xFF, 0x00))],
                                    extra=chunk(b"PLTE", palette))
    files["rgb_trns.png"] = png(2, 2, 8, 2, [bytes((255, 0, 0, 0, 255, 0)), bytes((0, 0, 255, 255, 0, 0))],
                                extra=chunk(b"tRNS", struct.pack(">HHH", 255, 0, 0)))
    files["gray_trns.png"] = png(3, 1, 8, 0, [bytes((7, 8, 7))], extra=chunk(b"tRNS", struct.pack(">H", 7)))
    files["gray16.png"] = png(3, 2, 16, 0, [struct.pack(">HHH", 0, 0x8080, 0xFFFF), struct.pack(">HHH", 0x7F7F, 1, 0x00FF)])
    files["rgba16.png"] = png(2, 1, 16, 6, [struct.pack(">HHHHHHHH", 0xFFFF, 0x8000, 0x0101, 0xFFFF, 0x1234, 0x5678, 0x9ABC, 0x8080)])
    files["interlaced_rgb.png"] = png(13, 11, 8, 2, adam7(13, 11, 3, lambda x, y: bytes((x * 19, y * 23, (x ^ y) * 9))),
                                      interlace=1)
    files["interlaced_gray_alpha.png"] = png(9, 9, 8, 4, adam7(9, 9, 2, lambda x, y: bytes((x * 28, 255 - y * 28))),
                                             interlace=1)
    files["width_10000.png"] = png(10000, 1, 8, 0, [bytes(x & 0xFF for x in range(10000))])
    files["width_10001.png"] = png(10001, 1, 8, 0, [bytes(10001)])
    files["side_8000.png"] = png(8000, 8000, 1, 0, [bytes(1000)] * 8000)
    # Files pngcheck rejects.
    good = png(2, 2, 8, 2, [bytes(6), bytes(6)])
    files["bad_crc.png"] = good[:29] + bytes((good[29] ^ 0xFF,)) + good[30:]
    files["bad_signature.png"] = b"\x89PNX" + good[4:]
    files["truncated_idat.png"] = good[:45]
    files["no_idat.png"] = good[:33] + chunk(b"IEND", b"")
    files["huge_chunk_length.png"] = good[:33] + b"\x7f\xff\xff\xff" + good[37:]
    return files


REJECTED = {"bad_crc.png", "bad_signature.png", "truncated_idat.png", "no_idat.png", "huge_chunk_length.png"}
TOO_LARGE = {"width_10001.png"}
WITHIN_ONE = {"gray16.png", "rgba16.png"}


def icons():
    """About twenty small Debian icons of varied colour types, chosen in a fixed order."""
    chosen, seen = [], set()
    for path in sorted(glob.glob("/usr/share/icons/**/*.png", recursive=True) + glob.glob("/usr/share/pixmaps/*.png")):
        if os.path.getsize(path) > 6000 or os.path.islink(path):
            continue
        with Image.open(path) as image:
            key = (image.mode, image.size, "transparency" in image.info)
        if key in seen:
            continue
        seen.add(key)
        chosen.append(path)
        if len(chosen) == 20:
            break
    return chosen


def main():
    if os.path.isdir(HERE):
        shutil.rmtree(HERE)
    os.makedirs(HERE)
    files = synthetic()
    for i, path in enumerate(icons()):
        with open(path, "rb") as f:
            files["icon_%02d.png" % i] = f.read()
    lines = []
    for name in sorted(files):
        target = os.path.join(HERE, name)
        with open(target, "wb") as f:
            f.write(files[name])
        if name in REJECTED:
            if subprocess.run(["pngcheck", "-q", target], capture_output=True).returncode == 0:
                sys.exit("pngcheck accepts " + name)
            lines.append("%s error rejected" % name)
            continue
        if name in TOO_LARGE:
            lines.append("%s error too-large" % name)
            continue
        if name == "side_8000.png":
            # A digest of 256 MB in pure Python takes minutes; Pillow only confirms the size, and every
            # pixel is opaque black (the test checks that directly).
            with Image.open(target) as image:
                if image.size != (8000, 8000) or image.getextrema() != (0, 0):
                    sys.exit("unexpected " + name)
            lines.append("%s ok 8000 8000 black" % name)
            continue
        (width, height), rgba = pil_rgba(target)
        if name in WITHIN_ONE:
            with open(target[:-4] + ".rgba", "wb") as f:
                f.write(rgba)
        lines.append("%s ok %d %d %016x" % (name, width, height, fnv1a64(rgba)))
    with open(os.path.join(HERE, "manifest.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
