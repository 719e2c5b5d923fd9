# Optimised build with warnings as errors, and the whole test suite. With
# the public suites beside it, the suite runs a second time without them,
# as in a clone with nothing beside it: every test but the corpus ones must
# pass on the repository's own files.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/stage.sh"
configure release -DCMAKE_BUILD_TYPE=Release
build release
run_ctest release
if [ -n "$grafio_corpus" ]; then
  alone=$(mktemp -d "${TMPDIR:-/tmp}/grafio-no-corpus.XXXXXX")
  trap 'rm -rf "$alone"' EXIT
  if ! GRAFIO_CORPUS_DIR=$alone/none ctest --test-dir "$GRAFIO_BUILD/release" -j "$GRAFIO_JOBS" --output-on-failure \
    --timeout 600 -LE corpus >"$alone/log" 2>&1; then
    cat "$alone/log"
    echo "release: the suite fails without the public suites (GRAFIO_CORPUS_DIR=$alone/none)" >&2
    exit 1
  fi
  echo "without the public suites: $(grep -E 'tests passed' "$alone/log")"
fi
