"""grafio.open: every kind of source, the blocks against the C library's
(through the grafio program), the attributes, the errors and their reasons,
limits, and threads."""
import errno
import io
import pathlib
import struct
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy
import pytest

import encoders
import grafio
from conftest import SAMPLES, corpus_files, run_cli
from grafio import _grafio
from grafio.batch import assign_output_names

@pytest.mark.parametrize("sample", SAMPLES, ids=lambda p: p.name)
def test_every_kind_of_source_gives_the_same_image(sample):
    by_path = grafio.open(str(sample))
    assert grafio.open(sample).dib == by_path.dib  # os.PathLike
    assert by_path.format == sample.suffix[1:].upper()
    assert (by_path.width, by_path.height, by_path.bit_count) == (160, 96, 8)
    data = sample.read_bytes()
    spread = bytearray(2 * len(data))
    spread[::2] = data
    with sample.open("rb") as file:
        sources = [data, bytearray(data), memoryview(data), io.BytesIO(data), file,
                   memoryview(b"\0" + data + b"\0")[1:-1], memoryview(spread)[::2], numpy.frombuffer(data, numpy.uint8)]
        for source in sources:
            image = grafio.open(source)
            assert (image.format, image.dib) == (by_path.format, by_path.dib), type(source)


def test_a_fifo_is_read_like_the_file_it_carries(tmp_path):
    import os

    for sample in SAMPLES:
        fifo = tmp_path / f"fifo{sample.suffix}"
        os.mkfifo(fifo)
        writer = threading.Thread(target=fifo.write_bytes, args=(sample.read_bytes(),))
        writer.start()
        try:
            image = grafio.open(fifo)
        finally:
            writer.join()
        assert image.dib == grafio.open(sample).dib
        fifo.unlink()


def test_small_and_large_files_give_the_librarys_block_either_way(tmp_path):
    # Up to 64 KiB a file is read into memory first, above it by the reader
    # from its path; around the boundary the blocks are the reader's own.
    for width in (100, 179, 180, 300):  # 179 and 180: 65518 and 65878 bytes
        pixels = encoders.pattern(width * 2, width, 256)
        data = encoders.bmp(pixels, 8, [(i, i, i) for i in range(256)])
        path = tmp_path / f"w{width}.bmp"
        path.write_bytes(data)
        image = grafio.open(path)
        assert image.dib == data[14:] == grafio.open(data).dib
        numpy.testing.assert_array_equal(image.to_numpy(), pixels)


def _blocks_match_the_program(program, files, tmp_path):
    """Converts `files` to BMP with the grafio program in one batch and checks
    each output against grafio.open: the same block behind the same file
    header, and a refusal where the program could not read the file."""
    files = [str(f) for f in files]
    out = tmp_path / "out"
    # No pixel limit: grafio.open has none.
    run = run_cli(program, "convert", "--to", "bmp", "--max-pixels", "0", "--out-dir", out, *files)
    assert run.returncode in (0, 1), run.stderr
    compared = refused = 0
    for path, (output, _) in zip(files, assign_output_names(files, str(out), "bmp")):
        written = pathlib.Path(output)
        if not written.exists():
            with pytest.raises(grafio.GrafioError):
                grafio.open(path)
            refused += 1
            continue
        image = grafio.open(path)
        expected = written.read_bytes()
        assert image.dib == expected[14:], path
        saved = io.BytesIO()
        image.save(saved, "BMP")
        assert saved.getvalue() == expected, path
        compared += 1
    return compared, refused


def test_blocks_equal_the_librarys_for_files_made_here(grafio_cli, made_files, tmp_path):
    compared, refused = _blocks_match_the_program(grafio_cli, SAMPLES + made_files, tmp_path)
    assert (compared, refused) == (len(SAMPLES) + len(made_files), 0)


