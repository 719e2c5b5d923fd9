"""grafio.open and grafio.Image: a file read by GRAFIO, as NumPy arrays."""
import io
import os

from . import _grafio, _layout

FORMAT_NAMES = {_grafio.FORMAT_GIF: "GIF", _grafio.FORMAT_PCX: "PCX", _grafio.FORMAT_BMP: "BMP"}
_FORMAT_BY_EXTENSION = {".gif": _grafio.FORMAT_GIF, ".pcx": _grafio.FORMAT_PCX, ".bmp": _grafio.FORMAT_BMP,
                        ".dib": _grafio.FORMAT_BMP}

_ERROR_NAMES = {getattr(_grafio, name): name[len("ERROR_"):] for name in dir(_grafio) if name.startswith("ERROR_")}
_ERROR_NAMES[_grafio.OK] = "OK"


class GrafioError(Exception):
    """A file GRAFIO could not read, or a block it cannot turn into pixels.

    code is the library's reason (grafio.ERROR_TRUNCATED, ...), name its
    name ("TRUNCATED"), text what the library says exactly failed, errno the
    system's error number behind ERROR_OPEN and ERROR_READ (else 0), path
    the file, when there was one, and format the format ("GIF", "PCX",
    "BMP") its reader was asked for, None when none was.
    """

    def __init__(self, code, text, errno=0, path=None, format=None):
        super().__init__(code, text, errno, path, format)
        self.code = code
        self.text = text
        self.errno = errno
        self.path = path
        self.format = format

    def __reduce__(self):  # path too, as the error crosses to another process
        return (type(self), (self.code, self.text, self.errno, self.path, self.format))

    @property
    def name(self):
        return _ERROR_NAMES.get(self.code, str(self.code))

    def __str__(self):
        where = f"{os.fsdecode(self.path)!r}: " if self.path is not None else ""
        return f"{where}{self.text}"


_grafio._set_error_class(GrafioError)


def _naming(error, source):
    """The error with the path it is about."""
    error.path = os.fspath(source)
    error.args = (error.code, error.text, error.errno, error.path, error.format)
    return error


def _format_by_name(path):
    return _FORMAT_BY_EXTENSION.get(os.path.splitext(os.fsdecode(path))[1].lower(), 0)


def _read(source):
    """(dib, format, bfOffBits) for any source open() takes."""
    if isinstance(source, (str, os.PathLike)):
        path = os.fsencode(source)
        try:
            return _grafio.read_path(path, _format_by_name(path))
        except GrafioError as error:
            raise _naming(error, source) from None
    if hasattr(source, "read"):
        data = source.read()
        if not isinstance(data, (bytes, bytearray)):
            raise TypeError("grafio.open needs a file opened in binary mode")
        return _read_memory(data)
    return _read_memory(source)


def _read_memory(data):
    try:
        return _grafio.read_memory(data)
    except BufferError:  # a memoryview that is not contiguous
        return _grafio.read_memory(memoryview(data).tobytes())


def open(source):
    """Reads a GIF, PCX or BMP image.

    source is a path (str or os.PathLike), the file's bytes (bytes,
    bytearray, memoryview or any other buffer), or a binary file object.
    The format comes from the first bytes, or else from a path's extension.
    Raises GrafioError, carrying the library's reason, when there is no
    image to read.
    """
    dib, format_code, file_bits_offset = _read(source)
    return Image(dib, FORMAT_NAMES[format_code], file_bits_offset)


