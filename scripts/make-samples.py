#!/usr/bin/env python3
"""Draws the bundled sample picture as an 8-bit BMP (standard library only).

The GIF and PCX samples are the same picture encoded by netpbm:
    bmptopnm samples/grafio.bmp | ppmtogif > samples/grafio.gif
    bmptopnm samples/grafio.bmp | ppmtopcx -8bit > samples/grafio.pcx
"""
import math
import struct
import sys

WIDTH, HEIGHT = 160, 96


def palette():
    # 6x6x6 colour cube plus a grey ramp: 216 + 40 entries.
    colours = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
    colours += [(round(i * 255 / 39),) * 3 for i in range(40)]
    return colours


def pixel(x, y):
    cx, cy = WIDTH / 2, HEIGHT / 2
    d = math.hypot(x - cx, (y - cy) * 1.4)
    if d < 30:  # a disc shaded by distance: the grey ramp
        return 216 + min(39, int(d * 39 / 30))
    r = (x * 6) // WIDTH
    g = (y * 6) // HEIGHT
    b = ((x + y) // 12) % 6
    return r * 36 + g * 6 + b


def main(path):
    stride = (WIDTH + 3) // 4 * 4
    rows = []
    for y in reversed(range(HEIGHT)):  # bottom-up
        row = bytes(pixel(x, y) for x in range(WIDTH))
        rows.append(row + bytes(stride - WIDTH))
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette())
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 8, 0, stride * HEIGHT, 2835, 2835, 256, 0)
    offset = 14 + len(info) + len(table)
    pixels = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    with open(path, "wb") as out:
        out.write(header + info + table + pixels)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "samples/grafio.bmp")
