"""The Pillow plugin: PIL.Image.open reads PCX files through GRAFIO, with
Pillow's own plugin behind it for what GRAFIO refuses."""
import io

import numpy
import pytest
from PIL import Image, PcxImagePlugin

import encoders
import grafio
import grafio.pillow
from conftest import SAMPLES, corpus_files, palette_rgb, rgb_of


def test_the_opener_comes_before_pillows_own():
    grafio.register_pillow()  # twice is harmless
    assert Image.ID[0] == grafio.pillow.ID and Image.ID.count(grafio.pillow.ID) == 1
    Image.init()
    assert Image.ID.index("PCX") > 0


def test_every_layout_opens_through_pillow(made_pcx, tmp_path):
    modes = {}
    for path, pixels, palette in made_pcx:
        with Image.open(path) as picture:
            assert isinstance(picture, grafio.pillow.GrafioPcxImageFile)
            assert picture.format == "PCX" and picture.size == pixels.shape[1::-1]
            assert picture.info["dpi"] == (72, 72)
            modes[path.name.split("-")[0]] = picture.mode
            if picture.mode == "P":
                numpy.testing.assert_array_equal(numpy.asarray(picture), pixels, err_msg=path.name)
                palette = palette or grafio.open(path).palette
                assert picture.getpalette()[:3 * len(palette)] == [v for c in palette for v in c]
                expected = palette_rgb(pixels, palette)
            else:
                expected = pixels[..., :3]
            numpy.testing.assert_array_equal(rgb_of(picture), expected, err_msg=path.name)
            # An ordinary Pillow image: it converts, crops and saves.
            picture.save(tmp_path / "copy.png")
            assert picture.convert("L").size == picture.size
            assert picture.crop((0, 0, 1, 1)).size == (1, 1)
        with Image.open(tmp_path / "copy.png") as copy:
            numpy.testing.assert_array_equal(rgb_of(copy), expected, err_msg=path.name)
    assert modes == {"pcx1x1": "P", "pcx2x1": "P", "pcx1x2": "P", "pcx4x1": "P", "pcx8x1": "P", "pcx1x3": "P",
                     "pcx1x4": "P", "pcx8x3": "RGB", "pcx8x4": "RGB"}


def test_modes_one_and_l_where_pillows_own_plugin_gives_them(tmp_path):
    bits = encoders.pattern(6, 11, 2)
    grey = encoders.pattern(6, 11, 256)
    cases = [
        (encoders.pcx(bits, 1, 1, palette=[(0, 0, 0), (255, 255, 255)]), "1", bits.astype(bool)),
        (encoders.pcx(grey, 8, 1, trailing_palette=[(i, i, i) for i in range(256)]), "L", grey),
    ]
    for data, mode, expected in cases:
        path = tmp_path / f"{mode}.pcx"
        path.write_bytes(data)
        with Image.open(path) as picture:
            assert picture.mode == mode
            numpy.testing.assert_array_equal(numpy.asarray(picture), expected)
        with PcxImagePlugin.PcxImageFile(str(path)) as theirs:
            assert theirs.mode == mode


def test_what_grafio_refuses_goes_to_pillows_plugin(tmp_path):
    # 1 bit in 2 planes (Pillow reads it; GRAFIO may not) and 4 bits in
    # 4 planes (neither does).
    pixels = encoders.pattern(4, 16, 4)
    for data in (encoders.pcx(pixels, 1, 2, palette=encoders.egapalette()),
                 encoders.pcx(encoders.pattern(4, 16, 16), 4, 4)):
        path = tmp_path / "other.pcx"
        path.write_bytes(data)
        try:
            grafio.open(path)
            grafio_reads = True
        except grafio.GrafioError:
            grafio_reads = False
        try:
            with Image.open(path) as picture:
                picture.load()
                reader = type(picture)
        except OSError:
            reader = None
        if grafio_reads:
            assert reader is grafio.pillow.GrafioPcxImageFile
        else:
            assert reader in (PcxImagePlugin.PcxImageFile, None)
    assert reader is None  # 4 bits in 4 planes: nobody


def test_gif_and_bmp_stay_with_pillow():
    for sample in SAMPLES:
        with Image.open(sample) as picture:
            assert picture.format == sample.suffix[1:].upper()
            assert (type(picture) is grafio.pillow.GrafioPcxImageFile) == (sample.suffix == ".pcx")


def test_file_objects_and_the_bomb_limit(made_pcx, monkeypatch):
    path, pixels, _ = next(item for item in made_pcx if item[0].name.startswith("pcx8x1-w33"))
    with Image.open(io.BytesIO(path.read_bytes())) as picture:
        assert type(picture) is grafio.pillow.GrafioPcxImageFile
        numpy.testing.assert_array_equal(numpy.asarray(picture), pixels)
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 40)  # refused past twice this
    with pytest.raises(Image.DecompressionBombError):
        Image.open(path)
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", None)
    grafio.set_limits(10, 0)  # the thread's own limits are the caller's, and stay
    try:
        with Image.open(path) as picture:
            assert picture.size == (33, 5)
        assert grafio.get_limits() == (10, 0)
    finally:
        grafio.set_limits(0, 0)


def test_pillow_reads_corpus_pcx_files_as_before_or_better(corpus):
    # Every corpus PCX file that Pillow's own plugin reads gives the same
    # picture through GRAFIO, except where Pillow misreads padded planes
    # (see test_arrays.pillow_misreads).
    from test_arrays import pillow_misreads

    same = 0
    for path in corpus_files(".pcx"):
        try:
            with PcxImagePlugin.PcxImageFile(str(path)) as theirs:
                theirs.load()
                expected = rgb_of(theirs) if theirs.mode != "1" else numpy.asarray(theirs)
        except Exception:
            continue
        with Image.open(path) as picture:
            if type(picture) is not grafio.pillow.GrafioPcxImageFile or pillow_misreads(path, grafio.open(path)):
                continue
            got = rgb_of(picture) if theirs.mode != "1" else numpy.asarray(picture) != 0
            if theirs.mode == "1" and picture.mode == "P":
                got = numpy.asarray(picture) != 0
            numpy.testing.assert_array_equal(got, expected, err_msg=path.name)
            same += 1
    assert same >= 3
