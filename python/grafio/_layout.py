"""Where things are in a packed DIB: header fields, colour table, rows.

The same reading of a header as the grafio program's (tools/dib_layout.cpp):
a 12-byte core header, 16 to 64-byte OS/2 2.x headers, the 40-byte Windows
header (bit-field masks after it), 52, 56, 108 and 124-byte headers; a BMP
file's own bits offset wherever it lies past the table.
"""
import struct

_INFO = struct.Struct("<IiiHHIIiiII")  # BITMAPINFOHEADER
_CORE = struct.Struct("<IHHHH")  # BITMAPCOREHEADER

FILE_HEADER_SIZE = 14

BI_RGB, BI_RLE8, BI_RLE4, BI_BITFIELDS, BI_JPEG, BI_PNG, BI_ALPHABITFIELDS = range(7)
_OS2_HUFFMAN1D, _OS2_RLE24 = 3, 4

_NOT_PLAIN = {
    BI_RLE8: "run-length encoded (8-bit)",
    BI_RLE4: "run-length encoded (4-bit)",
    BI_BITFIELDS: "bit-field pixels",
    BI_ALPHABITFIELDS: "bit-field pixels",
    BI_JPEG: "an embedded JPEG",
    BI_PNG: "an embedded PNG",
}


class Layout:
    """A DIB's header fields and the offsets of its parts.

    problem is None when the header, table and (for plain rows) the rows lie
    inside the DIB; otherwise it says what does not. not_plain is None when
    the pixels are plain rows of 1, 2, 4, 8, 16, 24 or 32 bits; otherwise it
    says what they are instead.
    """

    __slots__ = (
        "header_size", "width", "height", "top_down", "bit_count", "compression", "colour_entries",
        "entry_size", "table_offset", "pixel_offset", "x_pels_per_metre", "y_pels_per_metre", "not_plain",
        "problem",
    )

    def __init__(self):
        self.header_size = self.width = self.height = self.bit_count = self.compression = 0
        self.colour_entries = self.table_offset = self.pixel_offset = 0
        self.x_pels_per_metre = self.y_pels_per_metre = 0
        self.entry_size = 4
        self.top_down = False
        self.not_plain = None
        self.problem = None

    @property
    def stride(self):
        return (self.width * self.bit_count + 31) // 32 * 4


def _os2_info_header(size):
    return 16 <= size <= 64 and size not in (40, 52, 56)


def describe(dib, file_bits_offset=0):
    """The Layout of `dib` (any buffer). file_bits_offset is a BMP file's
    bfOffBits, or 0 when the DIB did not come from a BMP file."""
    layout = Layout()
    size = len(dib)
    if size < 4:
        layout.problem = "the block is too short for a bitmap header"
        return layout
    header_size = int.from_bytes(dib[:4], "little")
    layout.header_size = header_size
    if header_size == 12:
        if size < 12:
            layout.problem = "the block ends inside its bitmap header"
            return layout
        _, layout.width, layout.height, _, layout.bit_count = _CORE.unpack_from(dib)
        layout.entry_size = 3
        layout.colour_entries = 1 << layout.bit_count if layout.bit_count <= 8 else 0
    elif 16 <= header_size <= 64 or header_size in (108, 124):
        if size < header_size:
            layout.problem = "the block ends inside its bitmap header"
            return layout
        # An OS/2 2.x header may stop after any field; what is missing is 0.
        fields = bytes(dib[:min(header_size, 40)]).ljust(40, b"\0")
        (_, layout.width, height, _, layout.bit_count, layout.compression, _, layout.x_pels_per_metre,
         layout.y_pels_per_metre, used, _) = _INFO.unpack(fields)
        layout.top_down = height < 0
        layout.height = -height if height < 0 else height
        layout.colour_entries = used if used else (1 << layout.bit_count if layout.bit_count <= 8 else 0)
    else:
        layout.problem = f"unknown bitmap header size {header_size}"
        return layout

    if layout.width <= 0 or layout.height < 0:
        layout.problem = "the header gives no usable width or height"
        return layout
    # A core header's table has no count of its own: it fills the gap up to
    # the bits, at most 2^bit_count entries.
    if header_size == 12 and file_bits_offset >= FILE_HEADER_SIZE + 12:
        room = (file_bits_offset - FILE_HEADER_SIZE - 12) // 3
        layout.colour_entries = min(layout.colour_entries, room)
    mask_bytes = 0
    if header_size == 40 and layout.compression in (BI_BITFIELDS, BI_ALPHABITFIELDS):
        mask_bytes = 12 if layout.compression == BI_BITFIELDS else 16
    layout.table_offset = header_size + mask_bytes
    table_end = layout.table_offset + layout.colour_entries * layout.entry_size
    if table_end > size:
        layout.problem = "the colour table runs past the end of the block"
        return layout
    layout.pixel_offset = table_end
    if file_bits_offset >= FILE_HEADER_SIZE + table_end and file_bits_offset - FILE_HEADER_SIZE <= size:
        layout.pixel_offset = file_bits_offset - FILE_HEADER_SIZE

    if _os2_info_header(header_size) and layout.compression == _OS2_HUFFMAN1D:
        layout.not_plain = "Huffman 1D compressed"
    elif _os2_info_header(header_size) and layout.compression == _OS2_RLE24:
        layout.not_plain = "run-length encoded (24-bit)"
    elif layout.compression != BI_RGB:
        layout.not_plain = _NOT_PLAIN.get(layout.compression, f"compression {layout.compression}")
    elif layout.bit_count not in (1, 2, 4, 8, 16, 24, 32):
        layout.not_plain = f"{layout.bit_count} bits per pixel"
    if layout.not_plain is None and layout.height:
        # The last row needs only its pixels: some writers leave off its
        # padding.
        needed = layout.stride * (layout.height - 1) + (layout.width * layout.bit_count + 7) // 8
        if layout.pixel_offset + needed > size:
            layout.problem = "the pixel rows run past the end of the block"
    return layout


def palette(dib, layout):
    """The colour table as (r, g, b) tuples."""
    step = layout.entry_size
    start = layout.table_offset
    table = bytes(dib[start:start + layout.colour_entries * step])
    return [(table[i + 2], table[i + 1], table[i]) for i in range(0, len(table), step)]


def bmp_file_header(dib, layout, file_bits_offset=0):
    """The 14 bytes that make `dib` a BMP file, as the grafio program writes
    them: the file's own bits offset when it lies between the end of the
    header and the end of the file, else the end of header, masks and table."""
    file_size = FILE_HEADER_SIZE + len(dib)
    # A header that does not fit the block says nothing about its parts.
    header_size, pixel_offset = (0, 0) if layout.problem else (layout.header_size, layout.pixel_offset)
    if FILE_HEADER_SIZE + header_size <= file_bits_offset <= file_size:
        offset = file_bits_offset
    else:
        offset = FILE_HEADER_SIZE + pixel_offset
    return b"BM" + struct.pack("<IHHI", file_size & 0xFFFFFFFF, 0, 0, offset)
