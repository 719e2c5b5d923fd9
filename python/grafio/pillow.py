"""PCX files in Pillow, read by GRAFIO.

    import grafio.pillow                 # or grafio.register_pillow()
    from PIL import Image
    picture = Image.open("scan.pcx")     # every PCX layout GRAFIO reads

Importing this module registers an opener that Pillow tries before its own
PCX plugin. It reads every layout GRAFIO reads, 4 bits in one plane and
1 bit in 3 planes included, which Pillow's plugin refuses; a file GRAFIO
refuses goes on to Pillow's plugin as before. GIF and BMP files stay with
Pillow. The image is an ordinary Pillow image (format "PCX"): mode "1" for
a black-and-white 1-bit image, "P" with its palette for other colour-table
images ("L" for an 8-bit image whose palette is the grey ramp, as Pillow's
plugin gives), "RGB" for 24 and 32 bits; info["dpi"] from the header.

The file is decoded when it is opened (GRAFIO decodes the whole file faster
than Pillow reads its header and rows), and Pillow's decompression-bomb
limit (PIL.Image.MAX_IMAGE_PIXELS) is applied before decoding.
"""
import struct

from PIL import Image, ImageFile, ImagePalette

from . import _grafio
from .image import GrafioError
from .image import Image as GrafioImage
from .image import _read_memory

ID = "GRAFIO_PCX"
_GREY_RAMP = [(level, level, level) for level in range(256)]


def _accept(prefix):
    return prefix[:1] == b"\x0a"


def _decode(fp):
    """The GRAFIO image of the PCX file open as `fp`."""
    fp.seek(0)
    dib, _, _ = _read_memory(fp.read())
    return GrafioImage(dib, "PCX")


class GrafioPcxImageFile(ImageFile.ImageFile):
    format = "PCX"
    format_description = "Paintbrush (read by GRAFIO)"

    def _open(self):
        header = self.fp.read(128)
        if len(header) < 128 or not _accept(header):
            raise SyntaxError("not a PCX file")
        x_min, y_min, x_max, y_max, x_dpi, y_dpi = struct.unpack_from("<6h", header, 4)

        # Pillow raises DecompressionBombError past twice its limit; here the
        # library refuses such an image before it allocates anything.
        bomb = 2 * Image.MAX_IMAGE_PIXELS if Image.MAX_IMAGE_PIXELS else 0
        saved = _grafio.get_limits()
        _grafio.set_limits(bomb, saved[1])
        try:
            picture = _decode(self.fp)
        except GrafioError as error:
            pixels = (x_max - x_min + 1) * (y_max - y_min + 1)
            if error.code == _grafio.ERROR_LIMIT and bomb and pixels > bomb:
                raise Image.DecompressionBombError(
                    f"Image size ({pixels} pixels) exceeds limit of {bomb} pixels, "
                    "could be decompression bomb DOS attack.") from None
            # Pillow's own plugin may still read it.
            raise SyntaxError(f"GRAFIO cannot read this PCX file: {error.text}") from None
        finally:
            _grafio.set_limits(*saved)

        layout = picture._layout
        if layout.problem is not None:
            raise SyntaxError(layout.problem)
        mode, rawmode = _modes(picture)
        self._mode_compat(mode)
        self._size = (picture.width, picture.height)
        if mode == "P":
            self.palette = ImagePalette.raw("RGB", bytes(level for colour in picture.palette for level in colour))
        self.info["dpi"] = (x_dpi, y_dpi)
        self._dib = picture._dib
        self._position = 0
        # The rows in one piece: the block is in memory already.
        self.decodermaxblock = max(len(self._dib), ImageFile.MAXBLOCK)
        # Bottom-up rows (orientation -1), each padded to 4 bytes.
        self.tile = [("raw", (0, 0) + self._size, layout.pixel_offset, (rawmode, layout.stride, -1))]

    def _mode_compat(self, mode):
        # Pillow 10 makes mode a read-only property over _mode.
        if hasattr(type(self), "mode") and isinstance(type(self).mode, property):
            self._mode = mode
        else:
            self.mode = mode

    # The rows come from the decoded block, not from the file.
    def load_seek(self, position):
        self._position = position

    def load_read(self, size):
        chunk = self._dib[self._position:self._position + size]
        self._position += len(chunk)
        return bytes(chunk)

    def load_end(self):
        self._dib = None


def _modes(picture):
    """(mode, raw mode) for the block's layout."""
    bit_count = picture.bit_count
    if bit_count == 1:
        return ("1", "1") if picture.palette == [(0, 0, 0), (255, 255, 255)] else ("P", "P;1")
    if bit_count == 4:
        return "P", "P;4"
    if bit_count == 8:
        return ("L", "L") if picture.palette == _GREY_RAMP else ("P", "P")
    if bit_count == 24:
        return "RGB", "BGR"
    return "RGB", "BGRX"  # 8 bits in 4 planes: the fourth is not alpha


def register():
    """Puts the GRAFIO PCX opener first in Pillow's list; once is enough."""
    if ID not in Image.OPEN:
        Image.register_open(ID, GrafioPcxImageFile, _accept)
    if Image.ID[:1] != [ID]:
        Image.ID.remove(ID)
        Image.ID.insert(0, ID)


register()

__all__ = ["GrafioPcxImageFile", "register"]
