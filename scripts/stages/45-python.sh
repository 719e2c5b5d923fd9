# The Python package (python/): installed from the repository, without the
# network, into a fresh virtual environment of Debian's Python; then its
# tests (tests/python/, with the grafio program of the release tree as the
# oracle for the library's blocks) and a short run of its benchmark. With
# the public suites beside it, the tests run a second time without them, as
# in a clone with nothing beside it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/stage.sh"
configure release -DCMAKE_BUILD_TYPE=Release
cmake --build "$GRAFIO_BUILD/release" -j "$GRAFIO_JOBS" --target grafio_cli >/dev/null
export GRAFIO_CLI=$GRAFIO_BUILD/release/tools/grafio

python=/usr/bin/python3  # Debian's, with its NumPy, Pillow, pytest and Dask
venv=$GRAFIO_BUILD/python/venv
rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
GRAFIO_JOBS=$GRAFIO_JOBS "$venv/bin/pip" install --quiet --no-build-isolation --no-index "$GRAFIO_ROOT/python"
"$venv/bin/python" -c 'import grafio; print("grafio", grafio.__version__, "from", grafio.__file__)'

cd "$GRAFIO_BUILD/python"
pytest=("$venv/bin/python" -m pytest -q -p no:cacheprovider "$GRAFIO_ROOT/tests/python")
"${pytest[@]}"
if [ -n "$grafio_corpus" ]; then
  echo "without the public suites:"
  GRAFIO_CORPUS_DIR=$GRAFIO_BUILD/python/no-corpus "${pytest[@]}" -m "not corpus"
else
  count=$("${pytest[@]}" -m corpus --collect-only | sed -n 's/^\([0-9]*\)\/[0-9]* tests collected.*/\1/p')
  corpus_not_run tests python "${count:-0}"
fi

# The benchmark, once over small files: that it runs, not what it says.
"$venv/bin/python" "$GRAFIO_ROOT/bench/python_bench.py" --smoke --program "$GRAFIO_CLI" \
  --reads-program "$GRAFIO_BUILD/bench/bench/small_reads_bench" >/dev/null
echo "bench/python_bench.py --smoke ran"
