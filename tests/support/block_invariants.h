// What every reader result must satisfy, however hostile the input: the
// block's size matches its header, the header holds the values the readers
// write (and agrees with what the file itself says), the lock count
// balances, and nothing but the result outlives the call. Shared by the
// fuzz targets and the hostile-input tests; free of any test framework, so
// a failed rule comes back as text and the caller decides how to complain.
// Every check returns an empty string when all is well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "grafio/grafio.h"
#include "tests/support/memory_file.h"

namespace grafio::test {

enum class ImageFormat { Gif, Pcx, Bmp };
inline constexpr ImageFormat kImageFormats[] = {ImageFormat::Gif, ImageFormat::Pcx, ImageFormat::Bmp};

// "gif", "pcx", "bmp"
inline const char* FormatName(ImageFormat format) {
    switch (format) {
        case ImageFormat::Gif: return "gif";
        case ImageFormat::Pcx: return "pcx";
        case ImageFormat::Bmp: return "bmp";
    }
    return "?";
}

// Calls the export that reads `format`.
GRAFIO_HGLOBAL ReadImage(ImageFormat format, const char* path);

// The same bytes through grafio_read_memory, with the format's code.
int FormatCode(ImageFormat format);  // GRAFIO_FORMAT_GIF, ...
GRAFIO_HGLOBAL ReadImageFromMemory(ImageFormat format, const uint8_t* data, size_t size);

// True when the bytes begin the way a file of `format` does: a cheap sort
// of the corpus, not a validity check.
bool LooksLike(ImageFormat format, const uint8_t* data, size_t size);

// How strict the checks are.
struct CheckOptions {
    bool keepBlock = false;       // copy the block's bytes out (CheckedRead)
    size_t keepAtMost = SIZE_MAX; // only the first this many of them
    bool refusalIsAFault = true;  // apply CheckRefusal; off while faults are injected or allocations capped
    bool readsMayFail = false;    // a read may have failed: a PCX may then miss its trailing palette
};

// The rules for a block that a reader returned for `file`, given the block's
// bytes (locked) and size.
std::string CheckBlockContents(ImageFormat format, const uint8_t* block, size_t blockSize, const uint8_t* file,
                               size_t fileSize, const CheckOptions& options);

// What a block made from a damaged copy of a file (cut short, or with a
// read that failed part-way) may hold, given the whole file's block
// (`whole` empty when the whole file gave 0). A GIF keeps every row it has
// completed, each exactly as in the whole image, and zero elsewhere; a PCX
// that still returns a block returns the whole file's pixels.
std::string CheckDamagedAgainstWhole(ImageFormat format, const std::vector<uint8_t>& damaged,
                                     const std::vector<uint8_t>& whole);

// A 0 that no reader may answer without a fault: a BMP file with a body.
std::string CheckRefusal(ImageFormat format, const uint8_t* file, size_t fileSize);

// Kernel state right after a reader returned `block` (0 or not): no block
// but that one allocated, no lock outstanding, no file open.
std::string CheckOnlyResultHeld(GRAFIO_HGLOBAL block);
std::string CheckNothingHeld();

// Locks the block, checks its contents, copies it out when `copy` is given,
// then unlocks and frees it. Always frees it, whatever it found.
std::string CheckAndFreeBlock(ImageFormat format, GRAFIO_HGLOBAL block, const uint8_t* file, size_t fileSize,
                              const CheckOptions& options, std::vector<uint8_t>* copy);

// One whole checked call: presents `data` through `input`, reads it, and
// applies every rule above.
struct ReadOutcome {
    bool gotBlock = false;
    std::string problem;         // empty when every rule held
    std::vector<uint8_t> block;  // the block's bytes (or their start), when asked for
    size_t blockSize = 0;
    int reason = 0;              // grafio_last_error and its text right after the call
    std::string reasonText;
};
ReadOutcome CheckedRead(ImageFormat format, MemoryFile& input, const uint8_t* data, size_t size,
                        const CheckOptions& options = {});

// The same call on the bytes in memory (grafio_read_memory).
ReadOutcome CheckedMemoryRead(ImageFormat format, const uint8_t* data, size_t size, const CheckOptions& options = {});

// What a memory read must give beside the file read of the same bytes:
// the same block byte for byte, or 0 with the same reason and text.
std::string CheckSameOutcome(const ReadOutcome& fromFile, const ReadOutcome& fromMemory);

}  // namespace grafio::test
