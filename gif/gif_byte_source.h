// Forward-only reading of the one GIF file a decoder works on: the file is
// read in loads of up to 32 KiB into one buffer (a block of its own, or one
// the caller lends, such as the decoder's) and handed out a byte or a run at
// a time. No seek, peek or unread.
#pragma once

#include <cstdint>

#include "platform/kernel.h"

namespace grafio {

constexpr uint16_t kGifReadBufferSize = 32768;
// GifGetByte and GifReadBytes: the file ended before the request was met.
constexpr int16_t kGifEndOfFile = -1;

struct GifByteSource {
    // Set by GifOpenSource, cleared by GifCloseSource; 0 or null when closed.
    HFILE fileHandle;
    HGLOBAL bufferHandle;  // the 32 KiB read buffer's block; 0 for a lent buffer
    uint8_t* buffer;       // that block, locked from set-up to close, or the lent buffer

    // Changed by every read. The unread bytes are buffer[readPosition ..
    // readPosition + bytesLeft); bytesLeft is 0..32768 and never more than
    // the last load delivered.
    uint16_t readPosition;
    uint16_t bytesLeft;
};

// Opens `path` and sets up an empty source over `buffer` (kGifReadBufferSize
// bytes that outlive the source), or over a block of its own when it is
// null. False when the file cannot be opened or the buffer cannot be had;
// then nothing is left open or held.
bool GifOpenSource(GifByteSource& source, const char* path, uint8_t* buffer = nullptr);

// The same over a file already open (a file on disk, or bytes in memory
// behind a file handle), which the source then owns: it is closed by
// GifCloseSource, or at once when the buffer cannot be had.
bool GifAttachSource(GifByteSource& source, HFILE file, uint8_t* buffer = nullptr);

// The next byte, 0..255, or kGifEndOfFile.
int16_t GifGetByte(GifByteSource& source);

// Copies the next `count` bytes (at most 32767; every caller passes at most
// 768) to `destination`, or skips them when it is null. Returns count (0
// when count is 0, with no load made), or kGifEndOfFile when the file ends
// first: then every byte up to the end has been consumed and, with a
// destination, stands at its start.
int16_t GifReadBytes(GifByteSource& source, uint16_t count, uint8_t* destination);

// Closes the file and releases the buffer's block, if the source has one.
// Call once for every source that GifOpenSource opened; harmless on a
// closed source.
void GifCloseSource(GifByteSource& source);

}  // namespace grafio