class Image:
    """One image as GRAFIO read it: the block (a packed DIB) and what it
    holds.

    format is "GIF", "PCX" or "BMP"; width, height and bit_count come from
    the block's header; palette is the colour table as (r, g, b) tuples, or
    None for true colour; dib is the block's bytes.
    """

    __slots__ = ("format", "_dib", "_layout", "_file_bits_offset", "_palette")

    def __init__(self, dib, format, file_bits_offset=0):
        self.format = format
        self._dib = dib if isinstance(dib, bytes) else memoryview(dib)
        self._file_bits_offset = file_bits_offset
        self._layout = _layout.describe(self._dib, file_bits_offset)
        self._palette = False  # not read yet

    def __repr__(self):
        return f"<grafio.Image {self.format} {self.width}x{self.height} {self.bit_count}-bit>"

    @property
    def width(self):
        return self._layout.width

    @property
    def height(self):
        return self._layout.height

    @property
    def bit_count(self):
        return self._layout.bit_count

    @property
    def top_down(self):
        """True when the block stores the top row first (some BMP files)."""
        return self._layout.top_down

    @property
    def plain_rows(self):
        """True when the pixels are plain rows, which to_numpy gives as they
        are; False for run-length, bit-field and other layouts."""
        return self._layout.not_plain is None and self._layout.problem is None

    @property
    def dib(self):
        """The block's bytes: header, colour table, rows bottom-up."""
        return self._dib if isinstance(self._dib, bytes) else self._dib.tobytes()

    @property
    def palette(self):
        if self._palette is False:
            layout = self._layout
            if layout.problem is None and layout.bit_count <= 8:
                self._palette = _layout.palette(self._dib, layout)
            else:
                self._palette = None
        return self._palette

    @property
    def dpi(self):
        """(x, y) dots per inch from the header's pixels per metre, or None."""
        layout = self._layout
        if layout.x_pels_per_metre > 0 and layout.y_pels_per_metre > 0:
            return (layout.x_pels_per_metre * 0.0254, layout.y_pels_per_metre * 0.0254)
        return None

    def to_numpy(self):
        """The pixels, top row first: an H x W array of colour-table indices
        (uint8) for plain palette rows, H x W x 3 (R, G, B) for plain true
        colour rows, and for any other layout (run-length, bit fields) the
        rendered H x W x 4 RGBA pixels of to_rgba()."""
        import numpy

        if not self.plain_rows:
            return self.to_rgba()
        layout = self._layout
        if layout.bit_count <= 8:
            pixels = numpy.empty((layout.height, layout.width), numpy.uint8)
            kind = _grafio.ROWS_INDEXES
        else:
            pixels = numpy.empty((layout.height, layout.width, 3), numpy.uint8)
            kind = _grafio.ROWS_RGB
        _grafio.unpack(self._dib, layout.pixel_offset, layout.width, layout.height, layout.bit_count,
                       layout.top_down, kind, pixels)
        return pixels

    def to_rgba(self):
        """H x W x 4 uint8 R, G, B, A pixels, top row first, through the
        library's renderer (every layout a BMP file may hold; pixels a
        run-length stream never sets are transparent). A run-length header
        may announce far more pixels than its bytes hold: the calling
        thread's pixel limit (set_limits) applies to them."""
        import numpy

        info = self._rendering()
        max_pixels = _grafio.get_limits()[0]
        pixels = info["width"] * info["height"]
        if max_pixels and pixels > max_pixels:
            raise GrafioError(_grafio.ERROR_LIMIT,
                              f"image of {pixels} pixels is larger than the limit of {max_pixels} pixels")
        pixels = numpy.empty((info["height"], info["width"], 4), numpy.uint8)
        _grafio.to_rgba(self._dib, self._bits_offset_at(), info["width"], pixels)
        return pixels

    def _rendering(self):
        """What the renderer makes of the block; GrafioError when it would
        refuse it."""
        return _grafio.describe(self._dib, self._bits_offset_at())

    def _bits_offset_at(self):
        """Where a BMP file's own offset puts the bits in the block, when it
        points past the header and into the block; else 0 (right after the
        colour table), as the grafio program tells the renderer."""
        offset = self._file_bits_offset - _layout.FILE_HEADER_SIZE
        if self.format != "BMP" or offset < self._layout.header_size or offset > len(self._dib):
            return 0
        return offset

    def pil_mode(self):
        """The Pillow mode to_pil() gives: "1" for a 1-bit image coloured
        black and white, "P" for other palette rows, "RGB" for true colour
        and for other layouts as the renderer draws them, "RGBA" where that
        has real alpha."""
        if not self.plain_rows:
            return "RGBA" if self._rendering()["has_alpha"] else "RGB"
        if self.bit_count > 8:
            return "RGB"
        if self.bit_count == 1 and self.palette == [(0, 0, 0), (255, 255, 255)]:
            return "1"
        return "P"

    def to_pil(self):
        """A PIL.Image.Image of the pixels (mode as pil_mode() says), with
        the palette and the resolution set."""
        import numpy
        from PIL import Image as PilImage

        mode = self.pil_mode()
        pixels = self.to_numpy()
        if not self.plain_rows and mode == "RGB":
            pixels = numpy.ascontiguousarray(pixels[..., :3])
        if mode == "1":
            picture = PilImage.fromarray(pixels != 0)  # bool pixels give mode "1"
        elif mode == "P":
            # 2^bit_count entries, black past the table, so that every pixel
            # value has a colour (as the grafio program's PNG palette).
            entries = 1 << self.bit_count
            colours = (self.palette + [(0, 0, 0)] * entries)[:entries]
            picture = PilImage.fromarray(pixels, "P")
            picture.putpalette([level for colour in colours for level in colour])
        else:
            picture = PilImage.fromarray(pixels, mode)
        if self.dpi is not None:
            picture.info["dpi"] = self.dpi
        return picture

    def save(self, target, format=None):
        """Writes the image to `target` (a path or a binary file object).

        BMP (format "BMP", or a name ending in .bmp or .dib): the block
        behind a 14-byte file header, as `grafio convert` writes it. Any
        other format (PNG, ...) through Pillow, from to_pil().
        """
        if format is None:
            name = os.fspath(target) if isinstance(target, (str, bytes, os.PathLike)) else ""
            extension = os.path.splitext(os.fsdecode(name))[1].lower()
            format = "BMP" if extension in (".bmp", ".dib") else None
        if format is not None and format.upper() == "BMP":
            header = _layout.bmp_file_header(self._dib, self._layout, self._file_bits_offset)
            if hasattr(target, "write"):
                target.write(header)
                target.write(self._dib)
            else:
                with io.open(target, "wb") as out:
                    out.write(header)
                    out.write(self._dib)
            return
        picture = self.to_pil()
        save_options = {"dpi": picture.info["dpi"]} if "dpi" in picture.info else {}
        picture.save(target, format, **save_options)

