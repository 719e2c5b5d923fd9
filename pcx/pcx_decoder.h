// PCX pixel stage: the run-length packets after the header, decoded
// straight into the result block's pixel area, with planar 4-, 8- and
// 16-colour data expanded into 4-bit pixels, 2-bit pixels widened to 4 bits
// and true-colour planes interleaved.
#pragma once

#include <cstdint>

#include "pcx/pcx_header.h"
#include "pcx/pcx_kernels.h"
#include "platform/kernel.h"

namespace grafio {

// Packet reads take their bytes from one buffer of this size, refilled
// with a single _lread each time it runs empty: large enough that the
// calls cost little beside the decoding, small enough to stay in the
// processor's second-level cache.
constexpr uint32_t kPcxReadBufferSize = 128 * 1024;

constexpr int16_t kPcxPacketRead = 0;
constexpr int16_t kPcxEndOfFile = -1;  // the file ended or a read failed

// Buffered reading of the image data, owned by one call.
struct PcxPacketSource {
    // Set once: the open file, positioned at the image data when the
    // source starts, and a buffer of kPcxReadBufferSize bytes.
    HFILE file;
    uint8_t* buffer;
    // Changes while decoding: bytes [next, held) of the buffer are unread;
    // held is 0 to kPcxReadBufferSize, 0 once the file has ended.
    uint32_t next;
    uint32_t held;
    // Set when the file ended by a failed read rather than at its end.
    bool readFailed;
};

// Refills the buffer from the file; false when the file has no more bytes
// or the read fails.
bool PcxRefill(PcxPacketSource& source);

inline bool PcxNextByte(PcxPacketSource& source, uint8_t& byte) {
    if (source.next == source.held && !PcxRefill(source)) return false;
    byte = source.buffer[source.next++];
    return true;
}

// One run-length packet: a byte below 0xC0 stands for itself once; a byte
// with both top bits set gives in its low six bits how often the byte after
// it repeats (0 to 63 times).
inline int16_t PcxReadPacket(uint8_t& value, uint32_t& count, PcxPacketSource& source) {
    uint8_t first;
    if (!PcxNextByte(source, first)) return kPcxEndOfFile;
    if (first < kPcxRunFlags) {
        value = first;
        count = 1;
        return kPcxPacketRead;
    }
    if (!PcxNextByte(source, value)) return kPcxEndOfFile;
    count = first & kPcxRunLength;
    return kPcxPacketRead;
}

// The result block's pixel area: height rows of stride bytes, the bottom
// row of the picture first; all zero on entry unless PcxWritesWholeRows.
struct PcxPixelArea {
    uint8_t* pixels;
    uint32_t stride;
    uint32_t height;
};

// True when decoding the image writes every byte of every row of the pixel
// area (rows of `stride` bytes), so that it need not start out zeroed.
bool PcxWritesWholeRows(const PcxImage& image, uint32_t stride);

// Decodes the whole image into the pixel area with the given kernels. False, with
// the reason noted, when the file ends before the image is complete, a run
// reaches past its end, or the file cannot be positioned or read; what was
// placed by then is left as it is.
bool PcxDecodeImage(HFILE file, const PcxImage& image, const PcxPixelArea& area, const PcxKernels& kernels);

}  // namespace grafio
