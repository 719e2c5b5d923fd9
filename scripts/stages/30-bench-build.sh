# The benchmarks are built (not run: their numbers mean nothing on a shared
# CI machine).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/stage.sh"
configure bench -DCMAKE_BUILD_TYPE=Release -DGRAFIO_BUILD_BENCH=ON -DGRAFIO_BUILD_TESTS=OFF
build bench