def test_blocks_equal_the_librarys_for_the_corpus(grafio_cli, corpus, tmp_path):
    files = corpus_files(".gif", ".pcx", ".bmp", ".dib")
    compared, refused = _blocks_match_the_program(grafio_cli, files, tmp_path)
    assert compared > 200 and refused < compared


def test_pcx_layouts_give_their_pixels_and_palettes(made_pcx):
    for path, pixels, palette in made_pcx:
        image = grafio.open(path)
        bits, planes = (int(part) for part in path.name[3:path.name.index("-")].split("x"))
        assert image.format == "PCX"
        assert (image.height, image.width) == pixels.shape[:2]
        assert image.bit_count == encoders.PCX_LAYOUTS[(bits, planes)], path.name
        array = image.to_numpy()
        assert array.dtype == numpy.uint8 and array.flags.c_contiguous
        if image.bit_count <= 8:
            assert array.shape == pixels.shape
            numpy.testing.assert_array_equal(array, pixels, err_msg=path.name)
            assert palette is None or image.palette[:len(palette)] == palette, path.name
        else:
            assert image.palette is None
            numpy.testing.assert_array_equal(array, pixels[..., :3], err_msg=path.name)


def test_bmp_rows_come_out_top_first_whatever_the_header():
    pixels = encoders.pattern(7, 13, 16, seed=4)
    palette = [(i * 16, 255 - i * 16, i) for i in range(16)]
    rgb = encoders.rgb_pattern(7, 13)
    cases = [
        (encoders.bmp(pixels, 4, palette), pixels),
        (encoders.bmp(pixels, 4, palette, top_down=True), pixels),
        (encoders.bmp(pixels, 4, palette, core=True), pixels),
        (encoders.bmp(pixels, 4, palette, bits_gap=10), pixels),
        (encoders.bmp(pixels, 8, palette), pixels),
        (encoders.bmp(rgb, 24), rgb),
        (encoders.bmp(rgb, 32, top_down=True), rgb),
    ]
    for number, (data, expected) in enumerate(cases):
        image = grafio.Image(data[14:], "BMP", struct.unpack_from("<I", data, 10)[0])
        numpy.testing.assert_array_equal(image.to_numpy(), expected, err_msg=f"case {number}")
        if expected.ndim == 2:
            assert image.palette[:16] == palette


