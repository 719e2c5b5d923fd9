"""Small PCX and BMP encoders for the tests' own fixtures.

They write layouts Pillow cannot (4 bits in one plane, 1 bit in 3 or 4
planes, 8 bits in 4 planes, BMP core headers, top-down rows) from pixels the
test chooses, so that a fresh clone tests every layout with known answers.
"""
import struct

import numpy

# Planes and bits per pixel of each PCX layout GRAFIO reads, with the bit
# count of the block it gives.
PCX_LAYOUTS = {
    (1, 1): 1,
    (2, 1): 4,
    (1, 2): 4,
    (4, 1): 4,
    (8, 1): 8,
    (1, 3): 4,
    (1, 4): 4,
    (8, 3): 24,
    (8, 4): 32,
}


def _pcx_rle(data):
    out = bytearray()
    i = 0
    while i < len(data):
        value = data[i]
        run = 1
        while i + run < len(data) and run < 63 and data[i + run] == value:
            run += 1
        if run > 1 or value >= 0xC0:
            out += bytes((0xC0 | run, value))
        else:
            out.append(value)
        i += run
    return bytes(out)


def _pack_bits(values, bits, width, bytes_per_line):
    row = bytearray(bytes_per_line)
    per_byte = 8 // bits
    for x in range(width):
        shift = 8 - bits * (x % per_byte + 1)
        row[x // per_byte] |= (int(values[x]) & ((1 << bits) - 1)) << shift
    return bytes(row)


def pcx(pixels, bits, planes, palette=None, version=5, trailing_palette=None, dpi=(72, 72), pad=0):
    """A PCX file of `pixels`: an H x W array of indexes (one plane, or 1 bit
    in several planes: each plane holds one bit of the index) or H x W x
    planes channel values (8 bits in 3 or 4 planes). palette: up to 16
    (r, g, b) for the header; trailing_palette: 256 for the block after the
    image. pad: extra bytes per plane line."""
    pixels = numpy.asarray(pixels, numpy.uint8)
    height, width = pixels.shape[:2]
    plane_bytes = (width * bits + 7) // 8
    bytes_per_line = plane_bytes + (plane_bytes & 1) + pad
    header = bytearray(128)
    header[0:4] = bytes((10, version, 1, bits))
    struct.pack_into("<6h", header, 4, 0, 0, width - 1, height - 1, dpi[0], dpi[1])
    colours = list(palette or [])[:16]
    for i, (r, g, b) in enumerate(colours):
        header[16 + 3 * i:19 + 3 * i] = bytes((r, g, b))
    header[65] = planes
    struct.pack_into("<hh", header, 66, bytes_per_line, 1)
    body = bytearray()
    for y in range(height):
        line = bytearray()
        for plane in range(planes):
            if bits == 8 and planes > 1:
                values = pixels[y, :, plane]
            elif planes > 1:
                values = (pixels[y] >> plane) & 1
            else:
                values = pixels[y]
            line += _pack_bits(values, bits, width, bytes_per_line)
        # Runs may cross plane lines within a row, as many writers let them.
        body += _pcx_rle(bytes(line))
    data = bytes(header) + bytes(body)
    if trailing_palette is not None:
        data += b"\x0c" + bytes(level for colour in trailing_palette for level in colour)
    return data


def bmp(pixels, bit_count, palette=None, top_down=False, core=False, bits_gap=0, ppm=(2835, 2835)):
    """A BMP file with plain rows: `pixels` H x W indexes (bit_count 1, 2,
    4, 8) or H x W x 3 R, G, B (24 or 32), top row first. core: a 12-byte
    header with an RGB-triple table. bits_gap: bytes between the table and
    the bits, which bfOffBits skips."""
    pixels = numpy.asarray(pixels, numpy.uint8)
    height, width = pixels.shape[:2]
    stride = (width * bit_count + 31) // 32 * 4
    rows = []
    for y in range(height):
        if bit_count <= 8:
            row = _pack_bits(pixels[y], bit_count, width, stride)
        else:
            step = bit_count // 8
            row = bytearray(stride)
            for x in range(width):
                r, g, b = (int(v) for v in pixels[y, x])
                row[x * step:x * step + 3] = bytes((b, g, r))
            row = bytes(row)
        rows.append(row)
    if not top_down:
        rows.reverse()
    colours = list(palette or [])
    if core:
        info = struct.pack("<IHHHH", 12, width, height, 1, bit_count)
        table = b"".join(bytes((b, g, r)) for r, g, b in colours)
    else:
        info = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, bit_count, 0,
                           stride * height, ppm[0], ppm[1], len(colours), 0)
        table = b"".join(bytes((b, g, r, 0)) for r, g, b in colours)
    offset = 14 + len(info) + len(table) + bits_gap
    bits = b"".join(rows)
    return b"BM" + struct.pack("<IHHI", offset + len(bits), 0, 0, offset) + info + table + bytes(bits_gap) + bits


def bmp_rle8(codes, width, height, palette):
    """An RLE8 BMP whose bits are `codes`, as given (runs, escapes and all)."""
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 1, len(codes), 0, 0, len(palette), 0)
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    offset = 14 + len(info) + len(table)
    return b"BM" + struct.pack("<IHHI", offset + len(codes), 0, 0, offset) + info + table + codes


def pattern(height, width, colours, seed=1):
    """H x W indexes below `colours`: stripes and noise, so that no row or
    column is like its neighbour."""
    y, x = numpy.mgrid[0:height, 0:width]
    noise = (x * 73856093 ^ y * 19349663 ^ seed * 83492791) >> 7
    return ((x + 3 * y + noise) % colours).astype(numpy.uint8)


def rgb_pattern(height, width, channels=3, seed=2):
    y, x = numpy.mgrid[0:height, 0:width]
    planes = [((x * (c + 1) + y * (3 - c) + seed * 17 + (x * y) % 7) * 29) % 256 for c in range(channels)]
    return numpy.stack(planes, axis=-1).astype(numpy.uint8)


def egapalette():
    """16 distinct colours for a PCX header."""
    return [((i * 85) % 256, (i * 51 + 30) % 256, (255 - i * 16) % 256) for i in range(16)]
