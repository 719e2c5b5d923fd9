"""grafio.batch.convert: the grafio program's names, collisions and summary,
failures reported with their reasons, on a process pool and on a Dask
cluster of two worker processes."""
import os
import shutil
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor

import numpy
import pytest
from PIL import Image as PilImage

import grafio
import grafio.batch
from conftest import SAMPLES, palette_rgb, rgb_of, run_cli
from grafio.batch import assign_output_names


@pytest.fixture
def inputs(tmp_path, monkeypatch):
    """Two x's, a file named like its own output, a hidden name, no
    extension, a broken file, a missing one, a folder and a GIF that is
    really a text file."""
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    (tmp_path / "c").mkdir()
    shutil.copy(SAMPLES[1], tmp_path / "a" / "x.gif")
    shutil.copy(SAMPLES[2], tmp_path / "b" / "x.pcx")
    shutil.copy(SAMPLES[0], tmp_path / "a" / "x.bmp")
    shutil.copy(SAMPLES[2], tmp_path / "b" / ".hidden")
    shutil.copy(SAMPLES[1], tmp_path / "b" / "noext")
    shutil.copy(SAMPLES[0], tmp_path / "b" / "two.dots.bmp")
    (tmp_path / "b" / "broken.pcx").write_bytes(SAMPLES[2].read_bytes()[:200])
    (tmp_path / "b" / "notes.gif").write_text("not an image\n")
    paths = ["a/x.gif", "b/x.pcx", "a/x.bmp", "b/.hidden", "b/noext", "b/two.dots.bmp", "b/broken.pcx",
             "b/missing.gif", "c", "b/notes.gif"]
    monkeypatch.chdir(tmp_path)
    return tmp_path, paths


EXPECTED_NAMES = ["x.png", "x-2.png", "x-3.png", ".hidden.png", "noext.png", "two.dots.png", "broken.png",
                  "missing.png", "c.png", "notes.png"]
CONVERTED = {"a/x.gif", "b/x.pcx", "a/x.bmp", "b/.hidden", "b/noext", "b/two.dots.bmp"}


def test_names_take_suffixes_as_the_program_gives_them(inputs):
    root, paths = inputs
    names = assign_output_names(paths, "out", "png")
    assert [os.path.basename(name) for name, _ in names] == EXPECTED_NAMES
    assert names[1][1] == "'b/x.pcx' is written as 'out/x-2.png': 'out/x.png' is taken by another input"
    # An input in the output folder is never replaced.
    (root / "out").mkdir()
    shutil.copy(SAMPLES[1], root / "out" / "y.png")
    names = assign_output_names(["out/y.png", "a/y.gif"], "out", "png")
    assert [name for name, _ in names] == ["out/y-2.png", "out/y-3.png"]
    assert names[0][1].endswith("'out/y.png' is one of the inputs")


def _check_result(result, root, paths, out):
    assert result.summary == "converted 6 of 10 files; 4 could not be read"
    assert str(result) == result.summary and not result.ok
    assert [path for path, _ in result.converted] == [path for path in paths if path in CONVERTED]
    failed = {failure.path: failure for failure in result.failed}
    assert set(failed) == {"b/broken.pcx", "b/missing.gif", "c", "b/notes.gif"}
    assert all(failure.outcome == grafio.batch.UNREADABLE for failure in result.failed)
    assert failed["b/missing.gif"].message == "cannot open 'b/missing.gif': No such file or directory"
    assert failed["b/missing.gif"].code == grafio.ERROR_OPEN
    assert failed["c"].message == "cannot open 'c': Is a directory"
    assert failed["b/notes.gif"].message.startswith("cannot read 'b/notes.gif': ")
    assert failed["b/broken.pcx"].message.startswith("cannot read 'b/broken.pcx': ")
    assert failed["b/broken.pcx"].code not in (None, grafio.OK)
    assert sorted(os.listdir(root / out)) == sorted(EXPECTED_NAMES[:6])
    for path, output in result.converted:
        image = grafio.open(root / path)
        with PilImage.open(root / output) as written:
            assert written.format == "PNG"
            numpy.testing.assert_array_equal(rgb_of(written), palette_rgb(image.to_numpy(), image.palette))


def test_a_batch_on_a_process_pool(inputs):
    root, paths = inputs
    with ProcessPoolExecutor(2) as pool:
        result = grafio.batch.convert(paths, "out", executor=pool, chunk_size=3)
    _check_result(result, root, paths, "out")
    assert result.renamed == ["'b/x.pcx' is written as 'out/x-2.png': 'out/x.png' is taken by another input",
                              "'a/x.bmp' is written as 'out/x-3.png': 'out/x.png' is taken by another input"]


def test_the_default_executor_and_bmp_output_equal_the_programs(inputs, grafio_cli):
    root, paths = inputs
    result = grafio.batch.convert(paths, "out", to="bmp", jobs=2)
    os.rename("out", "ours")
    run = run_cli(grafio_cli, "convert", "--to", "bmp", "--out-dir", "out", *paths)
    os.rename("out", "theirs")
    assert run.stdout.strip() == result.summary
    assert sorted(os.listdir("ours")) == sorted(os.listdir("theirs"))
    for name in os.listdir("theirs"):
        assert (root / "ours" / name).read_bytes() == (root / "theirs" / name).read_bytes(), name
    for why in result.renamed:
        assert f"grafio: {why}" in run.stderr
    # The program's messages for the same files.
    for failure in result.failed:
        program_line = next(line for line in run.stderr.splitlines() if f"'{failure.path}'" in line)
        assert failure.message == program_line[len("grafio: "):], (failure.message, program_line)