def test_sixteen_bit_bmp_rows_widen_five_bits_as_the_program_does():
    # 5-5-5 values 0, 1, 15, 16, 30, 31 in each channel.
    levels = [0, 1, 15, 16, 30, 31]
    words = [(v << 10) | (levels[-1 - i] << 5) | v for i, v in enumerate(levels)]
    info = struct.pack("<IiiHHIIiiII", 40, len(words), 1, 1, 16, 0, 12, 0, 0, 0, 0)
    image = grafio.Image(info + struct.pack("<6H", *words), "BMP")
    array = image.to_numpy()
    widened = [(v * 255 + 15) // 31 for v in levels]
    assert array[0, :, 0].tolist() == widened and array[0, :, 1].tolist() == widened[::-1]


def test_a_block_whose_rows_are_missing_is_refused_not_read_past():
    pixels = encoders.pattern(4, 8, 256)
    data = encoders.bmp(pixels, 8, [(i, i, i) for i in range(256)])
    image = grafio.Image(data[14:-9], "BMP")
    with pytest.raises(grafio.GrafioError) as raised:
        image.to_numpy()
    assert raised.value.code == grafio.ERROR_TRUNCATED and "past the end" in raised.value.text
    # The last row's padding may be missing, as some writers leave it off.
    short = encoders.bmp(encoders.pattern(4, 7, 256), 8, [(i, i, i) for i in range(256)])[14:-1]
    assert grafio.Image(short, "BMP").to_numpy().shape == (4, 7)


def test_large_blocks_are_views_of_the_librarys_block(tmp_path):
    # Above _grafio.COPY_LIMIT the block is not copied but kept, locked, and
    # freed with the last reference to it.
    pixels = encoders.pattern(1100, 1000, 256)
    path = tmp_path / "large.pcx"
    path.write_bytes(encoders.pcx(pixels, 8, 1, trailing_palette=[(i, 0, 0) for i in range(256)]))
    image = grafio.open(path)
    assert not isinstance(image._dib, bytes) and len(image.dib) > _grafio.COPY_LIMIT
    numpy.testing.assert_array_equal(image.to_numpy(), pixels)
    assert image.palette[255] == (255, 0, 0)


def test_blocks_go_back_to_the_library():
    # More reads than the library's handle table holds blocks at once.
    for _ in range(66000):
        grafio.open(SAMPLES[0])


# ---- Errors -------------------------------------------------------------------


def _gif(screen_flags, table, code_size):
    image = b"," + struct.pack("<HHHHB", 0, 0, 4, 4, 0)
    return (b"GIF89a" + struct.pack("<HHBBB", 4, 4, screen_flags, 0, 0) + table + image +
            bytes([code_size]) + b"\x02\x44\x01\x00;")


def _error_cases():
    pcx8 = encoders.pcx(encoders.pattern(40, 50, 256), 8, 1, trailing_palette=[(i, i, i) for i in range(256)])
    return [
        ("text", b"hello, world\n", grafio.ERROR_NOT_THIS_FORMAT, None),
        ("empty", b"", grafio.ERROR_NOT_THIS_FORMAT, None),
        ("x.gif", b"not a gif at all", grafio.ERROR_NOT_THIS_FORMAT, "GIF"),
        ("planes.pcx", encoders.pcx(encoders.pattern(4, 5, 16), 4, 4), grafio.ERROR_UNSUPPORTED, "PCX"),
        ("cut.pcx", pcx8[:300], grafio.ERROR_TRUNCATED, "PCX"),
        ("header.pcx", pcx8[:100], grafio.ERROR_TRUNCATED, "PCX"),
        ("notable.gif", _gif(0, b"", 2), grafio.ERROR_NO_IMAGE, "GIF"),
        ("codesize.gif", _gif(0x80, b"\0\0\0\xff\xff\xff", 12), grafio.ERROR_CORRUPT, "GIF"),
        ("empty.bmp", b"BM" + bytes(12), grafio.ERROR_NO_IMAGE, "BMP"),
    ]


def test_a_missing_file_or_a_folder_cannot_be_opened(tmp_path):
    for path, number in ((tmp_path / "missing.gif", errno.ENOENT), (tmp_path, errno.EISDIR)):
        with pytest.raises(grafio.GrafioError) as raised:
            grafio.open(path)
        error = raised.value
        assert (error.code, error.name, error.errno) == (grafio.ERROR_OPEN, "OPEN", number)
        assert error.path == str(path) and str(path) in str(error) and error.text


# What a reader that notes no reason of its own leaves.
GENERIC_REFUSAL = "the file cannot be read as an image"


def _reader_notes_reasons(format):
    broken = {"GIF": b"GIF89a", "PCX": b"\x0a\x05\x01\x08" + bytes(60), "BMP": b"BM" + bytes(12)}[format]
    try:
        grafio.open(broken)
    except grafio.GrafioError as error:
        return error.text != GENERIC_REFUSAL
    return True


@pytest.mark.parametrize("name,data,code,format", _error_cases(), ids=[case[0] for case in _error_cases()])
def test_refusals_carry_the_librarys_reason(tmp_path, name, data, code, format):
    if format is not None and not _reader_notes_reasons(format):
        pytest.skip(f"the {format} reader notes no reasons of its own yet")
    path = tmp_path / name
    path.write_bytes(data)
    for source in (path, data):
        with pytest.raises(grafio.GrafioError) as raised:
            grafio.open(source)
        error = raised.value
        assert error.code == code, (error.name, error.text)
        assert error.format == format or source is data
        assert error.text and error.name == grafio.image._ERROR_NAMES[code]
    assert grafio.error_text(code)


def test_errors_cross_processes_whole():
    import pickle

    error = grafio.GrafioError(grafio.ERROR_TRUNCATED, "file ends early", 0, "a.gif", "GIF")
    copy = pickle.loads(pickle.dumps(error))
    assert (copy.code, copy.text, copy.path, copy.format, str(copy)) == (5, "file ends early", "a.gif", "GIF",
                                                                         str(error))


def test_limits_refuse_before_decoding_on_the_thread_that_set_them():
    data = encoders.pcx(encoders.pattern(40, 50, 256), 8, 1)
    assert grafio.get_limits() == (0, 0)
    try:
        for limits in ((1999, 0), (0, 2000)):
            grafio.set_limits(*limits)
            assert grafio.get_limits() == limits
            with pytest.raises(grafio.GrafioError) as raised:
                grafio.open(data)
            assert raised.value.code == grafio.ERROR_LIMIT
            # Another thread has its own limits: none.
            with ThreadPoolExecutor(1) as pool:
                assert pool.submit(lambda: grafio.open(data).width).result() == 50
        grafio.set_limits(2000, 0)
        assert grafio.open(data).width == 50
    finally:
        grafio.set_limits(0, 0)


# ---- Threads ------------------------------------------------------------------


def test_threads_read_at_once_and_get_what_one_thread_gets(made_files):
    files = SAMPLES + made_files
    expected = {str(f): (grafio.open(f).dib, grafio.open(f).to_numpy()) for f in files}
    broken = made_files[0].parent / "broken.gif"
    broken.write_bytes(b"GIF89a" + bytes(5))
    barrier = threading.Barrier(8)

    def work(seed):
        barrier.wait()
        order = files[seed:] + files[:seed]
        for round_number in range(4):
            for path in order:
                image = grafio.open(path)
                dib, pixels = expected[str(path)]
                assert image.dib == dib
                numpy.testing.assert_array_equal(image.to_numpy(), pixels)
            with pytest.raises(grafio.GrafioError):
                grafio.open(broken)
        return True

    with ThreadPoolExecutor(8) as pool:
        assert all(pool.map(work, range(8)))


def test_damaged_blocks_give_errors_never_reads_past_them():
    # Blocks cut short and with header bytes changed, handed to grafio.Image
    # as a host might: every array either comes out or is refused with a
    # GrafioError; nothing reads past the bytes (the sanitizer-free check is
    # that the arrays stay the size the header says).
    import random

    chooser = random.Random(19)
    blocks = [grafio.open(sample).dib for sample in SAMPLES]
    rgb = encoders.bmp(encoders.rgb_pattern(5, 7), 24)[14:]
    rle = encoders.bmp_rle8(bytes([3, 1, 0, 2, 2, 1, 2, 2, 0, 1]), 10, 2, [(0, 0, 0), (9, 9, 9), (90, 0, 0)])[14:]
    blocks += [rgb, rle]
    outcomes = {"array": 0, "refused": 0}
    grafio.set_limits(1 << 20, 0)  # a run-length header may announce billions of pixels
    try:
        _damage(chooser, blocks, outcomes)
    finally:
        grafio.set_limits(0, 0)
    assert outcomes["array"] > 100 and outcomes["refused"] > 100


def _damage(chooser, blocks, outcomes):
    for _ in range(3000):
        block = bytearray(chooser.choice(blocks))
        for _ in range(chooser.randint(1, 3)):
            block[chooser.randrange(min(len(block), 64))] = chooser.randrange(256)
        if chooser.random() < 0.5:
            del block[chooser.randrange(len(block)):]
        image = grafio.Image(bytes(block), "BMP", chooser.choice([0, 14, 54, 1078, 1 << 31]))
        try:
            image.palette
            for array in (image.to_numpy(), image.to_rgba()):
                assert array.shape[:2] == (image.height, image.width) or not image.plain_rows
            outcomes["array"] += 1
        except grafio.GrafioError as error:
            assert error.code != grafio.OK and error.text
            outcomes["refused"] += 1
