// An input file read through the library: the reader its first bytes call
// for, and the block it returns.
#pragma once

#include <cstdint>
#include <string>

#include "tools/block_bytes.h"
#include "tools/image_format.h"

namespace grafio::cli {

// A BMP file's own header before the part its reader returns.
constexpr uint32_t kBmpFileHeaderSize = 14;

// The block of one image.
struct LoadedImage {
    Format format = Format::Unknown;
    BlockBytes block;
    // BMP inputs only: the file's own bfOffBits (0 when unknown).
    uint32_t fileBitsOffset = 0;
};

// Reads `path` with the reader for `format`. False when the reader refuses.
bool LoadImage(const std::string& path, Format format, LoadedImage& image);

// Detects the format and reads `path`. False, with `why` set to a one-line
// reason ("cannot open ...", "cannot read ... as a GIF image"), when no image
// could be had.
bool ReadInput(const std::string& path, LoadedImage& image, std::string& why);

}  // namespace grafio::cli
