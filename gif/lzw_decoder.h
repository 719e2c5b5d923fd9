// Turns one GIF image's LZW data (the minimum code size byte and the data
// sub-blocks after the image descriptor, read through the byte source) into
// rows of colour indices, handed to the raster writer one complete row at a
// time.
//
// A code's string is not rebuilt pixel by pixel from a stack: each table
// entry keeps the last pixels of its string as one piece (8 pixels in a
// 64-bit word, or 16 in two for images of at most 16 colours, whose strings
// are longer) and points to the entry that holds the string's first whole
// pieces, so a string is written back to front a piece per step. A second,
// 32-bit word per entry holds that pointer with the string's length and
// first pixel, so that one load tells how to write the string and how to
// extend it.
#pragma once

#include <cstdint>

#include "gif/gif_raster.h"

namespace grafio {

// LzwDecodeImage results.
constexpr int16_t kLzwDataEnded = 0;      // end code, block terminator or end of file
constexpr int16_t kLzwEndOfFile = -1;     // the file ended before the minimum code size
constexpr int16_t kLzwBadCodeSize = -20;  // the minimum code size is outside 2..9

constexpr uint32_t kLzwLowestMinimumCodeSize = 2;
constexpr uint32_t kLzwHighestMinimumCodeSize = 9;
constexpr uint32_t kLzwMaxCodeSize = 12;
constexpr uint32_t kLzwTableSize = 1u << kLzwMaxCodeSize;  // codes 0..4095
constexpr uint32_t kLzwPiece = 8;       // pixels per narrow piece, and bytes the bit input takes at once
constexpr uint32_t kLzwWidePiece = 16;  // pixels per wide piece
// Images whose minimum code size is at most this have wide pieces.
constexpr uint32_t kLzwHighestWideCodeSize = 4;
// Up to this minimum code size, strings of two wide pieces are common
// enough to be written like those of one.
constexpr uint32_t kLzwHighestTwoPieceCodeSize = 2;
constexpr uint32_t kLzwMaxSubBlock = 255;
// A string is written in whole pieces, so up to 15 bytes beyond its end are
// scratch. The line buffer holds the row, plus the rest of the longest
// string that completes it, plus that scratch.
constexpr uint32_t LzwLineBufferBytes(uint32_t lineWidth) { return lineWidth + kLzwTableSize + kLzwWidePiece; }
constexpr uint32_t kLzwLineBufferSize = LzwLineBufferBytes(kGifMaxDimension);  // for any width

struct LzwDecoder {
    // Code values of the image, set by LzwInit. codeSize, nextFree and
    // codeLimit are the values every run of codes starts with: the decoding
    // loop works on copies of them, which a clear code sets back to these;
    // the record itself does not change while decoding.
    uint32_t minimumCodeSize;  // 2..9; after kLzwBadCodeSize, the value refused
    uint32_t clearCode;        // 1 << minimumCodeSize
    uint32_t endCode;          // clearCode + 1
    uint32_t firstFree;        // clearCode + 2: the first code that names a table entry
    uint32_t codeSize;         // width of the next code: minimumCodeSize + 1 .. 12
    uint32_t nextFree;         // the code the next entry receives: firstFree .. 4096
    uint32_t codeLimit;        // 1 << codeSize

    // Byte input: set by LzwInit, kept here only across sub-block reads
    // (the decoding loop works on copies and keeps its bits in a register).
    uint32_t blockPos;        // next unread byte of blockBuffer
    uint32_t blockBytesLeft;  // unread bytes in blockBuffer: 0..262
    bool dataEnded;           // block terminator or end of file read: no bytes follow
    // Unread data bytes: the last few (fewer than 8) of one sub-block and
    // the whole of the next, so that the bit input can take 8 bytes at once
    // across a sub-block's end.
    uint8_t blockBuffer[kLzwPiece - 1 + kLzwMaxSubBlock];

    // String table. Roots (codes below clearCode) and the clear and end
    // codes are written by LzwInit, the entries firstFree .. nextFree - 1
    // since the last clear code; nothing else is ever read. With P pixels a
    // piece (8, or 16 for minimum code sizes up to kLzwHighestWideCodeSize),
    // for a code k whose string has L pixels, entry[k] holds the string's
    // first pixel in bits 0-7, in bits 8-19 the entry whose string is the
    // pixels before position (L - 1) & ~(P - 1), and L in bits 20-31 (4095
    // marks the clear and end codes); piece k holds the pixels from that
    // position on, first pixel in the lowest byte and zero above the last.
    // Once the table is full, the entries that would follow go to the
    // spare slot at 4096, which is never read.
    struct WidePiece {
        uint64_t low, high;  // pixels 0-7 and 8-15
    };
    uint32_t entry[kLzwTableSize + 1];
    union {
        uint64_t narrow[kLzwTableSize + 1];
        WidePiece wide[kLzwTableSize + 1];
    } pieces;

    // The row being assembled, and the start of the next when a string runs
    // past the row's end: a block of its own, sized for the image's width
    // (a reader allocates it once it knows the width, so the decoder
    // itself stays small), set by the reader before LzwDecodeImage.
    uint8_t* lineBuffer;
    uint32_t lineBufferSize;  // at least LzwLineBufferBytes(lineWidth), or nothing is decoded
};

struct GifDecoder;

// Reads the minimum code size through the decoder's byte source and
// decodes the image data, handing each completed row of `lineWidth`
// (1..65535) pixels to RasterPutRow of its raster under the image row of
// raster.nextRow, which it advances. Stops once the image's last row is
// stored, at the end code, or when the data end; a row that is incomplete
// then is dropped. Returns one of the kLzw results above. Afterwards
// lzw.dataEnded tells whether the block terminator (or the end of the file)
// has been read; if not, the source stands at a sub-block's count byte.
int16_t LzwDecodeImage(GifDecoder& decoder, uint32_t lineWidth);

}  // namespace grafio
