"""The Python package against Pillow, run by hand with the package installed
(scripts/check python leaves a venv at build/python/venv):

    build/python/venv/bin/python bench/python_bench.py [--bench-corpus DIR]

1. grafio.open(f).to_numpy() against numpy.asarray(PIL.Image.open(f)) on
   the benchmark corpus (../shared/bench-corpus/make-corpus.sh DIR; DIR from
   --bench-corpus or $GRAFIO_BENCH_CORPUS) and the corpus's photographs;
   PCX also through the Pillow plugin. Goal: 3x Pillow for GIF and PCX, no
   slower than Pillow for BMP.
2. Small files (under 16 KiB): the binding's own cost per call, the time of
   grafio.open(f).to_numpy() less the library's read of the same file from
   C by the same route (build/bench/bench/small_reads_bench, from
   scripts/check bench-build). Goal: under 20 us.
3. Threads: reads on 1, 2 and 4 threads (the GIL is released while the
   library decodes).
4. grafio.batch.convert of 240 files on a Dask LocalCluster and on a
   ProcessPoolExecutor of 2 and 4 workers, against `grafio convert -j 2`
   and `-j 4` on the same files (build/release/tools/grafio).

Every contender runs on every file in turn, round after round; each gets
its median. --smoke runs everything once on small files (CI).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import numpy
from PIL import Image, PcxImagePlugin

import grafio

REPO = Path(__file__).resolve().parents[1]
SHARED = REPO.parent / "shared"
SMALL = ["wuffs/pjw-thumbnail.gif", "wuffs/hat.gif", "wuffs/pjw-thumbnail.bmp", "wuffs/hippopotamus.bmp",
         "pillow/pil184.pcx", "kryptan-pcx/test-data/gmarbles.pcx"]
PHOTOS = ["wuffs/harvesters.gif", "wuffs/hibiscus.regular.gif", "wuffs/hibiscus.primitive.gif", "wuffs/hat.gif",
          "wuffs/harvesters.bmp", "wuffs/hibiscus.regular.bmp", "wuffs/hat.bmp", "wuffs/hippopotamus.bmp",
          "kryptan-pcx/test-data/marbles.pcx", "kryptan-pcx/test-data/gmarbles.pcx"]


def median_times(contenders, path, rounds, minimum_seconds):
    """Median seconds of each contender on `path` (None where it fails)."""
    usable = {}
    for name, function in contenders.items():
        try:
            function(path)
            usable[name] = function
        except Exception:  # that decoder refuses the file
            pass
    times = {name: [] for name in usable}
    spent = dict.fromkeys(usable, 0.0)
    names = list(usable)
    for round_number in range(100000):
        for step in range(len(names)):
            name = names[(step + round_number) % len(names)]
            start = time.perf_counter()
            usable[name](path)
            took = time.perf_counter() - start
            times[name].append(took)
            spent[name] += took
        if round_number + 1 >= rounds and all(s >= minimum_seconds for s in spent.values()):
            break
    return {name: (statistics.median(times[name]) if name in times else None) for name in contenders}


def grafio_numpy(path):
    return grafio.open(path).to_numpy()


def pillow_numpy(path):
    with Image.open(path) as picture:
        return numpy.asarray(picture)


def pillow_own_pcx(path):
    with PcxImagePlugin.PcxImageFile(str(path)) as picture:
        return numpy.asarray(picture)


def plugin_pcx(path):
    with Image.open(path) as picture:
        assert picture.__class__.__name__ == "GrafioPcxImageFile"
        return numpy.asarray(picture)


def decode_table(files, rounds, minimum_seconds):
    import grafio.pillow  # noqa: F401 (PIL.Image.open now reads PCX through GRAFIO)

    print("\n== decoding to an array (median ms; x = Pillow time / grafio time)")
    print(f"{'file':38} {'grafio':>9} {'Pillow':>9} {'x':>6}   {'plugin':>9} {'x':>6}")
    for path in files:
        contenders = {"grafio": grafio_numpy}
        if path.suffix.lower() == ".pcx":
            contenders.update(pillow=pillow_own_pcx, plugin=plugin_pcx)
        else:
            contenders.update(pillow=pillow_numpy)
        result = median_times(contenders, path, rounds, minimum_seconds)
        ours, theirs, plugin = result["grafio"], result["pillow"], result.get("plugin")
        if ours is None:
            print(f"{path.name[-38:]:38} {'refuses':>9}")
            continue
        line = f"{path.name[-38:]:38} {ours * 1e3:9.3f} "
        line += f"{theirs * 1e3:9.3f} {theirs / ours:6.2f}" if theirs else f"{'refuses':>9} {'':>6}"
        if plugin:
            line += f"   {plugin * 1e3:9.3f} {theirs / plugin:6.2f}" if theirs else f"   {plugin * 1e3:9.3f}"
        print(line)


def small_files_table(files, reads_program, count):
    print("\n== small files: us per call, the fastest of 15 samples; the binding's own cost is")
    print("   grafio.open(f).to_numpy() less the C read by the route the module takes (through memory)")
    library = {}
    if reads_program and Path(reads_program).is_file():
        run = subprocess.run([str(reads_program), *map(str, files)], capture_output=True, text=True, check=True)
        for line in run.stdout.splitlines():
            by_path, through_memory, name = line.split(" ", 2)
            library[name] = (float(by_path), float(through_memory))
    else:
        print(f"(no {reads_program}: run scripts/check bench-build for the C figures)")
    print(f"{'file':24} {'bytes':>6} {'python':>8} {'C path':>8} {'C memory':>9} {'binding':>8}   "
          f"{'open':>8} {'Pillow':>8}")
    for path in files:
        python = min(timed(lambda: grafio.open(path).to_numpy(), count) for _ in range(15))
        opened = min(timed(lambda: grafio.open(path), count) for _ in range(15))
        pillow = min(timed(lambda: pillow_numpy(path), max(1, count // 10)) for _ in range(7))
        c_read = library.get(str(path))
        extra = (f"{c_read[0]:8.2f} {c_read[1]:9.2f} {python - c_read[1]:8.2f}" if c_read is not None
                 else f"{'':8} {'':9} {'':8}")
        print(f"{path.name:24} {path.stat().st_size:6} {python:8.2f} {extra}   {opened:8.2f} {pillow:8.2f}")


def timed(function, count):
    start = time.perf_counter()
    for _ in range(count):
        function()
    return (time.perf_counter() - start) / count * 1e6


def threads_table(files, seconds):
    print("\n== threads: reads per second of grafio.open(f).to_numpy(), each thread reading the same files")
    print(f"(nproc {os.cpu_count()})")
    for group, paths in files.items():
        rates = {}
        for threads in (1, 2, 4):
            done = [0] * threads
            stop = threading.Event()

            def work(slot, paths=paths):
                while not stop.is_set():
                    for path in paths:
                        grafio.open(path).to_numpy()
                        done[slot] += 1

            workers = [threading.Thread(target=work, args=(slot,)) for slot in range(threads)]
            start = time.perf_counter()
            for worker in workers:
                worker.start()
            time.sleep(seconds)
            stop.set()
            for worker in workers:
                worker.join()
            rates[threads] = sum(done) / (time.perf_counter() - start)
        scaling = "  ".join(f"{n} threads {rates[n] / rates[1]:4.2f}x" for n in (2, 4))
        print(f"{group:8} 1 thread {rates[1]:8.1f}/s   {scaling}")


def batch_table(sources, copies, program, worker_counts, smoke):
    scratch = Path(tempfile.mkdtemp(prefix="grafio-pybench-"))
    try:
        inputs = []
        for number in range(copies):
            for source in sources:
                # The extension in the name too: x.gif and x.pcx give two outputs.
                target = scratch / "in" / f"{source.stem}-{source.suffix[1:]}-{number}{source.suffix}"
                target.parent.mkdir(exist_ok=True)
                shutil.copyfile(source, target)
                inputs.append(str(target))
        megabytes = sum(os.path.getsize(p) for p in inputs) / 1e6
        print(f"\n== batch: {len(inputs)} files ({megabytes:.0f} MB), wall seconds (best of "
              f"{1 if smoke else 3})")
        for to in ("bmp", "png"):
            for workers in worker_counts:
                row = {}
                if program and Path(program).is_file():
                    row["grafio -j"] = best_of(lambda: run_program(program, to, workers, inputs, scratch), smoke)
                from concurrent.futures import ProcessPoolExecutor

                with ProcessPoolExecutor(workers) as pool:
                    pool.submit(int).result()  # started
                    row["process pool"] = best_of(lambda: run_batch(inputs, scratch, to, pool), smoke)
                try:
                    from dask.distributed import Client, LocalCluster
                except ImportError:
                    Client = None
                if Client is not None:
                    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                      dashboard_address=None, silence_logs=40) as cluster, Client(cluster) as client:
                        executor = client.get_executor()
                        row["dask"] = best_of(lambda: run_batch(inputs, scratch, to, executor), smoke)
                cells = "   ".join(f"{name} {seconds:6.3f}" for name, seconds in row.items())
                base = row.get("grafio -j")
                ratio = f"   (dask / grafio -j: {row['dask'] / base:4.2f})" if base and "dask" in row else ""
                print(f"to {to}, {workers} workers:   {cells}{ratio}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def best_of(function, smoke):
    return min(function() for _ in range(1 if smoke else 3))


def run_program(program, to, workers, inputs, scratch):
    out = scratch / "out-program"
    shutil.rmtree(out, ignore_errors=True)
    start = time.perf_counter()
    subprocess.run([str(program), "convert", "--to", to, "-j", str(workers), "--out-dir", str(out), *inputs],
                   check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def run_batch(inputs, scratch, to, executor):
    import grafio.batch

    out = scratch / "out-python"
    shutil.rmtree(out, ignore_errors=True)
    start = time.perf_counter()
    result = grafio.batch.convert(inputs, str(out), to=to, executor=executor)
    took = time.perf_counter() - start
    assert result.ok, result.failed[:3]
    return took


def smoke_files(scratch):
    """A few small files of each format when there is no benchmark corpus."""
    sys.path.insert(0, str(REPO / "tests" / "python"))
    import encoders

    files = sorted((REPO / "samples").glob("grafio.*"))
    path = scratch / "planes.pcx"
    path.write_bytes(encoders.pcx(encoders.pattern(120, 200, 16), 1, 4, palette=encoders.egapalette()))
    files.append(path)
    return files


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bench-corpus", default=os.environ.get("GRAFIO_BENCH_CORPUS"),
                        help="the folder make-corpus.sh filled")
    parser.add_argument("--program", default=REPO / "build" / "release" / "tools" / "grafio")
    parser.add_argument("--reads-program", default=REPO / "build" / "bench" / "bench" / "small_reads_bench")
    parser.add_argument("--smoke", action="store_true", help="each part once, on small files")
    parser.add_argument("--only", choices=["decode", "small", "threads", "batch"], action="append")
    options = parser.parse_args()
    parts = set(options.only or ["decode", "small", "threads", "batch"])
    print(f"grafio {grafio.__version__}, Pillow {Image.__version__}, NumPy {numpy.__version__}, "
          f"Python {sys.version.split()[0]}, nproc {os.cpu_count()}")

    scratch = Path(tempfile.mkdtemp(prefix="grafio-pybench-files-"))
    try:
        corpus = Path(options.bench_corpus) if options.bench_corpus else SHARED / "bench-corpus" / "corpus"
        if options.smoke or not corpus.is_dir():
            if not options.smoke:
                print(f"(no benchmark corpus at {corpus}: small files only)")
            big = smoke_files(scratch)
        else:
            big = sorted(p for p in corpus.iterdir() if p.suffix in (".gif", ".pcx", ".bmp"))
            big += [SHARED / "corpus" / name for name in PHOTOS if (SHARED / "corpus" / name).is_file()]
        small = sorted((REPO / "samples").glob("grafio.*"))
        small += [SHARED / "corpus" / name for name in SMALL if (SHARED / "corpus" / name).is_file()]
        small = [p for p in small if p.stat().st_size < 16384]
        if "decode" in parts:
            decode_table(big, 1 if options.smoke else 7, 0 if options.smoke else 0.3)
        if "small" in parts:
            small_files_table(small, options.reads_program, 20 if options.smoke else 2000)
        if "threads" in parts:
            groups = {ext: [p for p in big if p.suffix == ext] for ext in (".gif", ".pcx", ".bmp")}
            threads_table({k: v for k, v in groups.items() if v}, 0.2 if options.smoke else 2)
        if "batch" in parts:
            if options.smoke:
                batch_table(small, 8, options.program, (2,), True)
            else:
                sources = [p for p in big if "640x480" in p.name]
                batch_table(sources, -(-240 // max(1, len(sources))), options.program, (2, 4), False)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
