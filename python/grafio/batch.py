"""Many files converted at once, on one machine or on a cluster.

    import grafio.batch
    result = grafio.batch.convert(paths, "out", to="png")
    print(result.summary)          # converted 118 of 120 files; 2 could not be read
    for failure in result.failed:
        print(failure.path, failure.message)

The conversions run on any concurrent.futures.Executor: a
ProcessPoolExecutor by default, or a Dask cluster's
(dask.distributed.Client(address).get_executor()), whose workers must see
the same paths (a shared file system) and have grafio installed.

Names, collisions and the summary are those of `grafio convert --out-dir`:
each input becomes OUT_DIR/<its name without extension>.png (or .bmp); when
two inputs would get the same name, or a name is one of the inputs, the
later one gets -2, -3, ... before the extension. A file that cannot be read,
converted or written is reported in the result, and the batch goes on.
"""
import errno
import os
import secrets
import stat
import sys
from dataclasses import dataclass, field

CONVERTED = "converted"
UNREADABLE = "unreadable"  # cannot open, unknown format, the reader refused
UNCONVERTIBLE = "unconvertible"  # an image the output format cannot hold
UNWRITABLE = "unwritable"  # the output could not be written, or is the input

# As `grafio convert`: a file that announces more pixels than this is
# refused before anything is allocated for it (max_pixels=0 lifts it).
DEFAULT_MAX_PIXELS = 1 << 28

_SUMMARY_CLAUSES = ((UNREADABLE, "could not be read"), (UNCONVERTIBLE, "could not be converted"),
                    (UNWRITABLE, "could not be written"))


@dataclass
class Failure:
    """One input that gave no output: why (outcome, and the library's reason
    code when it refused the file) and the message the grafio program would
    print for it."""

    path: str
    output: str
    outcome: str
    message: str
    code: int = None


@dataclass
class BatchResult:
    total: int
    converted: list = field(default_factory=list)  # (input, output) pairs
    failed: list = field(default_factory=list)  # Failure, in input order
    renamed: list = field(default_factory=list)  # why an output got -2, -3, ...

    @property
    def ok(self):
        return len(self.converted) == self.total

    def count(self, outcome):
        return len(self.converted) if outcome == CONVERTED else sum(f.outcome == outcome for f in self.failed)

    @property
    def summary(self):
        """The last line `grafio convert --out-dir` prints."""
        text = f"converted {len(self.converted)} of {self.total} {'file' if self.total == 1 else 'files'}"
        for outcome, words in _SUMMARY_CLAUSES:
            if self.count(outcome):
                text += f"; {self.count(outcome)} {words}"
        return text

    def __str__(self):
        return self.summary


# ---- Output names -----------------------------------------------------------


def _quoted(path):
    return f"'{path}'"


def _stem(path):
    """The file name without folders or extension ("a/b.c.gif" -> "b.c"), as
    C++'s std::filesystem::path::stem gives it: a leading dot does not start
    an extension."""
    name = os.path.basename(path)
    if name not in (".", ".."):
        dot = name.rfind(".")
        if dot > 0:
            name = name[:dot]
    return name or "image"


def assign_output_names(inputs, out_dir, extension):
    """[(output, why renamed or None)] in input order: no output replaces
    another output of the batch or one of the inputs."""
    input_files = set()
    for path in inputs:
        try:
            info = os.stat(path)
            input_files.add((info.st_dev, info.st_ino))
        except OSError:
            pass

    def is_input(path):
        try:
            info = os.stat(path)
        except OSError:
            return False
        return (info.st_dev, info.st_ino) in input_files

    given = set()
    names = []
    for path in inputs:
        stem = _stem(path)
        plain = os.path.join(out_dir, f"{stem}.{extension}")
        name = plain
        suffix = 2
        while name in given or is_input(name):
            name = os.path.join(out_dir, f"{stem}-{suffix}.{extension}")
            suffix += 1
        why = None
        if name != plain:
            taken = "is one of the inputs" if is_input(plain) else "is taken by another input"
            why = f"{_quoted(path)} is written as {_quoted(name)}: {_quoted(plain)} {taken}"
        given.add(name)
        names.append((name, why))
    return names


