"""GRAFIO for Python: GIF, PCX and BMP files read by the GRAFIO library.

    import grafio
    image = grafio.open("scan.pcx")        # a path, bytes or a binary file
    pixels = image.to_numpy()              # indexes, RGB or rendered RGBA
    image.save("scan.png")                 # PNG through Pillow, BMP as is
    for rgba, delay in grafio.frames("anim.gif"):  # every frame of a GIF
        ...

grafio.register_pillow() (or import grafio.pillow) makes PIL.Image.open
read PCX files through GRAFIO; grafio.batch.convert converts many files on
any concurrent.futures executor, a Dask cluster's included.
"""
from . import _grafio
from .animation import Animation, frames
from .image import GrafioError, Image, open

__version__ = _grafio.LIBRARY_VERSION

# The library's reasons for a failed read, as GrafioError.code gives them.
OK = _grafio.OK
ERROR_OPEN = _grafio.ERROR_OPEN
ERROR_NOT_THIS_FORMAT = _grafio.ERROR_NOT_THIS_FORMAT
ERROR_UNSUPPORTED = _grafio.ERROR_UNSUPPORTED
ERROR_NO_IMAGE = _grafio.ERROR_NO_IMAGE
ERROR_TRUNCATED = _grafio.ERROR_TRUNCATED
ERROR_TOO_LARGE = _grafio.ERROR_TOO_LARGE
ERROR_LIMIT = _grafio.ERROR_LIMIT
ERROR_NO_MEMORY = _grafio.ERROR_NO_MEMORY
ERROR_READ = _grafio.ERROR_READ
ERROR_CORRUPT = _grafio.ERROR_CORRUPT
ERROR_ARGUMENT = _grafio.ERROR_ARGUMENT


def error_text(code):
    """The library's own short text for a reason code."""
    return _grafio.error_text(code)


def set_limits(max_pixels=0, max_block_bytes=0):
    """For the calling thread: refuse (ERROR_LIMIT), before decoding, an image
    of more than max_pixels pixels or one whose block would take more than
    max_block_bytes bytes. 0 is no limit, the default."""
    _grafio.set_limits(max_pixels, max_block_bytes)


def get_limits():
    """The calling thread's limits: (max_pixels, max_block_bytes)."""
    return _grafio.get_limits()


def register_pillow():
    """Makes PIL.Image.open read PCX files through GRAFIO (see grafio.pillow)."""
    from . import pillow

    pillow.register()


__all__ = [
    "Animation", "frames", "GrafioError", "Image", "open", "error_text", "set_limits", "get_limits", "register_pillow",
    "OK", "ERROR_OPEN", "ERROR_NOT_THIS_FORMAT", "ERROR_UNSUPPORTED", "ERROR_NO_IMAGE", "ERROR_TRUNCATED",
    "ERROR_TOO_LARGE", "ERROR_LIMIT", "ERROR_NO_MEMORY", "ERROR_READ", "ERROR_CORRUPT", "ERROR_ARGUMENT",
]


def __getattr__(name):
    # grafio.batch without importing it first; it is loaded only when used.
    if name == "batch":
        import importlib

        return importlib.import_module(".batch", __name__)
    raise AttributeError(f"module 'grafio' has no attribute {name!r}")
