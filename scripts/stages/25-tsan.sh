# The concurrent-readers tests under ThreadSanitizer (3 rounds of the
# hostile one), and threads reading from memory with their own limits and
# reasons; GIF reads and animations on eight threads.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/stage.sh"
configure tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DGRAFIO_SANITIZE=thread
cmake --build "$GRAFIO_BUILD/tsan" -j "$GRAFIO_JOBS" --target grafio_tests
GRAFIO_THREAD_ROUNDS=3 TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  "$GRAFIO_BUILD/tsan/tests/grafio_tests" --gtest_filter='HostileThreads.*:MemoryInput.ThreadsReadTheirOwnBytes:ReadLimits.AreTheCallingThreadsOwnAndNoneByDefault:Reasons.*:GifThreads.*' --gtest_brief=1
