# Sourced by scripts/check and by every stage in scripts/stages/: where the
# sources, the builds and the public test suites are, and the build helpers.
# A stage runs the same through scripts/check and on its own:
#   bash scripts/stages/10-release.sh
# GRAFIO_BUILD (default build/), GRAFIO_JOBS (default all cores) and
# GRAFIO_CORPUS_DIR (see below) may be set beforehand.
GRAFIO_ROOT=${GRAFIO_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
export GRAFIO_ROOT
export GRAFIO_BUILD=${GRAFIO_BUILD:-$GRAFIO_ROOT/build}
export GRAFIO_JOBS=${GRAFIO_JOBS:-$(nproc)}
mkdir -p "$GRAFIO_BUILD"

# ---- The public test suites ---------------------------------------------------
# $GRAFIO_CORPUS_DIR when it is set, else ../shared/corpus beside the
# repository. The tests read the same variable when they run, so it is
# exported, made absolute when the folder is there. grafio_corpus is the
# folder when it is there and empty when not: the repository's own files
# and fixtures then stand alone, and the tests that need the suites do not
# run (corpus_not_run says how many).
GRAFIO_CORPUS_DIR=${GRAFIO_CORPUS_DIR:-$GRAFIO_ROOT/../shared/corpus}
if [ -d "$GRAFIO_CORPUS_DIR" ]; then
  GRAFIO_CORPUS_DIR=$(cd "$GRAFIO_CORPUS_DIR" && pwd)
  grafio_corpus=$GRAFIO_CORPUS_DIR
else
  grafio_corpus=
fi
export GRAFIO_CORPUS_DIR

# corpus_not_run tests STAGE COUNT | corpus_not_run files STAGE: what a
# stage did without the suites: COUNT corpus tests left out, or only the
# repository's own files read. Through scripts/check (GRAFIO_CORPUS_NOTES
# names a file) it is noted and the run ends with one line for all the
# stages (corpus_line); a stage run on its own says so at once.
corpus_not_run() {
  if [ -n "${GRAFIO_CORPUS_NOTES:-}" ]; then
    echo "$*" >>"$GRAFIO_CORPUS_NOTES"
  else
    echo "$*" | corpus_line
  fi
}

# corpus_line: the one line for the notes on standard input.
corpus_line() {
  local kind stage count tests=() counts=() files=()
  while read -r kind stage count; do
    if [ "$kind" = tests ]; then
      tests+=("$stage")
      counts+=("$count")
    else
      files+=("$stage")
    fi
  done
  local what=() sorted
  if [ ${#tests[@]} -gt 0 ]; then
    sorted=$(printf '%s\n' "${counts[@]}" | sort -u)
    if [ "$(echo "$sorted" | wc -l)" = 1 ]; then
      what+=("$sorted corpus tests did not run (in $(join_words "${tests[@]}"))")
    else
      local i parts=()
      for i in "${!tests[@]}"; do parts+=("${counts[$i]} in ${tests[$i]}"); done
      what+=("corpus tests did not run ($(join_words "${parts[@]}"))")
    fi
  fi
  [ ${#files[@]} -eq 0 ] || what+=("$(join_words "${files[@]}") read only the repository's own files")
  echo "corpus: no public test suites at $(realpath -m "$GRAFIO_CORPUS_DIR"): $(join_words "${what[@]}");" \
    "to run them too, put the suites there or point GRAFIO_CORPUS_DIR at them"
}

# join_words A B C: "A, B and C".
join_words() {
  local text=$1
  shift
  while [ $# -gt 1 ]; do
    text+=", $1"
    shift
  done
  [ $# -eq 0 ] || text+=" and $1"
  echo "$text"
}

# ---- Builds -------------------------------------------------------------------
# configure DIR [cmake options...]: a Ninja build tree under $GRAFIO_BUILD.
configure() {
  local dir=$1
  shift
  cmake -S "$GRAFIO_ROOT" -B "$GRAFIO_BUILD/$dir" -G Ninja -DGRAFIO_WERROR=ON \
    -DGRAFIO_CORPUS_DIR="$GRAFIO_CORPUS_DIR" "$@" >/dev/null
}
build() { cmake --build "$GRAFIO_BUILD/$1" -j "$GRAFIO_JOBS"; }

# run_ctest DIR [ctest options...]: the tests of a build tree. Without the
# suites, the tests labelled `corpus` (the ones that compare with them) are
# left out and counted.
run_ctest() {
  local dir=$1
  shift
  local args=(--test-dir "$GRAFIO_BUILD/$dir" -j "$GRAFIO_JOBS" --output-on-failure --timeout 600)
  if [ -z "$grafio_corpus" ]; then
    local count
    count=$(ctest --test-dir "$GRAFIO_BUILD/$dir" -N -L corpus "$@" | sed -n 's/^Total Tests: //p')
    ctest "${args[@]}" -LE corpus "$@"
    corpus_not_run tests "$dir" "${count:-0}"
  else
    ctest "${args[@]}" "$@"
  fi
}

# write_fixtures DIR [--large]: the image files the tests make for
# themselves (tests/support/fixtures.h), written into DIR/gif, DIR/pcx and
# DIR/bmp by a program of the release tree, for the stages that take files
# (memcheck, fuzz, windows): with the samples they stand in for the public
# suites, and join them when those are there. --large adds DIR/large, files
# whose blocks are hundreds of megabytes.
write_fixtures() {
  configure release -DCMAKE_BUILD_TYPE=Release
  cmake --build "$GRAFIO_BUILD/release" -j "$GRAFIO_JOBS" --target grafio_write_fixtures >/dev/null
  rm -rf "$1"
  "$GRAFIO_BUILD/release/tests/grafio_write_fixtures" "${@:2}" "$1"
}