# ---- One file ---------------------------------------------------------------


def _write(target, data_writer):
    """Writes through data_writer(file) into `target`: a temporary file
    beside it renamed into place when complete, or straight into a device or
    FIFO. A link is followed and stays. An OSError when it cannot be."""
    path = os.path.realpath(target)
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        mode = None
    if mode is not None and (stat.S_ISCHR(mode) or stat.S_ISFIFO(mode)):
        with open(path, "wb") as out:
            data_writer(out)
        return
    if mode is not None and not stat.S_ISREG(mode):
        raise OSError(errno.EISDIR if stat.S_ISDIR(mode) else errno.EINVAL,
                      "is a folder" if stat.S_ISDIR(mode) else "not a regular file")
    while True:
        temporary = f"{path}.tmp-{secrets.token_hex(3)}"
        try:
            fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
            break
        except FileExistsError:
            continue
    try:
        with os.fdopen(fd, "wb") as out:
            data_writer(out)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def _same_file(a, b):
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def convert_file(path, output, to):
    """(outcome, message, code) for one conversion; message is None when
    converted."""
    from . import _grafio
    from .image import GrafioError
    from .image import open as grafio_open

    if _same_file(path, output):
        return UNWRITABLE, f"refusing to overwrite the input {_quoted(path)}", None
    try:
        image = grafio_open(path)
    except GrafioError as error:
        if error.code == _grafio.ERROR_OPEN:
            return UNREADABLE, f"cannot open {_quoted(path)}: {error.text}", error.code
        if error.format is None:
            return UNREADABLE, f"cannot tell the format of {_quoted(path)} (not GIF, PCX or BMP)", error.code
        why = f"cannot read {_quoted(path)}: {error.text}"
        if error.code == _grafio.ERROR_LIMIT:
            why += " (max_pixels sets the limit, 0 lifts it)"
        return UNREADABLE, why, error.code

    problem = image._layout.problem
    if problem is not None and image.format != "BMP":
        return UNCONVERTIBLE, f"{_quoted(path)}: {problem}", None
    if to == "png":
        # Plain colour-table rows as an indexed PNG, anything else as the
        # library's renderer draws it (RGB, or RGBA with real alpha); a GIF
        # as a viewer shows its first frame.
        try:
            picture = _first_frame(path, image) if image.format == "GIF" else image.to_pil()
        except GrafioError as error:
            return UNCONVERTIBLE, f"cannot convert {_quoted(path)} to PNG: {error.text}", error.code
        options = {"dpi": picture.info["dpi"]} if "dpi" in picture.info else {}

        def writer(out):
            picture.save(out, "PNG", **options)
    else:
        # A BMP body goes back out as it came in, whatever its header says.
        def writer(out):
            image.save(out, "BMP")

    try:
        _write(output, writer)
    except OSError as error:
        return UNWRITABLE, f"cannot write {_quoted(output)}: {error.strerror or error}", None
    return CONVERTED, None, None


def _first_frame(path, image):
    """A GIF's first frame as a viewer shows it: its logical screen, the
    image at its place, transparent where it is transparent or does not
    reach. The block's own picture when that is the same: the image covers
    the screen from its corner and every pixel came out opaque (none
    transparent, no row missing from a file cut short)."""
    from PIL import Image as PilImage

    from .animation import Animation

    with Animation(path) as animation:
        rgba, _ = next(iter(animation))
        frame = animation.frame_info
        screen = (0, 0, animation.screen_width, animation.screen_height)
    opaque = bool((rgba[..., 3] == 255).all())
    if (frame["left"], frame["top"], frame["width"], frame["height"]) == screen and opaque:
        return image.to_pil()
    if opaque:
        return PilImage.fromarray(rgba[..., :3].copy(), "RGB")
    return PilImage.fromarray(rgba, "RGBA")


def _convert_chunk(jobs, out_dir, to, max_pixels):
    from . import _grafio

    # On a worker of another machine the folder may not have been made yet.
    os.makedirs(out_dir, exist_ok=True)
    # Limits belong to the thread, and the worker's thread may run other work.
    saved = _grafio.get_limits()
    _grafio.set_limits(max_pixels, saved[1])
    try:
        return [convert_file(path, output, to) for path, output in jobs]
    finally:
        _grafio.set_limits(*saved)


