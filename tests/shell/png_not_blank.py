#!/usr/bin/env python3
"""Exits 0 when a PNG image is not blank: not all one colour, and at least
one pixel in a hundred differs from the most common colour (the page's
background). Reads 8-bit RGB and RGBA images, as a browser's screenshot
is, with the standard library only.

    png_not_blank.py IMAGE.png
"""
import struct
import sys
import zlib
from collections import Counter

SIGNATURE = b"\x89PNG\r\n\x1a\n"
CHANNELS = {2: 3, 6: 4}  # colour type: bytes per pixel at 8 bits


def chunks(data):
    at = len(SIGNATURE)
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        yield kind, data[at + 8:at + 8 + length]
        at += 12 + length


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def pixels(path):
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(SIGNATURE):
        raise ValueError("not a PNG file")
    header = None
    compressed = b""
    for kind, body in chunks(data):
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
    if header is None:
        raise ValueError("no IHDR chunk")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in CHANNELS or interlace != 0:
        raise ValueError(f"unread PNG form: depth {depth}, colour type {colour}, "
                         f"interlace {interlace}")
    bpp = CHANNELS[colour]
    raw = zlib.decompress(compressed)
    stride = width * bpp
    previous = bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        for i in range(stride):
            left = row[i - bpp] if i >= bpp else 0
            up = previous[i]
            corner = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                row[i] = (row[i] + left) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + up) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                row[i] = (row[i] + paeth(left, up, corner)) & 0xFF
            elif kind != 0:
                raise ValueError(f"unknown filter {kind} in row {y}")
        previous = row
        for x in range(0, stride, bpp):
            yield bytes(row[x:x + 3])


def main():
    counts = Counter(pixels(sys.argv[1]))
    total = sum(counts.values())
    _, background = counts.most_common(1)[0]
    drawn = total - background
    print(f"{sys.argv[1]}: {len(counts)} colours, {drawn} of {total} pixels "
          f"differ from the background")
    return 0 if len(counts) > 1 and drawn * 100 >= total else 1


if __name__ == "__main__":
    sys.exit(main())
