// The row decoders: the inner loop of one-plane PCX images, which turns
// buffered run-length packets into row bytes as fast as this processor
// allows. Chosen once per call, so that tests can run each of them through
// the whole reader.
#pragma once

#include <cstdint>

namespace grafio {

// A byte with both top bits set (0xC0 or more) starts a run; its low six
// bits are the run's length.
constexpr uint8_t kPcxRunFlags = 0xC0;
constexpr uint8_t kPcxRunLength = 0x3F;

// Where a row decoder stopped: the first packet byte it left, and the row
// byte after the last one it decoded.
struct PcxRowProgress {
    const uint8_t* in;
    uint32_t column;
};

// A row decoder decodes one-plane packets from [in, end) straight into row
// bytes from column on, for as long as it can without a check per byte
// (nothing when column is at or past `limit`, in the fill of a scan line
// longer than the row).
// It reads below `end` only and stores below `row + limit` only, decodes
// only packets whose bytes all land below `limit`, stops at a packet
// boundary and may stop at once. It may also store bytes after the last
// one it decoded (below `limit`): those belong to packets still to come,
// which store them again.
using PcxRowDecoder = PcxRowProgress (*)(const uint8_t* in, const uint8_t* end, uint8_t* row, uint32_t column,
                                         uint32_t limit);

// The plain row decoder, a byte at a time: it runs while a whole packet is
// buffered and the row has room for a run of 63 bytes and the 8 bytes
// every run stores at once.
PcxRowProgress PcxDecodeRowScalar(const uint8_t* in, const uint8_t* end, uint8_t* row, uint32_t column, uint32_t limit);

// The fastest row decoder this processor runs (pcx/pcx_simd.h).
PcxRowDecoder PcxFastestRowDecoder();

}  // namespace grafio
