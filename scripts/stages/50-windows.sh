# GRAFIO.DLL for 32- and 64-bit Windows, cross-built with mingw-w64: its
# import and export tables, then its Windows hosts under Wine. The BMP files
# the Windows host writes for the samples, the files the tests make (one of
# them with a 512 MiB block) and, when present, the corpus images must
# equal, byte for byte, the ones `grafio convert` writes on Linux. Installs
# nothing: the tools come from scripts/install-deps.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/stage.sh"
for tool in i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix wine wineboot wineserver; do
  command -v "$tool" >/dev/null || { echo "windows: $tool is missing (scripts/install-deps installs it)" >&2; exit 1; }
done
arches=(i686 x86_64)
work=$(mktemp -d)
wine_started=
cleanup() {
  if [ -n "$wine_started" ]; then wineserver -k 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# ---- Build -------------------------------------------------------------------
for arch in "${arches[@]}"; do
  configure "mingw-$arch" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$GRAFIO_ROOT/cmake/mingw-$arch.cmake"
  build "mingw-$arch"
done

# ---- Import and export tables ------------------------------------------------
# Ordinals 1 to 6 are the six, always; the extensions after them are
# whatever lib/grafio.def lists.
six='1 WEP
2 READGIFFILE
3 READPCXFILE
4 READBITMAPFILE
5 GETDOCTEMPLATEHEAD
6 GETMODULEPTR'
expected_exports=$(awk '$2 ~ /^@[0-9]+$/ { print substr($2, 2), $1 }' "$GRAFIO_ROOT/lib/grafio.def" | sort -n)
expected_count=$(printf '%s\n' "$expected_exports" | wc -l)
if [ "$(printf '%s\n' "$expected_exports" | head -n 6)" != "$six" ]; then
  echo "windows: lib/grafio.def must give the six exports ordinals 1 to 6" >&2
  exit 1
fi
for arch in "${arches[@]}"; do
  dll=$GRAFIO_BUILD/mingw-$arch/GRAFIO.DLL
  "$arch-w64-mingw32-objdump" -p "$dll" >"$work/objdump.txt"
  imports=$(sed -n 's/^\tDLL Name: //p' "$work/objdump.txt" | LC_ALL=C sort | tr '\n' ' ')
  base=$(sed -n 's/^Export Address Table -- Ordinal Base //p' "$work/objdump.txt")
  addresses=$(awk '/^Export Address Table -- Ordinal Base/ { on = 1; next }
                   on && /^$/ { exit }
                   on && /RVA/ { n++ }
                   END { print n + 0 }' "$work/objdump.txt")
  # "[   i] NAME": the name of the export at ordinal base + i.
  exports=$(awk -v base="$base" '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
                                 on && /^$/ { exit }
                                 on { gsub(/[][]/, " "); print $1 + base, $2 }' "$work/objdump.txt" | sort -n)
  echo "GRAFIO.DLL ($arch) imports from: $imports"
  sed -n '/^Export Address Table -- Ordinal Base/,/^$/p;/^\[Ordinal\/Name Pointer\] Table/,/^$/p' "$work/objdump.txt"
  echo "GRAFIO.DLL ($arch) exports at ordinals:" $exports
  if [ "$imports" != "KERNEL32.dll msvcrt.dll " ]; then
    echo "windows: $arch GRAFIO.DLL must import from KERNEL32 and msvcrt only" >&2
    exit 1
  fi
  if [ "$base" != 1 ] || [ "$addresses" != "$expected_count" ] || [ "$exports" != "$expected_exports" ]; then
    printf 'windows: %s GRAFIO.DLL exports (base %s, %s addresses):\n%s\nexpected:\n%s\n' \
      "$arch" "$base" "$addresses" "$exports" "$expected_exports" >&2
    exit 1
  fi
done

# ---- What grafio convert writes on Linux -------------------------------------
# The images: the samples, the fixtures and the corpus, each in a folder.
images=$work/images
mkdir -p "$images"
cp -r "$GRAFIO_ROOT/samples" "$images/samples"
write_fixtures "$images/fixtures" --large
if [ -n "$grafio_corpus" ]; then
  cp -r "$grafio_corpus" "$images/corpus"
else
  corpus_not_run files windows
fi
cmake --build "$GRAFIO_BUILD/release" --target grafio_cli -j "$GRAFIO_JOBS" >/dev/null
cli=$GRAFIO_BUILD/release/tools/grafio
linux_out=$work/linux
(cd "$images" && find . -type f -printf '%P\n' | LC_ALL=C sort) >"$work/files"
while IFS= read -r relative; do
  mkdir -p "$linux_out/$(dirname "$relative")"
  status=0
  # No pixel limit: the Windows host sets none, and every image is compared.
  "$cli" convert --max-pixels 0 "$images/$relative" "$linux_out/$relative.bmp" 2>/dev/null || status=$?
  # 1 is a refused input; anything else is the tool failing.
  if [ "$status" -gt 1 ]; then
    echo "windows: grafio convert exited with $status on $relative" >&2
    exit 1
  fi
done <"$work/files"
find "$linux_out" -type d -empty -delete
echo "grafio convert wrote $(find "$linux_out" -type f | wc -l) BMP files for $(wc -l <"$work/files") image files"

# ---- The Windows hosts under Wine --------------------------------------------
export WINEPREFIX=$work/prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# A Unix path as the Windows program sees it (drive Z: is the root).
windows_path() {
  local path
  path=$(realpath "$1")
  printf 'Z:%s' "${path//\//\\}"
}

# Runs a Windows program; its output, CR stripped, on stdout.
run_windows() {
  local status=0
  timeout 300 wine "$@" >"$work/run.out" 2>"$work/run.err" || status=$?
  tr -d '\r' <"$work/run.out"
  if [ "$status" -ne 0 ]; then
    tr -d '\r' <"$work/run.err" >&2
    echo "windows: $(basename "$1") exited with $status" >&2
  fi
  return "$status"
}

mkdir -p "$WINEPREFIX"
wine_started=1
timeout 180 wineboot --init >/dev/null 2>&1 || { echo "windows: creating the Wine prefix failed" >&2; exit 1; }
for arch in "${arches[@]}"; do
  dir=$GRAFIO_BUILD/mingw-$arch
  out=$work/windows-$arch
  mkdir -p "$out"
  echo "--- $arch: grafio_import_host"
  run_windows "$dir/grafio_import_host.exe" "$(windows_path "$GRAFIO_ROOT/samples/grafio.bmp")"
  echo "--- $arch: grafio_win_host"
  run_windows "$dir/grafio_win_host.exe" "$(windows_path "$dir/GRAFIO.DLL")" "$(windows_path "$images")" \
    "$(windows_path "$out")" "$(windows_path "$linux_out")"
  # The host compared each file itself; compare the two trees once more here.
  if ! diff -rq "$out/images" "$linux_out"; then
    echo "windows: the $arch BMP files differ from those written on Linux" >&2
    exit 1
  fi
  echo "$arch: $(find "$out/images" -type f | wc -l) BMP files equal to those written on Linux"
  rm -rf "$out/images/fixtures/large"  # hundreds of megabytes
done

# ---- GDI as a second oracle for the DIB renderer ------------------------------
# Every BMP Suite file drawn by Wine's StretchDIBits and rendered by the
# DLL's grafio_dib_to_rgba_at; the differences are listed, not failed on
# (README, "The DIB renderer", says which side is right for each).
suite=${grafio_corpus:+$grafio_corpus/bmpsuite-2.8-images/bmpsuite-2.8}
if [ -n "$suite" ] && [ -d "$suite" ]; then
  for arch in "${arches[@]}"; do
    dir=$GRAFIO_BUILD/mingw-$arch
    echo "--- $arch: grafio_gdi_host"
    run_windows "$dir/grafio_gdi_host.exe" "$(windows_path "$dir/GRAFIO.DLL")" \
      "$(windows_path "$suite/g")" "$(windows_path "$suite/q")" "$(windows_path "$suite/b")" >"$work/gdi-$arch.txt"
    if [ "$arch" = x86_64 ]; then grep -v ': same$' "$work/gdi-$arch.txt"; else tail -n 1 "$work/gdi-$arch.txt"; fi
  done
  if ! diff -q "$work/gdi-i686.txt" "$work/gdi-x86_64.txt" >/dev/null; then
    echo "windows: the 32- and 64-bit DLLs render the BMP Suite differently" >&2
    diff "$work/gdi-i686.txt" "$work/gdi-x86_64.txt" >&2
    exit 1
  fi
fi
