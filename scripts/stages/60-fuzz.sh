# Each reader's fuzz target, and the DIB renderer's, for a bounded time (GRAFIO_FUZZ_SECONDS, 60 by
# default) under libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer,
# seeded from the samples, the files the tests make (tests/support/fixtures.h)
# and, when present, the corpus, with a fixed seed so that a failure
# reproduces. A crash, a broken block rule, a leak, a timeout or an
# out-of-memory fails the stage; the input behind it is left in
# $GRAFIO_BUILD/fuzz/run/<format>/ (crash-*, leak-*, timeout-*, oom-*), and
# `grafio_fuzz_<format> FILE` or `grafio_replay_<format> FILE` runs it again.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/stage.sh"
seconds=${GRAFIO_FUZZ_SECONDS:-60}
configure fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DGRAFIO_SANITIZE=address,undefined -DGRAFIO_BUILD_FUZZ=ON -DGRAFIO_BUILD_TESTS=OFF -DGRAFIO_BUILD_TOOLS=OFF
cmake --build "$GRAFIO_BUILD/fuzz" -j "$GRAFIO_JOBS" --target grafio_fuzz_gif grafio_fuzz_pcx grafio_fuzz_bmp grafio_fuzz_pixels \
  grafio_fuzz_gif_animation

write_fixtures "$GRAFIO_BUILD/fuzz/fixtures" >/dev/null
seed_dirs=("$GRAFIO_ROOT/samples" "$GRAFIO_ROOT/tests" "$GRAFIO_BUILD/fuzz/fixtures")
if [ -n "$grafio_corpus" ]; then seed_dirs+=("$grafio_corpus"); else corpus_not_run files fuzz; fi
run=$GRAFIO_BUILD/fuzz/run
rm -rf "$run"

# seeds FORMAT DIR: links to every sample, fixture and corpus file of FORMAT,
# told by its first bytes.
seeds() {
  local format=$1 dir=$2 file head
  mkdir -p "$dir"
  find "${seed_dirs[@]}" -type f 2>/dev/null | sort | while read -r file; do
    head=$(od -An -tx1 -N3 "$file" | tr -d ' \n')
    case $format:$head in
      gif:474946* | gif_animation:474946*) ;;
      pcx:0a00* | pcx:0a02* | pcx:0a03* | pcx:0a04* | pcx:0a05*) ;;
      bmp:424d*) ;;
      pixels:424d*) ;;
      *) continue ;;
    esac
    ln -s "$file" "$dir/$(echo "$file" | md5sum | cut -c1-16)"
  done
}

# Largest input per target: room for GIF's 12-bit code tables, for a PCX
# trailing palette after some image data; a BMP body is only copied; a DIB
# for the renderer needs room for a V5 header, a 256-entry table and rows.
declare -A max_len=([gif]=16384 [pcx]=8192 [bmp]=4096 [pixels]=8192 [gif_animation]=16384)
# The animation target reads GIFs too, with their dictionary.
declare -A dict=([gif]=gif [pcx]=pcx [bmp]=bmp [pixels]=pixels [gif_animation]=gif)

fuzz_one() {
  local format=$1 out=$run/$1
  seeds "$format" "$out/seeds"
  mkdir -p "$out/found"
  echo "fuzz $format: $(find "$out/seeds" -type l | wc -l) seeds, $seconds s"
  # A reader that reaches libFuzzer's limits has a real fault: the fuzz
  # harness caps block allocations at 256 MiB.
  if ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$GRAFIO_BUILD/fuzz/fuzz/grafio_fuzz_$format" -seed=1 -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -malloc_limit_mb=512 -max_len="${max_len[$format]}" \
    -dict="$GRAFIO_ROOT/fuzz/${dict[$format]}.dict" -artifact_prefix="$out/" -print_final_stats=1 \
    "$out/found" "$out/seeds" >"$out/log" 2>&1; then
    echo "fuzz $format: $(grep -E '^#[0-9]+[[:space:]]+DONE' "$out/log" | tail -1)"
    grep -E 'stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$out/log" | sed "s/^/fuzz $format: /"
  else
    echo "fuzz $format FAILED; the log's end:" >&2
    tail -60 "$out/log" >&2
    return 1
  fi
}

# The targets run side by side for the same wall time, however many
# cores there are; each leaves its exit status behind.
for format in gif pcx bmp pixels gif_animation; do
  (
    status=0
    fuzz_one "$format" || status=$?
    echo "$status" >"$run/$format.status"
  ) &
done
wait
failed=0
for format in gif pcx bmp pixels gif_animation; do
  [ "$(cat "$run/$format.status" 2>/dev/null)" = 0 ] || failed=1
done
exit $failed
