#include "pcx/pcx_widen.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#define GRAFIO_PCX_SSE2_WIDENING 1
#include <emmintrin.h>
#endif

namespace grafio {
namespace {

// bytes[v] is what packed byte v widens to.
struct WideningTable {
    uint8_t bytes[256][2];
};

constexpr WideningTable MakeWideningTable() {
    WideningTable table{};
    for (uint32_t value = 0; value < 256; ++value) {
        for (uint32_t half = 0; half < 2; ++half) {
            const uint32_t pixels = (value >> (4 - 4 * half)) & 0x0F;  // two 2-bit pixels
            table.bytes[value][half] = static_cast<uint8_t>(((pixels >> 2) << 4) | (pixels & 3));
        }
    }
    return table;
}

constexpr WideningTable kWidening = MakeWideningTable();

#ifdef GRAFIO_PCX_SSE2_WIDENING
// Each byte's two 2-bit pixels (in its low four bits) moved to a nibble each.
inline __m128i SpreadPairs(__m128i pairs) {
    const __m128i firstPixels = _mm_and_si128(pairs, _mm_set1_epi8(0x0C));
    const __m128i secondPixels = _mm_and_si128(pairs, _mm_set1_epi8(0x03));
    // Within a 16-bit lane: bits 2 and 3 of each byte stay in their byte.
    return _mm_or_si128(_mm_slli_epi16(firstPixels, 2), secondPixels);
}
#endif

}  // namespace

void PcxWidenTwoBitPixels(const uint8_t* packed, uint32_t count, uint8_t* nibbles) {
    uint32_t i = 0;
#ifdef GRAFIO_PCX_SSE2_WIDENING
    // 16 packed bytes at a time: their high and low pixel pairs, interleaved,
    // are the 32 widened bytes' pairs.
    constexpr uint32_t kStep = 16;
    const __m128i lowNibbles = _mm_set1_epi8(0x0F);
    for (; i + kStep <= count; i += kStep) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + i));
        const __m128i highPairs = _mm_and_si128(_mm_srli_epi16(bytes, 4), lowNibbles);
        const __m128i lowPairs = _mm_and_si128(bytes, lowNibbles);
        uint8_t* out = nibbles + 2 * size_t{i};
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), SpreadPairs(_mm_unpacklo_epi8(highPairs, lowPairs)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kStep), SpreadPairs(_mm_unpackhi_epi8(highPairs, lowPairs)));
    }
#endif
    for (; i < count; ++i) std::memcpy(nibbles + 2 * size_t{i}, kWidening.bytes[packed[i]], 2);
}

}  // namespace grafio
