#!/usr/bin/python3
"""Records what chafa and timg write to show a PNG and a JPEG with the kitty graphics protocol.

Run by hand (chafa, timg and python3-pil installed); the captures and expected.txt it writes into
peers/ are committed. For each capture, expected.txt lists the images its uploads carry as this
script decodes them itself (base64 per chunk, zlib, Pillow for PNG):
    capture NAME placements=N
    image WIDTHxHEIGHT FNV1A64-OF-RGBA
"""
import base64
import io
import os
import subprocess
import zlib

from PIL import Image

from make_image_fixtures import fnv1a64

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, "peers")


def apc_strings(data):
    at = 0
    while True:
        start = data.find(b"\x1b_G", at)
        if start < 0:
            return
        end = data.find(b"\x1b\\", start)
        yield data[start + 3:end]
        at = end + 2


def uploads(data):
    """(keys, bytes) of every finished upload, and the number of uploads that display."""
    current, keys, shown, done = None, {}, 0, []
    for string in apc_strings(data):
        control, _, payload = string.partition(b";")
        fields = dict(f.split(b"=", 1) for f in control.split(b",") if b"=" in f)
        if current is None:
            keys, current = fields, b""
            if fields.get(b"a") == b"T":
                shown += 1
        current += base64.b64decode(payload) if payload else b""
        if fields.get(b"m", b"0") == b"0":
            done.append((keys, current))
            current = None
    return done, shown


def rgba_of(keys, data):
    if keys.get(b"o") == b"z":
        data = zlib.decompress(data)
    f = keys.get(b"f", b"32")
    if f == b"100":
        image = Image.open(io.BytesIO(data)).convert("RGBA")
        return image.size, image.tobytes()
    w, h = int(keys[b"s"]), int(keys[b"v"])
    if f == b"24":
        return (w, h), Image.frombytes("RGB", (w, h), data).convert("RGBA").tobytes()
    return (w, h), data


def main():
    png = os.path.join(HERE, "images", "icon_12.png")
    jpeg = os.path.join(PEERS, "icon_12.jpg")
    Image.open(png).convert("RGB").save(jpeg, quality=90)
    commands = {
        "chafa_png": ["chafa", "-f", "kitty", "-s", "10x5", png],
        "chafa_jpeg": ["chafa", "-f", "kitty", "-s", "10x5", jpeg],
        "timg_png": ["timg", "-pk", "-g10x5", png],
        "timg_jpeg": ["timg", "-pk", "-g10x5", jpeg],
    }
    lines = []
    for name, command in sorted(commands.items()):
        output = subprocess.run(command, capture_output=True, stdin=subprocess.DEVNULL, check=True,
                                env=dict(os.environ, TERM="xterm-kitty")).stdout
        with open(os.path.join(PEERS, name + ".bin"), "wb") as f:
            f.write(output)
        done, shown = uploads(output)
        lines.append("capture %s placements=%d" % (name, shown))
        for keys, data in done:
            (w, h), rgba = rgba_of(keys, data)
            lines.append("image %dx%d %016x" % (w, h, fnv1a64(rgba)))
    with open(os.path.join(PEERS, "expected.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
