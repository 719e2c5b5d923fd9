// Wuffs' BMP decoder as a benchmark rival (its single-file release, built
// only into the benchmarks when ../shared/rivals/wuffs is there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace grafio::bench {

// What Wuffs is asked to decode to.
enum class WuffsPixels {
    Rgba,     // 4 bytes a pixel, red first, not premultiplied
    Bgra,     // 4 bytes a pixel, blue first, not premultiplied
    Indexed,  // 1 byte a pixel, the colour-table index (palette images only)
};

// Decodes the file at `path` (read included); false when Wuffs cannot give
// those pixels. With `pixels`, they are left there, rows top-down with no
// padding.
bool WuffsDecodeBmp(const std::string& path, WuffsPixels format = WuffsPixels::Rgba,
                    std::vector<uint8_t>* pixels = nullptr);

// RGBA into `canvas` (`canvasSize` bytes, rows packed), as a host hands
// over the buffer it draws from; false when it cannot.
bool WuffsDecodeBmpInto(const std::string& path, void* canvas, size_t canvasSize);

}  // namespace grafio::bench
