// The tests' BMP encoder: a file header before a body, and whole files with
// a 40-byte header. Free of any test framework (the fixture writer uses it
// too).
#pragma once

#include <cstdint>

#include "tests/support/bytes.h"

namespace grafio::test::bmp {

// A 14-byte file header followed by `body`, with bfSize and bfOffBits as
// given (the reader reads neither).
inline Bytes BmpFile(const Bytes& body, uint32_t bfSize, uint32_t bitsOffset = 14 + 40) {
    return ByteWriter().text("BM").u32(bfSize).u16(0).u16(0).u32(bitsOffset).raw(body).bytes();
}

// A BMP file with a 40-byte header: `table` (blue, green, red, 0 quads or
// bit-field masks) and `rows` as given, the file header consistent.
inline Bytes InfoBmp(int32_t width, int32_t height, uint16_t bitCount, const Bytes& table, const Bytes& rows,
                     uint32_t clrUsed = 0, int32_t pelsPerMetre = 0, uint32_t compression = 0) {
    ByteWriter file;
    file.text("BM").u32(14 + 40 + table.size() + rows.size()).u32(0).u32(14 + 40 + table.size());
    file.u32(40).u32(static_cast<uint32_t>(width)).u32(static_cast<uint32_t>(height)).u16(1).u16(bitCount);
    file.u32(compression).u32(rows.size());
    file.u32(static_cast<uint32_t>(pelsPerMetre)).u32(static_cast<uint32_t>(pelsPerMetre)).u32(clrUsed).u32(0);
    return file.raw(table).raw(rows).bytes();
}

// The bytes of a row of `width` pixels of `bitCount` bits, padded to 4.
inline uint32_t BmpStride(uint32_t width, uint32_t bitCount) { return (width * bitCount + 31) / 32 * 4; }

}  // namespace grafio::test::bmp
