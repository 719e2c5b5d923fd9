# The Python package (python/): installed from the repository, without the
# network, into a fresh virtual environment of Debian's Python; then its
# tests (tests/python/, with the grafio program of the release tree as the
# oracle for the library's blocks) and a short run of its benchmark.
set -euo pipefail
configure release -DCMAKE_BUILD_TYPE=Release
cmake --build "$GRAFIO_BUILD/release" -j "$GRAFIO_JOBS" --target grafio_cli >/dev/null

python=/usr/bin/python3  # Debian's, with its numpy, Pillow, pytest and Dask
venv=$GRAFIO_BUILD/python/venv
rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
GRAFIO_JOBS=$GRAFIO_JOBS "$venv/bin/pip" install --quiet --no-build-isolation --no-index "$GRAFIO_ROOT/python"
"$venv/bin/python" -c 'import grafio; print("grafio", grafio.__version__, "from", grafio.__file__)'

cd "$GRAFIO_BUILD/python"
GRAFIO_CLI=$GRAFIO_BUILD/release/tools/grafio "$venv/bin/python" -m pytest -q -p no:cacheprovider \
  "$GRAFIO_ROOT/tests/python"

# The benchmark, once over small files: that it runs, not what it says.
"$venv/bin/python" "$GRAFIO_ROOT/bench/python_bench.py" --smoke --program "$GRAFIO_BUILD/release/tools/grafio" \
  --reads-program "$GRAFIO_BUILD/bench/bench/small_reads_bench" >/dev/null
echo "bench/python_bench.py --smoke ran"
