// The blocks of a GIF stream as both readers walk them: the header with its
// global colour table, extensions, image descriptors and local tables. Each
// function notes the reason when it gives up.
#pragma once

#include <cstdint>

#include "gif/gif_decoder.h"

namespace grafio {

constexpr int16_t kGifExtensionIntroducer = 0x21;
constexpr int16_t kGifImageIntroducer = 0x2C;
constexpr int16_t kGifTrailer = 0x3B;

// Flags of the header (global table) and of the descriptor (local table).
constexpr uint8_t kGifColourTableFlag = 0x80;
constexpr uint8_t kGifTableSizeBits = 0x07;  // the table has 2 << these entries
constexpr uint8_t kGifInterlaceFlag = 0x40;  // descriptor only

struct GifScreen {
    uint32_t width, height;   // the logical screen, 0..65535 each
    uint32_t globalEntries;   // 2..256, or 0 when there is no global table
    uint8_t backgroundIndex;  // as stored
};

struct GifImageDescriptor {
    uint32_t left, top, width, height;  // 0..65535 each
    uint8_t flags;
};

// What an extension before an image says, for the animation reader.
struct GifExtensionInfo {
    // Graphic control: applies to the next image only.
    bool hasControl;
    uint32_t disposal;         // 0..7
    uint32_t delay;            // hundredths of a second
    int32_t transparentIndex;  // -1 for none
    // Looping (NETSCAPE2.0 or ANIMEXTS1.0): -1 while none was seen.
    int32_t loopCount;
};

// Reads the 13-byte header and the global colour table into the colour
// store (its other entries zero). False when the file is not a GIF or ends
// inside them.
bool GifReadHeader(GifDecoder& decoder, GifScreen& screen);

// A colour table of 2 to 256 entries into the colour store, whose other
// entries are zero. False when the file ends inside it.
bool GifReadColourTable(GifDecoder& decoder, uint32_t entries);

// Reads an extension's label and data sub-blocks (after its introducer).
// With `info`, a graphic control or looping extension is recorded there;
// without, every kind is skipped alike. A file that ends inside it is
// noticed at the next introducer.
void GifReadExtension(GifByteSource& source, GifExtensionInfo* info);

// The 9-byte descriptor after an image introducer. False when the file
// ends inside it.
bool GifReadDescriptor(GifByteSource& source, GifImageDescriptor& descriptor);

// Skips data sub-blocks up to and including the block terminator, or to
// the end of the file.
void GifSkipSubBlocks(GifByteSource& source);

// Notes why the file ended too early (`code` with `text`), unless a read
// that failed is the cause: that reason, noted by the platform, stays.
void GifNoteEnd(int code, const char* text);

uint32_t GifTableEntries(uint8_t flags);

// DIB colour entries for a table: 2 entries give a 1-bit image, 4 to 16 a
// 4-bit one, more an 8-bit one.
uint32_t GifColourCountFor(uint32_t tableEntries);

}  // namespace grafio
