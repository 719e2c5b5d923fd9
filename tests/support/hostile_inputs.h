// The files the hostile-input tests start from: for each format the corpus
// files of that format, the bundled samples, fixture files kept under
// tests/, and a few generated files of layouts the corpus lacks. Also small
// encoders for those generated files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/block_invariants.h"
#include "tests/support/test_support.h"

// Sanitized builds: slower, and ASan's shadow memory grows with every block.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GRAFIO_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define GRAFIO_TEST_SANITIZED 1
#endif
#endif

namespace grafio::test {

#ifdef GRAFIO_TEST_SANITIZED
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

struct HostileInput {
    std::string name;  // corpus-relative path, repository path, or "generated/..."
    Bytes bytes;
};

// Every starting file of `format`, sorted by name.
std::vector<HostileInput> HostileInputs(ImageFormat format);

// Every regular file of the corpus, of any kind, sorted.
std::vector<std::string> EveryCorpusFile();

// A whole file in one read (empty when it cannot be read).
Bytes ReadFileBytes(const std::string& path);

// Test names for formats: Gif, Pcx, Bmp.
std::string FormatTestName(const ::testing::TestParamInfo<ImageFormat>& info);

// A GIF89a file of one image, LZW-coded without compression (a clear code
// before the code size would grow). `pixels` holds colour indices, top row
// first, each below `tableEntries`.
struct GifLayout {
    uint16_t width, height;
    uint32_t tableEntries;  // 2..256, a power of two
    bool localTable;        // the table follows the image descriptor, not the header
    bool interlaced;
};
Bytes EncodeGif(const GifLayout& layout, const Bytes& pixels);

// A PCX file whose decoded scan lines are `lines` (height × planes ×
// bytesPerLine bytes, top line first), run-length coded; with a trailing
// 256-colour block when `trailingPalette` is not empty (its 768 bytes).
struct PcxLayout {
    uint8_t version, bitsPerPixel, planes;
    uint16_t width, height;
    uint16_t bytesPerLine;
};
Bytes EncodePcx(const PcxLayout& layout, const Bytes& lines, const Bytes& trailingPalette = {});

// A GIF of a few hundred bytes at most that announces width x height (and a
// table of `tableEntries` entries of one grey) and whose LZW data completes
// the first row, in codes that each add one pixel to the last string.
Bytes EncodeTinyHugeGif(uint16_t width, uint16_t height, uint32_t tableEntries);

// A readable deterministic byte pattern.
Bytes PatternBytes(size_t size, uint32_t seed);

// A seed that follows from a file's name, so each file's random cases
// repeat exactly and differ from every other file's.
uint32_t SeedForName(const std::string& name);

}  // namespace grafio::test
