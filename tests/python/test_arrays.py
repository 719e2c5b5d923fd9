"""Arrays against Pillow's for every file both read: the indexes where both
give colour-table indexes, the colours always; to_pil and save round trips;
rendered layouts against the grafio program's PNG and Pillow."""
import os

import numpy
import pytest
from PIL import Image as PilImage

import grafio
from conftest import SAMPLES, corpus_files, palette_rgb, rgb_of


def grafio_rgb(image):
    """What the image looks like, as H x W x 3, from to_numpy alone."""
    array = image.to_numpy()
    if array.ndim == 2:
        return palette_rgb(array, image.palette)
    return array[..., :3]


def pillow_reads_the_same_picture(picture, image):
    """Whether Pillow's image is the block's picture: a GIF's first image
    may lie inside a larger screen, which Pillow gives whole."""
    if picture.size != (image.width, image.height):
        return False
    if image.format == "GIF":
        extents = picture.tile[0][1] if picture.tile else None
        return extents == (0, 0, image.width, image.height)
    return True


def pillow_misreads(path, image):
    """Pillow 9.4 takes the planes of a PCX row to be (width * bits + 7) / 8
    bytes apart, not bytes-per-line apart (fixed upstream in Pillow pull
    requests 9005 and 9798): a multi-plane file with padded lines comes out
    wrong there."""
    if image.format != "PCX":
        return False
    header = path.read_bytes()[:128]
    bits, planes, bytes_per_line = header[3], header[65], int.from_bytes(header[66:68], "little")
    return planes > 1 and bytes_per_line != (image.width * bits + 7) // 8


def compare_with_pillow(path):
    """'same', or why the file was not compared."""
    try:
        image = grafio.open(path)
    except grafio.GrafioError:
        return "grafio refuses it"
    if not image.plain_rows:
        return "not plain rows"
    if pillow_misreads(path, image):
        return "Pillow misreads padded planes"
    try:
        picture = PilImage.open(path)
        if not pillow_reads_the_same_picture(picture, image):
            return "Pillow gives another extent"
        picture.load()
    except Exception:  # anything Pillow refuses
        return "Pillow refuses it"
    array = image.to_numpy()
    if array.ndim == 2 and picture.mode == "P":
        theirs = numpy.asarray(picture)
        if image.format == "GIF":  # GRAFIO takes a GIF's values modulo its colour count
            theirs = theirs % len(image.palette)
        numpy.testing.assert_array_equal(array, theirs, err_msg=str(path))
    if picture.mode == "1" and image.palette != [(0, 0, 0), (255, 255, 255)]:
        # Pillow draws a 1-bit PCX black and white whatever its header
        # palette says; GRAFIO uses the palette. The bits must agree.
        numpy.testing.assert_array_equal(array != 0, numpy.asarray(picture), err_msg=str(path))
        return "same"
    theirs = rgb_of(picture)
    ours = grafio_rgb(image)
    if array.ndim == 2:
        # A pixel value past the file's colour table has no colour of its
        # own (black here, as in the grafio program's PNG; Pillow makes up
        # a grey): compare the rest.
        inside = array < len(image.palette)
        if image.format == "GIF" and picture.mode == "P":
            inside &= numpy.asarray(picture) < len(picture.palette.palette) // 3
        ours, theirs = ours[inside], theirs[inside]
    if image.bit_count == 16:
        # 5-bit levels: rounded here, bit-replicated by Pillow; one apart.
        numpy.testing.assert_allclose(ours, theirs, atol=1, rtol=0, err_msg=str(path))
    else:
        numpy.testing.assert_array_equal(ours, theirs, err_msg=str(path))
    return "same"


