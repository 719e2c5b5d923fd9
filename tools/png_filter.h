// PNG row filters (PNG, second edition, section 9): each byte of a row
// becomes its difference from a prediction made of the byte one pixel to the
// left, the byte above, or both. Deflate then sees the small differences of
// a smooth picture instead of its values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace grafio::cli {

enum class PngFilter : uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

constexpr int kPngFilterCount = 5;

// Filters `bytes` bytes of `row` into `out`. `prior` is the row above (all
// zeros for the first row); `pixelBytes` is the distance to the byte one
// pixel to the left (1 for pixels smaller than a byte).
void PngFilterRow(PngFilter filter, const uint8_t* row, const uint8_t* prior, size_t bytes, size_t pixelBytes,
                  uint8_t* out);

// The filter whose output has the smallest sum of absolute values, each
// byte read as signed (the heuristic the PNG standard suggests and libpng
// uses; the lowest-numbered among equals), and writes that output to `out`.
PngFilter PngFilterBest(const uint8_t* row, const uint8_t* prior, size_t bytes, size_t pixelBytes, uint8_t* out);

}  // namespace grafio::cli