def test_outputs_that_cannot_be_written_are_reported(inputs):
    root, paths = inputs
    (root / "out").mkdir()
    (root / "out" / "x.png").mkdir()  # a folder where an output goes
    with ThreadPoolExecutor(2) as pool:
        result = grafio.batch.convert(paths[:2], "out", executor=pool)
    assert result.summary == "converted 1 of 2 files; 1 could not be written"
    assert result.failed[0].outcome == grafio.batch.UNWRITABLE
    assert result.failed[0].message.startswith("cannot write 'out/x.png'")
    assert not [name for name in os.listdir("out") if ".tmp-" in name]
    with pytest.raises(NotADirectoryError):
        grafio.batch.convert(paths, "a/x.gif")
    with pytest.raises(ValueError):
        grafio.batch.convert(paths, "out", to="jpeg")


def test_a_batch_on_a_dask_cluster_of_two_worker_processes(inputs):
    distributed = pytest.importorskip("distributed")
    root, paths = inputs
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=40) as cluster, distributed.Client(cluster) as client:
        result = grafio.batch.convert(paths, "out", executor=client.get_executor(), chunk_size=2)
        workers = client.run(os.getpid)
    assert len(set(workers.values())) == 2
    _check_result(result, root, paths, "out")


def test_png_outputs_show_what_the_programs_show(grafio_cli, corpus, tmp_path, monkeypatch):
    # Every corpus file (a GIF as a viewer shows its first frame): the same
    # files converted, the same summary, and the same pixels.
    from conftest import corpus_files

    files = [str(path) for path in corpus_files(".gif", ".pcx", ".bmp")]
    monkeypatch.chdir(tmp_path)
    with ProcessPoolExecutor(2) as pool:
        result = grafio.batch.convert(files, "ours", executor=pool)
    run = run_cli(grafio_cli, "convert", "--to", "png", "--out-dir", "theirs", *files)
    assert run.stdout.strip() == result.summary
    assert sorted(os.listdir("ours")) == sorted(os.listdir("theirs"))
    for name in os.listdir("theirs"):
        with PilImage.open(tmp_path / "ours" / name) as ours, PilImage.open(tmp_path / "theirs" / name) as theirs:
            assert ours.size == theirs.size, name
            numpy.testing.assert_array_equal(numpy.asarray(ours.convert("RGBA")),
                                             numpy.asarray(theirs.convert("RGBA")), err_msg=name)
            assert ours.info.get("dpi") == pytest.approx(theirs.info.get("dpi"), abs=0.01) or "dpi" not in theirs.info
    assert len(result.converted) > 250


def test_a_gif_cut_short_shows_its_missing_rows_clear_as_the_program_does(grafio_cli, tmp_path, monkeypatch):
    # The first image covers the screen with no transparent index, but the
    # rows the file no longer holds are not covered: not the block's zeros.
    monkeypatch.chdir(tmp_path)
    data = SAMPLES[1].read_bytes()
    (tmp_path / "cut.gif").write_bytes(data[:len(data) * 2 // 3])
    result = grafio.batch.convert(["cut.gif"], "ours", executor=ThreadPoolExecutor(1))
    assert [source for source, _ in result.converted] == ["cut.gif"]
    assert run_cli(grafio_cli, "convert", "--to", "png", "--out-dir", "theirs", "cut.gif").returncode == 0
    with PilImage.open("ours/cut.png") as ours, PilImage.open("theirs/cut.png") as theirs:
        theirs_rgba = numpy.asarray(theirs.convert("RGBA"))
        assert (theirs_rgba[..., 3] == 0).any()
        numpy.testing.assert_array_equal(numpy.asarray(ours.convert("RGBA")), theirs_rgba)


def test_a_pixel_limit_refuses_large_images_unread(inputs):
    root, paths = inputs
    with ThreadPoolExecutor(2) as pool:
        result = grafio.batch.convert(paths[:3], "out", executor=pool, max_pixels=160 * 96 - 1)
        assert result.summary == "converted 0 of 3 files; 3 could not be read"
        assert all(failure.code == grafio.ERROR_LIMIT for failure in result.failed)
        assert result.failed[0].message.endswith("(max_pixels sets the limit, 0 lifts it)")
        assert grafio.get_limits() == (0, 0)  # the caller's thread keeps its own
        assert grafio.batch.convert(paths[:3], "out", executor=pool, max_pixels=160 * 96).ok


def test_the_command_line_prints_what_the_program_prints(inputs):
    import subprocess
    import sys

    root, paths = inputs
    run = subprocess.run([sys.executable, "-m", "grafio.batch", "--to", "bmp", "-j", "2", "--out-dir", "out", *paths],
                         capture_output=True, text=True)
    assert run.returncode == 1
    assert run.stdout == "converted 6 of 10 files; 4 could not be read\n"
    assert "grafio: cannot open 'c': Is a directory\n" in run.stderr
    assert "grafio: 'b/x.pcx' is written as 'out/x-2.bmp': 'out/x.bmp' is taken by another input\n" in run.stderr
    ok = subprocess.run([sys.executable, "-m", "grafio.batch", "--out-dir", "out", "a/x.gif"], capture_output=True,
                        text=True)
    assert (ok.returncode, ok.stdout) == (0, "converted 1 of 1 file\n")
