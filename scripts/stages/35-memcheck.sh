# Every sample, every file the tests make (tests/support/fixtures.h) and,
# when present, every corpus file through each reader's fuzz checks, the GIF
# animation reader's and the DIB renderer's again, under Valgrind's memcheck: it sees what
# AddressSanitizer does not, reads of memory never written, and runs the
# plain, uninstrumented library.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/stage.sh"
configure memcheck -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGRAFIO_BUILD_FUZZ=ON -DGRAFIO_BUILD_TESTS=OFF \
  -DGRAFIO_BUILD_TOOLS=OFF
cmake --build "$GRAFIO_BUILD/memcheck" -j "$GRAFIO_JOBS" --target grafio_replay_gif grafio_replay_pcx grafio_replay_bmp grafio_replay_pixels \
  grafio_replay_gif_animation

write_fixtures "$GRAFIO_BUILD/memcheck/fixtures" >/dev/null
inputs=("$GRAFIO_ROOT/samples" "$GRAFIO_ROOT/tests" "$GRAFIO_BUILD/memcheck/fixtures")
if [ -n "$grafio_corpus" ]; then inputs+=("$grafio_corpus"); else corpus_not_run files memcheck; fi
logs=$GRAFIO_BUILD/memcheck/logs
mkdir -p "$logs"
for format in gif pcx bmp pixels gif_animation; do
  # The replay names every input on stderr; keep that and Valgrind's report
  # apart, and show both only when something failed.
  if ! valgrind -q --error-exitcode=99 --track-origins=yes --leak-check=full \
    --errors-for-leak-kinds=definite,indirect,possible --show-leak-kinds=definite,indirect,possible \
    --log-file="$logs/$format.valgrind" \
    "$GRAFIO_BUILD/memcheck/fuzz/grafio_replay_$format" "${inputs[@]}" \
    >"$logs/$format.out" 2>"$logs/$format.replay"; then
    tail -n 20 "$logs/$format.replay" >&2
    cat "$logs/$format.valgrind" >&2
    exit 1
  fi
  echo "$format: $(tail -n 1 "$logs/$format.out"), memcheck clean"
done
