# The web page (web/): the library built for WebAssembly with emscripten,
# then the page tested in headless Chromium (web/test/page.test.js), its
# canvases against the host's PNG output of the same files. Installs
# nothing but the test's npm packages from their lock file when they are
# missing; the rest comes from scripts/install-deps.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/stage.sh"
for tool in emcc chromium node npm /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "web: $tool is missing (scripts/install-deps installs it)" >&2; exit 1; }
done

# ---- The module, written to web/wasm/ -----------------------------------------
configure wasm -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$GRAFIO_ROOT/cmake/emscripten.cmake"
build wasm
for file in grafio_module.js grafio_module.wasm; do
  echo "web: $file $(stat -c %s "$GRAFIO_ROOT/web/wasm/$file") bytes"
done

# ---- The host whose PNG output the page is compared with ------------------------
if [ -f "$GRAFIO_BUILD/release/build.ninja" ]; then
  native=release
else
  native=web-host
  configure "$native" -DCMAKE_BUILD_TYPE=Release -DGRAFIO_BUILD_TESTS=OFF
fi
cmake --build "$GRAFIO_BUILD/$native" --target grafio_cli -j "$GRAFIO_JOBS" >/dev/null

# ---- The page in Chromium --------------------------------------------------------
cd "$GRAFIO_ROOT/web/test"
if [ ! -d node_modules/puppeteer-core ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund
fi
GRAFIO_HOST="$GRAFIO_BUILD/$native/tools/grafio" node --test --test-concurrency=1 player.test.js page.test.js
# Without the suites, page.test.js skips its two that compare with them.
[ -n "$grafio_corpus" ] || corpus_not_run tests web 2
