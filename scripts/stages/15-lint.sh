# The layering (each part includes only the parts it may use), static
# analysis of the library and the command-line host with clang-tidy (checks
# in .clang-tidy) on the release build's compile commands, and the layout of
# the C++ sources outside tests/ (and the Python module's C) with clang-format
# (.clang-format). The tests are left out of the last: their tables of cases
# are laid out by hand.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/stage.sh"
cd "$GRAFIO_ROOT"
scripts/check-includes
echo "includes: every part uses only the parts it may"
db=$GRAFIO_BUILD/release
[ -f "$db/compile_commands.json" ] || configure release -DCMAKE_BUILD_TYPE=Release
mapfile -t sources < <(git ls-files 'platform/*.cpp' 'lib/*.cpp' 'dib/*.cpp' 'gif/*.cpp' 'pcx/*.cpp' 'bmp/*.cpp' 'pixels/*.cpp' 'tools/*.cpp' |
  grep -v -E '_win32\.cpp$|dllmain\.cpp$')
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
# One file per clang-tidy: clang-tidy 14's va_list check carries state from
# one file to the next in the same process and then reports a va_start'ed
# list as uninitialised (platform/failure.cpp).
printf '%s\n' "${sources[@]}" | xargs -P "$GRAFIO_JOBS" -n 1 clang-tidy -p "$db" --quiet >"$log" 2>&1 || status=$?
grep -v -E '^[0-9]+ warnings? generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter' "$log" || true
[ $status -eq 0 ] || exit $status

mapfile -t formatted < <(git ls-files 'lib/*' 'platform/*' 'dib/*' 'gif/*' 'pcx/*' 'bmp/*' 'pixels/*' 'tools/*' 'fuzz/*' 'bench/*' 'python/*' 'web/*' |
  grep -E '\.(cpp|c|h)$')
clang-format --dry-run -Werror "${formatted[@]}"
