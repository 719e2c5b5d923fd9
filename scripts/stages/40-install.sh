# Installs GRAFIO into a temporary prefix, then builds the example host in
# examples/ against the installed copy both ways (CMake's find_package and
# pkg-config, shared and static) and runs it and the installed grafio
# program on the bundled sample.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/stage.sh"
# The release stage's tree: already built when the stages run in order.
configure release -DCMAKE_BUILD_TYPE=Release
build release >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/grafio-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$GRAFIO_BUILD/release" --prefix "$prefix" >/dev/null
sample=$GRAFIO_ROOT/samples/grafio.bmp
expect='READBITMAPFILE: a block of 16424 bytes'

# Everything in its place.
libdir=$(dirname "$(find "$prefix" -name libgrafio.so -print -quit)")
for file in "$libdir/libgrafio.so" "$libdir/libgrafio.a" "$prefix/include/grafio/grafio.h" \
    "$libdir/cmake/grafio/grafioConfig.cmake" "$libdir/pkgconfig/grafio.pc" "$prefix/bin/grafio" \
    "$prefix/share/man/man1/grafio.1"; do
  [ -e "$file" ] || { echo "not installed: ${file#"$prefix"/}" >&2; exit 1; }
done
echo "installed into $prefix"

# The man page formats without warnings.
if command -v groff >/dev/null; then
  warnings=$(groff -man -Tutf8 -ww -z "$prefix/share/man/man1/grafio.1" 2>&1)
  [ -z "$warnings" ] || { echo "$warnings" >&2; exit 1; }
fi

# The installed program runs from its prefix, with nothing from the build.
"$prefix/bin/grafio" --version
"$prefix/bin/grafio" convert "$sample" "$work/sample.png"
"$prefix/bin/grafio" info "$work/sample.png" 2>/dev/null && { echo "a PNG is not an input" >&2; exit 1; }
"$prefix/bin/grafio" info --json "$sample"

# CMake: find_package(grafio) gives grafio::grafio (and grafio::grafio_static).
for kind in shared static; do
  cmake -S "$GRAFIO_ROOT/examples" -B "$work/cmake-$kind" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DGRAFIO_EXAMPLE_STATIC=$([ $kind = static ] && echo ON || echo OFF) >/dev/null
  cmake --build "$work/cmake-$kind" >/dev/null
  "$work/cmake-$kind/grafio_example" "$sample" > "$work/cmake-$kind.out"
  grep -q "$expect" "$work/cmake-$kind.out"
  echo "CMake ($kind): $(grep READBITMAPFILE "$work/cmake-$kind.out")"
done
cat "$work/cmake-shared.out"

# pkg-config, shared and static: the Makefile takes PKG_CONFIG_PATH from the
# environment (shared) or from its command line (static).
pkg_config_path=$libdir/pkgconfig
PKG_CONFIG_PATH=$pkg_config_path pkg-config --exists --print-errors 'grafio >= 1.0'
for kind in shared static; do
  mkdir -p "$work/pkg-$kind"
  if [ $kind = shared ]; then
    PKG_CONFIG_PATH=$pkg_config_path make -s -C "$work/pkg-$kind" -f "$GRAFIO_ROOT/examples/Makefile" \
      VPATH="$GRAFIO_ROOT/examples"
  else
    env -u PKG_CONFIG_PATH make -s -C "$work/pkg-$kind" -f "$GRAFIO_ROOT/examples/Makefile" \
      VPATH="$GRAFIO_ROOT/examples" PKG_CONFIG_PATH="$pkg_config_path" STATIC=1
  fi
  LD_LIBRARY_PATH=$libdir "$work/pkg-$kind/grafio_example" "$sample" > "$work/pkg-$kind.out"
  grep -q "$expect" "$work/pkg-$kind.out"
  echo "pkg-config ($kind): $(grep READBITMAPFILE "$work/pkg-$kind.out")"
done
# The README's static link command, as written there.
export PKG_CONFIG_PATH=$pkg_config_path
cc "$GRAFIO_ROOT/examples/read_image.c" -o "$work/readme-static" $(pkg-config --cflags grafio) \
  -L"$(pkg-config --variable=libdir grafio)" -l:libgrafio.a -lstdc++ -lm -pthread
"$work/readme-static" "$sample" | grep -q "$expect"
echo "README static link: $("$work/readme-static" "$sample" | grep READBITMAPFILE)"
# The static builds really are static.
for program in "$work/cmake-static/grafio_example" "$work/pkg-static/grafio_example" "$work/readme-static"; do
  if ldd "$program" | grep -q libgrafio; then
    echo "$program still loads libgrafio.so" >&2
    exit 1
  fi
done
echo "the example host built and ran against the installed package (CMake, pkg-config shared and static)"