# ---- The batch --------------------------------------------------------------


def _default_chunk_size(count):
    # Few enough tasks that a cluster's per-task cost (a millisecond or two)
    # does not show, enough that the workers stay busy to the end.
    return max(1, min(16, count // 32))


def convert(paths, out_dir, to="png", executor=None, *, jobs=None, chunk_size=None, max_pixels=DEFAULT_MAX_PIXELS):
    """Converts every file of `paths` into out_dir (made when missing) as
    PNG or BMP (to="png" or "bmp"), on `executor` (any
    concurrent.futures.Executor; a ProcessPoolExecutor of `jobs` processes,
    os.cpu_count() by default, when None), chunk_size files to a task
    (chosen from the number of files when None). An image of more than
    max_pixels pixels is refused unread (0: no limit). Returns a
    BatchResult; never raises for a file that cannot be read, converted or
    written."""
    to = to.lower()
    if to not in ("png", "bmp"):
        raise ValueError(f"cannot convert to {to!r} (bmp or png)")
    paths = [os.fsdecode(os.fspath(path)) for path in paths]
    out_dir = os.fsdecode(os.fspath(out_dir))
    if os.path.exists(out_dir) and not os.path.isdir(out_dir):
        raise NotADirectoryError(errno.ENOTDIR, "cannot use it as the output folder: not a folder", out_dir)
    os.makedirs(out_dir, exist_ok=True)

    names = assign_output_names(paths, out_dir, to)
    result = BatchResult(total=len(paths), renamed=[why for _, why in names if why])
    size = chunk_size or _default_chunk_size(len(paths))
    chunks = [list(zip(paths[i:i + size], [name for name, _ in names[i:i + size]]))
              for i in range(0, len(paths), size)]

    own = executor is None
    if own:
        from concurrent.futures import ProcessPoolExecutor

        executor = ProcessPoolExecutor(max_workers=jobs or os.cpu_count())
    try:
        futures = [executor.submit(_convert_chunk, chunk, out_dir, to, max_pixels) for chunk in chunks]
        outcomes = []
        for chunk, future in zip(chunks, futures):
            try:
                outcomes.extend(future.result())
            except Exception as error:  # a worker lost: its files are not converted
                reason = f"the conversion failed: {error!r}"
                outcomes.extend((UNWRITABLE, f"cannot convert {_quoted(path)}: {reason}", None) for path, _ in chunk)
    finally:
        if own:
            executor.shutdown()

    for path, (output, _), (outcome, message, code) in zip(paths, names, outcomes):
        if outcome == CONVERTED:
            result.converted.append((path, output))
        else:
            result.failed.append(Failure(path, output, outcome, message, code))
    return result


def main(argv=None):
    """python -m grafio.batch [--to png|bmp] [-j N] [--max-pixels N] [--scheduler ADDRESS] --out-dir DIR INPUT..."""
    import argparse

    parser = argparse.ArgumentParser(prog="python -m grafio.batch", description=main.__doc__)
    parser.add_argument("--to", default="png", choices=["png", "bmp"])
    parser.add_argument("-j", "--jobs", type=int, default=None)
    parser.add_argument("--out-dir", required=True)
    parser.add_argument("--max-pixels", type=int, default=DEFAULT_MAX_PIXELS)
    parser.add_argument("--scheduler", help="a Dask scheduler's address (tcp://host:8786)")
    parser.add_argument("inputs", nargs="+")
    options = parser.parse_args(argv)
    executor = None
    if options.scheduler:
        from dask.distributed import Client

        executor = Client(options.scheduler).get_executor()
    result = convert(options.inputs, options.out_dir, options.to, executor, jobs=options.jobs,
                     max_pixels=options.max_pixels)
    for why in result.renamed:
        print(f"grafio: {why}", file=sys.stderr)
    for failure in result.failed:
        print(f"grafio: {failure.message}", file=sys.stderr)
    print(result.summary)
    return 0 if result.ok else 1


if __name__ == "__main__":
    sys.exit(main())
