// The colour table of the image being read: 256 red, green, blue triples,
// filled by the GIF reader from the file's global table or the image's
// local one; entries the file does not supply are zero.
#pragma once

#include <cstdint>

namespace grafio {

constexpr uint32_t kGifColourStoreSize = 3 * 256;

struct GifColourStore {
    uint8_t triples[kGifColourStoreSize];  // entry i: red, green, blue at 3i, 3i + 1, 3i + 2
};

}  // namespace grafio
