"""grafio.frames and grafio.Animation: every frame of a GIF, composited on
its logical screen by the library's animation reader."""
import os

from . import _grafio
from .image import GrafioError, _naming


class Animation:
    """A GIF open for its frames, one at a time (never all at once).

    screen_width and screen_height are the canvas size, loop_count the
    NETSCAPE2.0 count (0: forever) or None when the file has none (play
    once), background_index the header's background colour index or None.
    Iterating gives (rgba, delay_cs) per frame: the whole canvas as an
    H x W x 4 uint8 array (alpha 0 where transparent or not covered) and the
    delay in hundredths of a second, as stored; frame_info then holds the
    last frame's rectangle, disposal, transparent index and interlacing. An
    animation that ends at a damaged frame stops there with error set to
    the GrafioError saying why (a file with no first image raises it when
    opened).
    """

    def __init__(self, source):
        if isinstance(source, (str, os.PathLike)):
            try:
                opened = _grafio.open_animation(os.fsencode(source), None)
            except GrafioError as error:
                raise _naming(error, source) from None
        else:
            data = source.read() if hasattr(source, "read") else source
            opened = _grafio.open_animation(None, data)
        self._animation, self.screen_width, self.screen_height, loop_count, background = opened
        self.loop_count = None if loop_count < 0 else loop_count
        self.background_index = None if background < 0 else background
        self.frame_info = None
        self.error = None

    def __iter__(self):
        import numpy

        while self._animation is not None:
            canvas = numpy.empty((self.screen_height, self.screen_width, 4), numpy.uint8)
            try:
                fields = _grafio.next_frame(self._animation, canvas)
            except GrafioError as error:
                self.error = error
                fields = None
            if fields is None:
                self.close()
                return
            left, top, width, height, delay, disposal, transparent, interlaced = fields
            self.frame_info = {"left": left, "top": top, "width": width, "height": height, "delay": delay,
                               "disposal": disposal, "transparent_index": None if transparent < 0 else transparent,
                               "interlaced": bool(interlaced)}
            yield canvas, delay

    def close(self):
        self._animation = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def frames(source):
    """Yields (rgba, delay_cs) for every frame of the GIF `source` (a path,
    its bytes or a binary file object): the canvas after each frame, H x W
    x 4 uint8, and its delay in hundredths of a second. Raises GrafioError
    when the file has no first image; a damaged later frame ends the frames
    there (grafio.Animation says why)."""
    yield from Animation(source)
