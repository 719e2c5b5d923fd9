# The benchmarks are built, not run: their numbers mean nothing on a shared
# CI machine. Only the PNG one runs, once over the samples (see below).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/stage.sh"
configure bench -DCMAKE_BUILD_TYPE=Release -DGRAFIO_BUILD_BENCH=ON -DGRAFIO_BUILD_TESTS=OFF
build bench
# The PNG benchmark runs its rivals as programs: once over the samples, to
# show that it still works.
"$GRAFIO_BUILD/bench/bench/png_bench" --smoke >/dev/null
