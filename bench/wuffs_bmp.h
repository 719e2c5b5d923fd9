// Wuffs' BMP decoder as a benchmark rival (its single-file release, built
// only into the benchmark when ../shared/rivals/wuffs is there).
#pragma once

#include <cstddef>
#include <string>

namespace grafio::bench {

// Decodes the file at `path` to RGBA (not premultiplied); false when it
// cannot. Into `canvas` (`canvasSize` bytes, rows packed) when it is given,
// else into a buffer Wuffs allocates and frees.
bool WuffsDecodeBmp(const std::string& path, void* canvas, size_t canvasSize);

}  // namespace grafio::bench
