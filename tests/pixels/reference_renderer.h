// A plain DIB renderer written for the tests, one pixel at a time and
// without any of the library's fast paths: each row's pixel read by its bit
// position, each bit-field channel scaled by a division, run-length codes
// followed into a "was this pixel set" map, Huffman codes matched as bit
// strings. The renderer must agree with it on every input, refusals
// included (only whether it refuses, not the reason).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace grafio::test {

struct ReferencePicture {
    bool ok = false;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;  // top row first, 4 * width bytes a row
};

// `bitsOffset` as for grafio_dib_to_rgba_at (0: after the table). Pictures
// above `maxPixels` pixels are not rendered (ok, with `rgba` empty).
ReferencePicture ReferenceRender(const uint8_t* dib, size_t size, size_t bitsOffset, uint64_t maxPixels);

}  // namespace grafio::test
