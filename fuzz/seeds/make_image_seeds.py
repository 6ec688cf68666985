#!/usr/bin/env python3
"""Writes the seed inputs of the inflate and PNG fuzzers.

Run from anywhere: python3 fuzz/seeds/make_image_seeds.py. The output is deterministic, so running it
again leaves the committed files unchanged. Every image is drawn here; none comes from elsewhere.

inflate_fuzzer/: zlib streams of every block kind (stored, fixed and dynamic codes), small windows, long
matches, a stream of several blocks, an empty stream and an output just over the fuzzer's limit.
png_decode_fuzzer/: tiny images of every colour type and bit depth, plain and interlaced, with every row
filter, palettes, transparency chunks, ancillary chunks and data split over several IDAT chunks.
"""

import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write(directory, name, data):
    path = os.path.join(HERE, directory)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as out:
        out.write(data)


def deflate(data, level=6, wbits=15, strategy=zlib.Z_DEFAULT_STRATEGY, memlevel=8):
    compressor = zlib.compressobj(level, zlib.DEFLATED, wbits, memlevel, strategy)
    return compressor.compress(data) + compressor.flush()


def text(words, count):
    return (" ".join(words[i % len(words)] for i in range(count))).encode()


def inflate_seeds():
    words = ["wendlow", "pane", "tab", "split", "workspace", "\u00e9t\u00e9", "\u2500\u2500", "0123"]
    prose = text(words, 300)
    ramp = bytes(range(256)) * 4
    seeds = {
        "empty.zz": deflate(b""),
        "stored.zz": deflate(prose[:200], level=0),
        "fixed.zz": deflate(b"abcabcabcabcabc hello hello hello", strategy=zlib.Z_FIXED),
        "dynamic.zz": deflate(prose, level=9),
        "huffman_only.zz": deflate(ramp, strategy=zlib.Z_HUFFMAN_ONLY),
        "rle.zz": deflate(b"\x00" * 3000 + b"\xff" * 700, strategy=zlib.Z_RLE),
        "small_window.zz": deflate(prose, wbits=9),
        "long_match.zz": deflate(b"x" * 40000),
        "filtered.zz": deflate(ramp, strategy=zlib.Z_FILTERED),
    }
    # Several blocks: each flush ends one (a sync flush adds an empty stored block as well).
    several = zlib.compressobj(6)
    blocks = several.compress(prose[:100]) + several.flush(zlib.Z_SYNC_FLUSH)
    blocks += several.compress(ramp) + several.flush(zlib.Z_FULL_FLUSH)
    blocks += several.compress(prose) + several.flush()
    seeds["several_blocks.zz"] = blocks
    # One byte past the fuzzer's 64 KiB limit, and a stream cut before its end.
    seeds["over_limit.zz"] = deflate(b"\x07" * ((1 << 16) + 1), level=9)
    seeds["cut_short.zz"] = seeds["dynamic.zz"][:-7]
    for name, data in seeds.items():
        write("inflate_fuzzer", name, data)


def chunk(kind, payload):
    body = kind + payload
    return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def sample(color_type, depth, x, y, channel):
    top = (1 << depth) - 1
    if color_type == 3:
        return (x + 3 * y) % min(top + 1, 7)
    return (x * 37 + y * 91 + channel * 53) % (top + 1)