def test_arrays_equal_pillows_for_files_made_here(made_files):
    outcomes = {str(path): compare_with_pillow(path) for path in SAMPLES + made_files}
    same = [path for path, outcome in outcomes.items() if outcome == "same"]
    # Pillow refuses 4 bits in one plane, 1 bit in 3 planes, 8 bits in 4
    # planes and 2-bit BMP files, and misreads planar PCX files with padding.
    others = {path: outcome for path, outcome in outcomes.items() if outcome != "same"}
    refused = ("pcx2x1", "pcx4x1", "pcx1x3", "pcx8x4", "-2-w")
    for path, outcome in others.items():
        if outcome == "Pillow refuses it":
            assert any(name in path for name in refused), path
        else:
            assert outcome == "Pillow misreads padded planes" and "x1-w" not in path, path
    assert len(same) > 60


def test_arrays_equal_pillows_for_the_corpus(corpus):
    outcomes = {}
    for path in corpus_files(".gif", ".pcx", ".bmp"):
        outcomes.setdefault(compare_with_pillow(path), []).append(path)
    assert len(outcomes["same"]) > 150, {k: len(v) for k, v in outcomes.items()}


@pytest.mark.parametrize("sample", SAMPLES, ids=lambda p: p.name)
def test_to_pil_and_png_keep_the_pixels_and_the_palette(sample, tmp_path):
    image = grafio.open(sample)
    picture = image.to_pil()
    assert picture.mode == "P" and picture.size == (160, 96)
    assert picture.getpalette()[:3 * len(image.palette)] == [v for c in image.palette for v in c]
    numpy.testing.assert_array_equal(numpy.asarray(picture), image.to_numpy())
    image.save(tmp_path / "out.png")
    with PilImage.open(tmp_path / "out.png") as back:
        assert back.format == "PNG" and back.mode == "P"
        numpy.testing.assert_array_equal(numpy.asarray(back), image.to_numpy())
        numpy.testing.assert_array_equal(rgb_of(back), grafio_rgb(image))


def test_to_pil_modes_follow_the_layout(made_pcx):
    modes = {}
    for path, _, _ in made_pcx:
        image = grafio.open(path)
        picture = image.to_pil()
        modes[path.name.split("-")[0]] = picture.mode
        numpy.testing.assert_array_equal(rgb_of(picture), grafio_rgb(image), err_msg=path.name)
    assert modes == {"pcx1x1": "P", "pcx2x1": "P", "pcx1x2": "P", "pcx4x1": "P", "pcx8x1": "P", "pcx1x3": "P",
                     "pcx1x4": "P", "pcx8x3": "RGB", "pcx8x4": "RGB"}


def test_a_black_and_white_image_is_mode_1(tmp_path):
    picture = PilImage.fromarray(numpy.eye(9, 13, dtype=bool))
    picture.save(tmp_path / "bw.bmp")
    image = grafio.open(tmp_path / "bw.bmp")
    assert image.bit_count == 1 and image.palette == [(0, 0, 0), (255, 255, 255)]
    assert image.pil_mode() == "1"
    numpy.testing.assert_array_equal(numpy.asarray(image.to_pil()), numpy.eye(9, 13, dtype=bool))


def test_a_palette_shorter_than_the_bit_count_is_padded_with_black(tmp_path):
    # 8-bit rows with a 4-entry table: indexes past it are black in the PNG.
    import encoders

    pixels = encoders.pattern(5, 6, 256)
    path = tmp_path / "short.bmp"
    path.write_bytes(encoders.bmp(pixels, 8, [(255, 0, 0), (0, 255, 0), (0, 0, 255), (9, 9, 9)]))
    image = grafio.open(path)
    assert len(image.palette) == 4
    image.save(tmp_path / "short.png")
    with PilImage.open(tmp_path / "short.png") as back:
        numpy.testing.assert_array_equal(numpy.asarray(back), pixels)
        numpy.testing.assert_array_equal(rgb_of(back), palette_rgb(pixels, image.palette))


def test_pcx_photographs_equal_their_reference_pictures(corpus):
    # kryptan-pcx's PNG beside each (24-bit and 8-bit palette). Its tiny.pcx
    # is left out: a version 3 file, which GRAFIO gives the fixed palette
    # and the reference the header's.
    folder = corpus / "kryptan-pcx" / "test-data"
    for name in ("marbles", "gmarbles"):
        pcx, png = folder / f"{name}.pcx", folder / f"{name}.png"
        with PilImage.open(png) as reference:
            numpy.testing.assert_array_equal(grafio_rgb(grafio.open(pcx)), rgb_of(reference), err_msg=pcx.name)


