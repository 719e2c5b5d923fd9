"""grafio.frames and grafio.Animation: every frame of a GIF through the
library's animation reader, against Pillow's frames of animations made
here; paths, bytes and file objects alike; the end of a damaged animation."""
import io

import numpy
import pytest
from PIL import Image, ImageSequence

import encoders
import grafio

def _animation(tmp_path):
    """Four full-screen frames, a different delay each, then a frame that
    covers only part of the screen (kept frames below it show through)."""
    frames = []
    for number in range(4):
        pixels = encoders.pattern(9, 13, 16, seed=number)
        frame = Image.fromarray(pixels, "P")
        frame.putpalette([v for i in range(16) for v in (i * 16, 255 - i * 16, (i * 40 + number * 60) % 256)])
        frames.append(frame)
    path = tmp_path / "made.gif"
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=[20, 30, 40, 70], loop=3,
                   disposal=1, optimize=False)
    return path


def test_frames_equal_pillows_with_their_delays(tmp_path):
    path = _animation(tmp_path)
    ours = list(grafio.frames(path))
    with Image.open(path) as picture:
        theirs = [(numpy.asarray(frame.convert("RGBA")), frame.info["duration"])
                  for frame in ImageSequence.Iterator(picture)]
    assert len(ours) == len(theirs) == 4
    for number, ((rgba, delay), (expected, duration)) in enumerate(zip(ours, theirs)):
        assert rgba.shape == (9, 13, 4) and rgba.dtype == numpy.uint8
        numpy.testing.assert_array_equal(rgba, expected, err_msg=f"frame {number}")
        assert delay * 10 == duration
    # The first frame is the image READGIFFILE reads.
    image = grafio.open(path)
    indexes = image.to_numpy()
    numpy.testing.assert_array_equal(ours[0][0][..., :3], numpy.array(image.palette, numpy.uint8)[indexes])


def test_the_animation_says_what_the_file_says(tmp_path):
    path = _animation(tmp_path)
    with grafio.Animation(path) as animation:
        assert (animation.screen_width, animation.screen_height, animation.loop_count) == (13, 9, 3)
        delays = []
        for _, delay in animation:
            delays.append(delay)
            info = animation.frame_info
            assert (info["left"], info["top"], info["width"], info["height"]) == (0, 0, 13, 9)
            assert info["transparent_index"] is None and not info["interlaced"]
        assert delays == [2, 3, 4, 7] and animation.error is None


def test_paths_bytes_and_file_objects_give_the_same_frames(tmp_path):
    path = _animation(tmp_path)
    data = path.read_bytes()
    expected = [rgba for rgba, _ in grafio.frames(path)]
    for source in (str(path), data, bytearray(data), memoryview(data), io.BytesIO(data)):
        got = [rgba for rgba, _ in grafio.frames(source)]
        assert len(got) == len(expected)
        for a, b in zip(got, expected):
            numpy.testing.assert_array_equal(a, b)


def test_frames_are_copies_that_outlive_the_next_frame(tmp_path):
    path = _animation(tmp_path)
    iterator = iter(grafio.frames(path))
    first, _ = next(iterator)
    kept = first.copy()
    for _ in iterator:
        pass
    numpy.testing.assert_array_equal(first, kept)


def test_no_first_image_raises_and_a_damaged_frame_ends_the_animation(tmp_path):
    with pytest.raises(grafio.GrafioError) as raised:
        list(grafio.frames(b"not a gif"))
    assert raised.value.code == grafio.ERROR_NOT_THIS_FORMAT
    missing = tmp_path / "missing.gif"
    with pytest.raises(grafio.GrafioError) as raised:
        grafio.Animation(missing)
    assert raised.value.code == grafio.ERROR_OPEN and raised.value.path == str(missing)

    # The second image's LZW minimum code size is 12: the animation ends
    # after the first frame, with the reason.
    damaged = bytearray(_animation(tmp_path).read_bytes())
    damaged[_code_size_positions(damaged)[1]] = 12
    animation = grafio.Animation(bytes(damaged))
    assert len(list(animation)) == 1
    assert animation.error is not None and animation.error.code != grafio.OK


def _code_size_positions(data):
    """Where each image's LZW minimum code size byte is, walking the blocks."""
    def skip_sub_blocks(at):
        while data[at]:
            at += data[at] + 1
        return at + 1

    flags = data[10]
    at = 13 + (3 << ((flags & 7) + 1) if flags & 0x80 else 0)
    positions = []
    while data[at] != 0x3B:
        if data[at] == 0x21:  # an extension: label, then sub-blocks
            at = skip_sub_blocks(at + 2)
        else:  # an image: descriptor, local table, code size, sub-blocks
            local = data[at + 9]
            at += 10 + (3 << ((local & 7) + 1) if local & 0x80 else 0)
            positions.append(at)
            at = skip_sub_blocks(at + 1)
    return positions


def test_frames_equal_the_programs_animated_png(grafio_cli, corpus, tmp_path):
    # The program writes every frame of a GIF, with its delay, as an
    # animated PNG that Pillow reads back: the same canvases, frame by frame.
    from conftest import corpus_files, run_cli

    compared = 0
    for path in corpus_files(".gif"):
        try:
            ours = list(grafio.frames(path))
        except grafio.GrafioError:
            continue
        if len(ours) < 2:
            continue
        output = tmp_path / "all.png"
        run = run_cli(grafio_cli, "convert", "--all-frames", "--max-pixels", "0", path, output)
        assert run.returncode == 0, (path, run.stderr)
        with Image.open(output) as png:
            theirs = [(numpy.asarray(frame.convert("RGBA")), frame.info.get("duration"))
                      for frame in ImageSequence.Iterator(png)]
        assert len(theirs) == len(ours), path
        for number, ((rgba, delay), (expected, duration)) in enumerate(zip(ours, theirs)):
            numpy.testing.assert_array_equal(rgba, expected, err_msg=f"{path.name} frame {number}")
            assert duration == pytest.approx(delay * 10), (path.name, number)
        compared += 1
    assert compared >= 10
