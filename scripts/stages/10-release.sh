# Optimised build with warnings as errors, and the whole test suite.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/stage.sh"
configure release -DCMAKE_BUILD_TYPE=Release
build release
run_ctest release
