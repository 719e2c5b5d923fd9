// An input read through the library. The program opens each input once:
// a regular file is then read by the library's reader from its path, and
// anything else (standard input as "-", a FIFO, a pipe, a device) is read
// into memory through that one descriptor and goes through memory input,
// since the PCX and BMP readers seek and a FIFO opened again would wait for
// a writer that has gone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/block_bytes.h"
#include "tools/image_format.h"

namespace grafio::cli {

// A BMP file's own header before the part its reader returns.
constexpr uint32_t kBmpFileHeaderSize = 14;

// The program's default for --max-pixels: 16384 x 16384.
constexpr uint64_t kDefaultMaxPixels = uint64_t{1} << 28;

// The most bytes read into memory from an input that is not a regular file:
// as much as the readers can seek in.
constexpr uint64_t kMaxMemoryInput = uint64_t{1} << 31;

// The block of one image.
struct LoadedImage {
    Format format = Format::Unknown;
    BlockBytes block;
    // BMP inputs only: the file's own bfOffBits (0 when unknown).
    uint32_t fileBitsOffset = 0;
    // GIF inputs only, for the animation reader: the path of a regular
    // file, or the bytes of anything else (which cannot be opened again).
    std::string path;
    std::vector<uint8_t> bytes;
};

// The most pixels an image may have (0: no limit) for every read from now
// on, on every thread. kDefaultMaxPixels until set.
void SetMaxPixels(uint64_t pixels);

// How messages name an input: "standard input" for "-", else the path in
// quotes.
std::string InputName(const std::string& path);

// Detects the format and reads `path` ("-" for standard input). False, with
// `why` set to a one-line reason ("cannot open ...", "cannot read ...: file
// ends too early"), when no image could be had.
bool ReadInput(const std::string& path, LoadedImage& image, std::string& why);

}  // namespace grafio::cli
