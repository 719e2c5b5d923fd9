"""Shared fixtures for the Python package's tests.

The package must be installed (scripts/stages/45-python.sh installs it into
a fresh virtual environment). The public corpus is found at ../shared/corpus
beside the repository or at $GRAFIO_CORPUS_DIR; tests that need it skip when
it is absent. The grafio program, the oracle for the C library's blocks, is
$GRAFIO_CLI or build/release/tools/grafio.
"""
import os
import subprocess
from pathlib import Path

import numpy
import pytest
from PIL import Image as PilImage

import encoders

REPO = Path(__file__).resolve().parents[2]
SAMPLES = sorted((REPO / "samples").glob("grafio.*"))


def corpus_dir():
    root = Path(os.environ.get("GRAFIO_CORPUS_DIR") or REPO.parent / "shared" / "corpus")
    return root if root.is_dir() else None


def corpus_files(*extensions):
    """Every corpus file with one of the extensions (any case), sorted."""
    root = corpus_dir()
    if root is None:
        return []
    return sorted(p for p in root.rglob("*") if p.is_file() and p.suffix.lower() in extensions)


def pytest_collection_modifyitems(items):
    # Tests that read the public suites carry the mark `corpus`, so that a
    # run can leave them out (-m "not corpus") or count them.
    for item in items:
        if "corpus" in getattr(item, "fixturenames", ()):
            item.add_marker(pytest.mark.corpus)


@pytest.fixture(scope="session")
def corpus():
    root = corpus_dir()
    if root is None:
        pytest.skip("no corpus at ../shared/corpus or $GRAFIO_CORPUS_DIR")
    return root


@pytest.fixture(scope="session")
def grafio_cli():
    program = Path(os.environ.get("GRAFIO_CLI") or REPO / "build" / "release" / "tools" / "grafio").resolve()
    if not program.is_file():
        pytest.skip("no grafio program: set GRAFIO_CLI or build build/release")
    return program


def run_cli(program, *args):
    return subprocess.run([str(program), *map(str, args)], capture_output=True, text=True)


# ---- Files the tests make ---------------------------------------------------

ODD_WIDTHS = (1, 3, 5, 7, 9, 17, 33)


def _made_pcx():
    """(name, bytes, expected indexes or channels, expected palette or None)."""
    files = []
    palette16 = encoders.egapalette()
    ramp = [(i, 255 - i, (i * 7) % 256) for i in range(256)]
    for (bits, planes), bit_count in encoders.PCX_LAYOUTS.items():
        for width in (ODD_WIDTHS if bits * planes < 24 else (1, 3, 7, 33)):
            height = 5
            if bit_count <= 8:
                pixels = encoders.pattern(height, width, 1 << (bits * planes), seed=width)
                trailing = ramp if bit_count == 8 else None
                palette = trailing if bit_count == 8 else palette16[:1 << (bits * planes)]
                if (bits, planes) == (2, 1):
                    palette = None  # CGA colours follow rules of their own
                data = encoders.pcx(pixels, bits, planes, palette=palette16, trailing_palette=trailing)
            else:
                pixels = encoders.rgb_pattern(height, width, planes, seed=width)
                palette = None
                data = encoders.pcx(pixels, bits, planes)
            files.append((f"pcx{bits}x{planes}-w{width}.pcx", data, pixels, palette))
    return files


@pytest.fixture(scope="session")
def made_pcx(tmp_path_factory):
    folder = tmp_path_factory.mktemp("pcx")
    made = []
    for name, data, pixels, palette in _made_pcx():
        (folder / name).write_bytes(data)
        made.append((folder / name, pixels, palette))
    return made


@pytest.fixture(scope="session")
def made_files(tmp_path_factory, made_pcx):
    """GIF, PCX and BMP files of every common layout: Pillow's GIF and BMP
    writers (independent encoders), the tests' PCX and BMP encoders."""
    folder = tmp_path_factory.mktemp("made")
    files = [path for path, _, _ in made_pcx]
    for colours in (2, 16, 256):
        for width in (1, 7, 33, 160):
            pixels = encoders.pattern(11, width, colours, seed=colours + width)
            picture = PilImage.fromarray(pixels, "P")
            picture.putpalette([level for i in range(colours) for level in (i * 5 % 256, 255 - i, i * 3 % 256)])
            path = folder / f"pillow-{colours}c-w{width}.gif"
            picture.save(path, optimize=False)
            files.append(path)
            path = folder / f"pillow-{colours}c-w{width}.bmp"
            picture.save(path)
            files.append(path)
    for width in (1, 5, 31):
        rgb = encoders.rgb_pattern(6, width)
        path = folder / f"pillow-rgb-w{width}.bmp"
        PilImage.fromarray(rgb, "RGB").save(path)
        files.append(path)
        for bit_count in (24, 32):
            path = folder / f"ours-{bit_count}-w{width}-topdown.bmp"
            path.write_bytes(encoders.bmp(rgb, bit_count, top_down=True))
            files.append(path)
        for bit_count in (1, 2, 4, 8):
            pixels = encoders.pattern(6, width, 1 << bit_count, seed=width)
            palette = [(i * 37 % 256, i * 11 % 256, 255 - i) for i in range(1 << bit_count)]
            path = folder / f"ours-{bit_count}-w{width}-core.bmp"
            path.write_bytes(encoders.bmp(pixels, bit_count, palette, core=True))
            files.append(path)
            path = folder / f"ours-{bit_count}-w{width}-gap.bmp"
            path.write_bytes(encoders.bmp(pixels, bit_count, palette, bits_gap=6))
            files.append(path)
    return files


def rgb_of(picture):
    """Pillow's pixels as H x W x 3 uint8, whatever the mode."""
    return numpy.asarray(picture.convert("RGB"))


def palette_rgb(indexes, palette):
    """Indexes through a palette, as H x W x 3; black past its end."""
    table = numpy.zeros((256, 3), numpy.uint8)
    table[:len(palette)] = numpy.array(palette, numpy.uint8).reshape(-1, 3)[:256]
    return table[indexes]
