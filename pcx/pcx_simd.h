// PCX with SSSE3: a row decoder that decodes byte-for-byte packets 16
// input bytes at a time, and a plane merger that makes 128 pixels at a
// time, for processors that have the instructions (checked at run time; the
// library's baseline is plain SSE2 or no x86 at all).
#pragma once

#include "pcx/pcx_planes.h"
#include "pcx/pcx_row_decoder.h"

namespace grafio {

// True when this build has the SSSE3 row decoder and the processor runs it.
bool PcxSsse3Supported();

// A PcxRowDecoder (see pcx/pcx_row_decoder.h). Each step takes 16 packet bytes
// and finds the count bytes among them (one that ends a step leaves its
// value to the next). Where the step holds runs of one and two only, one
// byte shuffle per 8-byte half drops the count bytes of runs of one, puts
// the value in place of those of runs of two, and the rest is stored at
// once; a run of 0 or 3 to 63 bytes is stored with 16-byte copies of its
// value. Where fewer than 17 bytes are buffered or fewer than 16 bytes of
// the row are left, it goes on a packet at a time; it stops only before a
// packet that is not buffered whole or would land at or past `limit`.
// Only to be called when PcxSsse3Supported().
PcxRowProgress PcxDecodeRowSsse3(const uint8_t* in, const uint8_t* end, uint8_t* row, uint32_t column, uint32_t limit);

// A PcxPlaneMerger (see pcx/pcx_planes.h): byte-shuffle lookups turn
// 16 bytes of every plane into 64 DIB bytes at once. Only to be called when
// PcxSsse3Supported().
void PcxMergePlanesSsse3(const uint8_t* line, uint32_t planeStride, uint32_t planes, uint32_t groups, uint8_t* row);

// True when this build has the AVX-512 row decoder and the processor runs
// it (with the byte and bit manipulation extensions, and SSSE3).
bool PcxAvx512Supported();

// A PcxRowDecoder that takes 64 packet bytes a step: the count bytes among
// them found at once, each stretch of runs of one and two and literals
// stored with one compress (count bytes of runs of one dropped, those of
// runs of two replaced by the value), each other run with one 64-byte
// store of its value. Where a store would reach past `limit`, or with 64
// bytes or fewer buffered, it hands over to PcxDecodeRowSsse3 and stops
// where that stops. Only to be called when PcxAvx512Supported()
// (pcx/pcx_avx512.cpp).
PcxRowProgress PcxDecodeRowAvx512(const uint8_t* in, const uint8_t* end, uint8_t* row, uint32_t column, uint32_t limit);

}  // namespace grafio
