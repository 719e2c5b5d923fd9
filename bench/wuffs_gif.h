// Wuffs' GIF decoder as a benchmark rival (its single-file release, built
// only into the benchmark when ../shared/rivals/wuffs is there).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace grafio::bench {

enum class WuffsGifOutput {
    Indexed,  // one palette index per byte: what a palette DIB holds
    Bgra,     // 4 bytes per pixel, not premultiplied
};

// The first frame of the GIF at `path`, through Wuffs' C API: the file read
// in 64 KiB loads, the decoder, pixel buffer and work buffer allocated per
// call and freed before returning. False when Wuffs cannot decode it.
bool WuffsDecodeGif(const std::string& path, WuffsGifOutput output);

// The first frame's indices as Wuffs writes them into its indexed buffer,
// for checking: the frame's rectangle (clipped to the screen) in `indices`,
// width × height, top row first.
bool WuffsGifIndices(const std::string& path, std::vector<uint8_t>& indices, uint32_t& width, uint32_t& height);

}  // namespace grafio::bench
