#!/usr/bin/python3
"""BMP Suite g/ and q/ against their reference PNGs, for GRAFIO, Pillow and
ImageMagick in the same run: how many files each renders exactly, within one
level, differently, or refuses.

usage: bench/bmpsuite_figures.py GRAFIO_CLI [CORPUS_DIR] [--list]

GRAFIO is measured through `grafio convert FILE out.png`, ImageMagick through
`convert FILE RGBA:-`, Pillow through Image.open(...).convert("RGBA").
References are decoded by ImageMagick to 8-bit RGBA (its 16-bit to 8-bit
rounding is exact). A pixel transparent in both pictures matches whatever
its colour; otherwise the largest channel difference counts. A file with
several references (the RLE files with skipped pixels) takes the best.
"""
import os
import subprocess
import sys
import tempfile

try:
    from PIL import Image
except ImportError:  # the table then has no Pillow column
    Image = None


def magick_rgba(path):
    """(width, height, bytes) of the first image in `path`, or None."""
    try:
        size = subprocess.run(["identify", "-format", "%w %h\n", path + "[0]"], capture_output=True, check=True,
                              timeout=60).stdout.split()
        pixels = subprocess.run(["convert", path + "[0]", "-depth", "8", "RGBA:-"], capture_output=True, check=True,
                                timeout=60).stdout
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired):
        return None
    width, height = int(size[0]), int(size[1])
    return (width, height, pixels) if len(pixels) == width * height * 4 else None


def pillow_rgba(path):
    if Image is None:
        return None
    try:
        with Image.open(path) as image:
            image.load()
            rgba = image.convert("RGBA")
            return rgba.width, rgba.height, rgba.tobytes()
    except Exception:  # Pillow refuses with many kinds of error
        return None


def grafio_rgba(cli, path, scratch):
    out = os.path.join(scratch, "out.png")
    if os.path.exists(out):
        os.remove(out)
    if subprocess.run([cli, "convert", path, out], capture_output=True, timeout=60).returncode != 0:
        return None
    return magick_rgba(out)


def compare(picture, reference):
    """0 exact, 1 within one, 2 differs."""
    if picture[0] != reference[0] or picture[1] != reference[1]:
        return 2
    a, b = picture[2], reference[2]
    worst = 0
    for i in range(0, len(a), 4):
        if a[i + 3] == 0 and b[i + 3] == 0:
            continue
        worst = max(worst, abs(a[i] - b[i]), abs(a[i + 1] - b[i + 1]), abs(a[i + 2] - b[i + 2]),
                    abs(a[i + 3] - b[i + 3]))
        if worst > 1:
            return 2
    return worst


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    listing = "--list" in sys.argv
    if not args:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    cli = args[0]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    corpus = args[1] if len(args) > 1 else os.environ.get("GRAFIO_CORPUS_DIR", os.path.join(root, "..", "shared",
                                                                                               "corpus"))
    table = os.path.join(corpus, "bmpsuite-2.8-images", "REFERENCE-MAP.tsv")
    if not os.path.exists(table):
        print(f"no BMP Suite at {corpus}", file=sys.stderr)
        return 1
    files = []
    with open(table) as rows:
        next(rows)
        for row in rows:
            fields = row.rstrip("\n").split("\t")
            references = [r for r in fields[1].split(",") if r.endswith(".png")]
            if fields[0][:2] in ("g/", "q/") and references:
                files.append((fields[0], references))
    decoders = [("GRAFIO", None), ("Pillow", pillow_rgba), ("ImageMagick", magick_rgba)]
    if Image is None:
        decoders = [d for d in decoders if d[0] != "Pillow"]
    verdicts = ["exact", "within one", "differs", "refused"]
    counts = {(name, folder, v): 0 for name, _ in decoders for folder in ("g/", "q/") for v in verdicts}
    lines = []
    with tempfile.TemporaryDirectory() as scratch:
        references = {}
        for name, refs in files:
            for ref in refs:
                if ref not in references:
                    references[ref] = magick_rgba(os.path.join(corpus, "bmpsuite", "html", ref))
        for name, refs in files:
            path = os.path.join(corpus, "bmpsuite-2.8-images", "bmpsuite-2.8", name)
            line = [name]
            for decoder, read in decoders:
                picture = grafio_rgba(cli, path, scratch) if read is None else read(path)
                if picture is None:
                    verdict = "refused"
                else:
                    verdict = verdicts[min(compare(picture, references[r]) for r in refs if references[r])]
                counts[(decoder, name[:2], verdict)] += 1
                line.append(verdict)
            lines.append(line)
    if listing:
        print("%-24s" % "file" + "".join("%-13s" % d for d, _ in decoders))
        for line in lines:
            print("%-24s" % line[0] + "".join("%-13s" % v for v in line[1:]))
        print()
    print("%-12s %-6s" % ("decoder", "folder") + "".join("%12s" % v for v in verdicts) + "%18s" % "exact or one")
    for decoder, _ in decoders:
        for folder in ("g/", "q/"):
            row = [counts[(decoder, folder, v)] for v in verdicts]
            total = sum(row)
            print("%-12s %-6s" % (decoder, folder) + "".join("%12d" % n for n in row) +
                  "%18s" % f"{row[0] + row[1]}/{total}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