def pack_row(color_type, depth, xs, y):
    values = [sample(color_type, depth, x, y, c) for x in xs for c in range(CHANNELS[color_type])]
    if depth == 16:
        return b"".join(struct.pack(">H", v) for v in values)
    if depth == 8:
        return bytes(values)
    per_byte = 8 // depth
    out = bytearray()
    for i in range(0, len(values), per_byte):
        byte = 0
        for j in range(per_byte):
            value = values[i + j] if i + j < len(values) else 0
            byte |= value << (8 - depth * (j + 1))
        out.append(byte)
    return bytes(out)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_row(kind, row, previous, stride):
    out = bytearray([kind])
    for i, value in enumerate(row):
        a = row[i - stride] if i >= stride else 0
        b = previous[i] if previous else 0
        c = previous[i - stride] if previous and i >= stride else 0
        predictor = [0, a, b, (a + b) // 2, paeth(a, b, c)][kind]
        out.append((value - predictor) & 0xFF)
    return bytes(out)


def scanlines(width, height, color_type, depth, interlaced):
    stride = max(1, CHANNELS[color_type] * depth // 8)
    passes = ADAM7 if interlaced else [(0, 0, 1, 1)]
    data = bytearray()
    row_number = 0
    for x0, y0, dx, dy in passes:
        xs = list(range(x0, width, dx))
        if not xs:
            continue
        previous = None
        for y in range(y0, height, dy):
            row = pack_row(color_type, depth, xs, y)
            data += filter_row(row_number % 5, row, previous, stride)
            previous = row
            row_number += 1
    return bytes(data)


def png(width, height, color_type, depth, interlaced=False, extra_chunks=(), idat_parts=1, level=9):
    header = struct.pack(">IIBBBBB", width, height, depth, color_type, 0, 0, 1 if interlaced else 0)
    body = chunk(b"IHDR", header)
    for kind, payload in extra_chunks:
        body += chunk(kind, payload)
    compressed = zlib.compress(scanlines(width, height, color_type, depth, interlaced), level)
    step = max(1, -(-len(compressed) // idat_parts))
    for at in range(0, len(compressed), step):
        body += chunk(b"IDAT", compressed[at:at + step])
    return b"\x89PNG\r\n\x1a\n" + body + chunk(b"IEND", b"")


def palette(count):
    return b"".join(bytes([(i * 40) % 256, (i * 90) % 256, (255 - i * 30) % 256]) for i in range(count))


def png_seeds():
    depths = {0: [1, 2, 4, 8, 16], 2: [8, 16], 3: [1, 2, 4, 8], 4: [8, 16], 6: [8, 16]}
    for color_type, allowed in depths.items():
        for depth in allowed:
            extra = [(b"PLTE", palette(min(1 << depth, 7)))] if color_type == 3 else []
            write("png_decode_fuzzer", f"type{color_type}_depth{depth}.png", png(7, 5, color_type, depth, False, extra))
            write("png_decode_fuzzer", f"type{color_type}_depth{depth}_interlaced.png",
                  png(9, 9, color_type, depth, True, extra))
    seeds = {
        "one_pixel.png": png(1, 1, 6, 8),
        "interlaced_2x3.png": png(2, 3, 2, 8, True),
        "gray_trns.png": png(6, 4, 0, 8, False, [(b"tRNS", struct.pack(">H", 91))]),
        "rgb16_trns.png": png(5, 3, 2, 16, False, [(b"tRNS", struct.pack(">HHH", 37, 91, 53))]),
        "palette_trns.png": png(8, 3, 3, 4, False, [(b"PLTE", palette(7)), (b"tRNS", bytes([0, 128, 255]))]),
        "ancillary.png": png(4, 4, 6, 8, False,
                             [(b"gAMA", struct.pack(">I", 45455)), (b"sRGB", b"\x00"), (b"pHYs", struct.pack(">IIB", 2835, 2835, 1)),
                              (b"tEXt", b"Comment\x00seed"), (b"bKGD", struct.pack(">HHH", 1, 2, 3))]),
        "split_idat.png": png(16, 12, 2, 8, False, idat_parts=5),
        "stored_idat.png": png(6, 6, 4, 8, False, level=0),
        "wide_row.png": png(300, 1, 0, 1),
        "tall_column.png": png(1, 300, 3, 2, False, [(b"PLTE", palette(4))]),
    }
    for name, data in seeds.items():
        write("png_decode_fuzzer", name, data)


if __name__ == "__main__":
    if len(sys.argv) != 1:
        sys.exit("usage: make_image_seeds.py")
    inflate_seeds()
    png_seeds()