# ---- Layouts that are not plain rows, through the library's renderer --------

def test_run_length_pixels_come_rendered_with_skipped_pixels_transparent(tmp_path):
    import encoders

    palette = [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255)]
    codes = bytes([
        3, 1,  # bottom row: 3 of colour 1
        0, 2, 2, 1,  # a delta: 2 right, 1 up
        2, 3,  # the top row at x 5: 2 of colour 3
        0, 3, 2, 1, 2, 0,  # 3 as they are (2, 1, 2), padded to a word
        0, 1,  # end of bitmap
    ])
    data = encoders.bmp_rle8(codes, 10, 2, palette)
    image = grafio.open(io_bytes(data, tmp_path))
    assert not image.plain_rows and image.pil_mode() == "RGBA"
    rgba = image.to_numpy()
    assert rgba.shape == (2, 10, 4)
    numpy.testing.assert_array_equal(rgba, image.to_rgba())
    opaque = rgba[..., 3] == 255
    assert opaque[1].tolist() == [True] * 3 + [False] * 7
    assert opaque[0].tolist() == [False] * 5 + [True] * 5
    assert rgba[1, 0, :3].tolist() == [255, 0, 0] and rgba[0, 5, :3].tolist() == [0, 0, 255]
    assert rgba[0, 7:, :3].tolist() == [[0, 255, 0], [255, 0, 0], [0, 255, 0]]
    assert (rgba[~opaque] == 0).all()
    picture = image.to_pil()
    assert picture.mode == "RGBA"
    numpy.testing.assert_array_equal(numpy.asarray(picture), rgba)


def io_bytes(data, folder):
    path = folder / "made.bmp"
    path.write_bytes(data)
    return path


def test_rendered_arrays_equal_the_programs_png(grafio_cli, corpus, tmp_path):
    # The program writes what the renderer draws: RGB, or RGBA with real
    # alpha. Files the renderer refuses the program does not convert.
    files = [p for p in corpus_files(".bmp") if not _plain(p)]
    from grafio.batch import assign_output_names
    from conftest import run_cli

    run = run_cli(grafio_cli, "convert", "--to", "png", "--out-dir", tmp_path, *files)
    assert run.returncode in (0, 1)
    compared = 0
    for path, (output, _) in zip(files, assign_output_names([str(f) for f in files], str(tmp_path), "png")):
        image = grafio.open(path)
        if not os.path.exists(output):
            with pytest.raises(grafio.GrafioError):
                image.to_rgba()
            continue
        with PilImage.open(output) as png:
            rgba = image.to_rgba()
            assert png.mode == image.pil_mode(), path
            expected = numpy.asarray(png)
            numpy.testing.assert_array_equal(rgba if png.mode == "RGBA" else rgba[..., :3], expected,
                                             err_msg=str(path))
            compared += 1
    assert compared > 40


def _plain(path):
    try:
        return grafio.open(path).plain_rows
    except grafio.GrafioError:
        return True


def test_bit_field_arrays_equal_pillows(corpus):
    # Pillow as an independent reader of bit fields (run-length files are
    # judged above: Pillow 9.4 reads some of them otherwise).
    compared = 0
    for path in corpus_files(".bmp"):
        try:
            image = grafio.open(path)
            rgba = image.to_rgba()
        except grafio.GrafioError:
            continue
        if image.plain_rows or image._layout.compression not in (3, 6):
            continue
        try:
            with PilImage.open(path) as picture:
                theirs = numpy.asarray(picture.convert("RGBA"))
        except Exception:
            continue
        # 5- and 6-bit fields: Pillow replicates bits, the renderer rounds.
        numpy.testing.assert_allclose(rgba[..., :3], theirs[..., :3], atol=1, rtol=0, err_msg=str(path))
        compared += 1
    assert compared >= 5
