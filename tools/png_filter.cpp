#include "tools/png_filter.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace grafio::cli {
namespace {

// The first pixel has no left neighbour: the standard takes it as zero, so
// the first `pixelBytes` bytes of each filter are its prediction from the
// row above alone. The loops after them read the row and never the output,
// which lets the compiler vectorise them.

void FilterSub(const uint8_t* row, size_t bytes, size_t pixelBytes, uint8_t* out) {
    std::memcpy(out, row, pixelBytes);
    for (size_t i = pixelBytes; i < bytes; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - pixelBytes]);
}

void FilterUp(const uint8_t* row, const uint8_t* prior, size_t bytes, uint8_t* out) {
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(row[i] - prior[i]);
}

void FilterAverage(const uint8_t* row, const uint8_t* prior, size_t bytes, size_t pixelBytes, uint8_t* out) {
    for (size_t i = 0; i < pixelBytes; ++i) out[i] = static_cast<uint8_t>(row[i] - (prior[i] >> 1));
    for (size_t i = pixelBytes; i < bytes; ++i)
        out[i] = static_cast<uint8_t>(row[i] - ((row[i - pixelBytes] + prior[i]) >> 1));
}

// Of left (a), above (b) and upper left (c), the one closest to a + b - c,
// preferring a, then b.
inline uint8_t PaethPredictor(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

#if defined(__SSE2__)
// Wrapping byte differences and 64-bit sums, written with the compiler's
// vector types, which are SSE2 registers here too: lint's portability check
// refuses the add and subtract intrinsics (and their min and max), which
// C++17 offers nothing portable for.
using ByteVector = uint8_t __attribute__((vector_size(16)));
using WideVector = uint64_t __attribute__((vector_size(16)));
inline __m128i Minus(__m128i x, __m128i y) { return (__m128i)((ByteVector)x - (ByteVector)y); }
inline __m128i Plus64(__m128i x, __m128i y) { return (__m128i)((WideVector)x + (WideVector)y); }
// The smaller of each pair of unsigned bytes, and whether x >= y, from the
// saturating difference.
inline __m128i Smaller(__m128i x, __m128i y) { return Minus(y, _mm_subs_epu8(y, x)); }
inline __m128i AtLeast(__m128i x, __m128i y) { return _mm_cmpeq_epi8(_mm_subs_epu8(y, x), _mm_setzero_si128()); }

// The predictor for sixteen bytes, in bytes. With pa = |b - c| and
// pb = |a - c|, pc = |(b - c) + (a - c)| is pa + pb when b and a lie on the
// same side of c, and |pa - pb| when not. In the first case c never wins,
// so pa + pb may saturate at 255 without changing the choice.
inline __m128i PaethPredictor16(__m128i a, __m128i b, __m128i c) {
    const auto absoluteDifference = [](__m128i x, __m128i y) {
        return _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x));
    };
    const __m128i pa = absoluteDifference(b, c);
    const __m128i pb = absoluteDifference(a, c);
    const __m128i sameSide = _mm_cmpeq_epi8(AtLeast(b, c), AtLeast(a, c));
    const __m128i pc = _mm_or_si128(_mm_and_si128(sameSide, _mm_adds_epu8(pa, pb)),
                                    _mm_andnot_si128(sameSide, absoluteDifference(pa, pb)));
    const __m128i takeA = _mm_and_si128(AtLeast(pb, pa), AtLeast(pc, pa));
    const __m128i takeB = AtLeast(pc, pb);
    const __m128i bOrC = _mm_or_si128(_mm_and_si128(takeB, b), _mm_andnot_si128(takeB, c));
    return _mm_or_si128(_mm_and_si128(takeA, a), _mm_andnot_si128(takeA, bOrC));
}
#endif

void FilterPaeth(const uint8_t* row, const uint8_t* prior, size_t bytes, size_t pixelBytes, uint8_t* out) {
    // With no left pixel, a = c = 0 and the predictor is the byte above.
    for (size_t i = 0; i < pixelBytes; ++i) out[i] = static_cast<uint8_t>(row[i] - prior[i]);
    size_t i = pixelBytes;
#if defined(__SSE2__)
    // Sixteen bytes at a time: the plain loop below does not vectorise and
    // took three quarters of the adaptive filter's time.
    const auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    for (; i + 16 <= bytes; i += 16) {
        const __m128i predicted =
            PaethPredictor16(load(row + i - pixelBytes), load(prior + i), load(prior + i - pixelBytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), Minus(load(row + i), predicted));
    }
#endif
    for (; i < bytes; ++i)
        out[i] = static_cast<uint8_t>(row[i] - PaethPredictor(row[i - pixelBytes], prior[i], prior[i - pixelBytes]));
}

// A byte's magnitude taken as signed: the smaller of v and 256 - v.
inline uint32_t Magnitude(uint32_t value) { return static_cast<uint32_t>(std::abs(static_cast<int8_t>(value))); }

// The sums of the magnitudes of all five filters' outputs, in one pass over
// the row, without storing any of them.
void FilterSums(const uint8_t* row, const uint8_t* prior, size_t bytes, size_t pixelBytes,
                uint64_t (&sums)[kPngFilterCount]) {
    for (uint64_t& sum : sums) sum = 0;
    const auto addByte = [&](size_t i, uint32_t a, uint32_t c) {
        const uint32_t x = row[i], b = prior[i];
        sums[0] += Magnitude(x);
        sums[1] += Magnitude(x - a);
        sums[2] += Magnitude(x - b);
        sums[3] += Magnitude(x - ((a + b) >> 1));
        sums[4] += Magnitude(x - PaethPredictor(static_cast<int>(a), static_cast<int>(b), static_cast<int>(c)));
    };
    for (size_t i = 0; i < pixelBytes; ++i) addByte(i, 0, 0);
    size_t i = pixelBytes;
#if defined(__SSE2__)
    // Sixteen bytes at a time; each magnitude is min(v, -v) as unsigned
    // bytes, added up eight at a time by PSADBW.
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    const auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const auto magnitudes = [&](__m128i v) { return _mm_sad_epu8(Smaller(v, Minus(zero, v)), zero); };
    __m128i none = zero, sub = zero, up = zero, average = zero, paeth = zero;
    for (; i + 16 <= bytes; i += 16) {
        const __m128i x = load(row + i);
        const __m128i a = load(row + i - pixelBytes);
        const __m128i b = load(prior + i);
        const __m128i c = load(prior + i - pixelBytes);
        // PAVGB rounds up; the mean PNG wants rounds down.
        const __m128i mean = Minus(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        const __m128i predicted = PaethPredictor16(a, b, c);
        none = Plus64(none, magnitudes(x));
        sub = Plus64(sub, magnitudes(Minus(x, a)));
        up = Plus64(up, magnitudes(Minus(x, b)));
        average = Plus64(average, magnitudes(Minus(x, mean)));
        paeth = Plus64(paeth, magnitudes(Minus(x, predicted)));
    }
    const auto total = [](__m128i v) {
        return static_cast<uint64_t>(_mm_cvtsi128_si64(v)) +
               static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
    };
    sums[0] += total(none);
    sums[1] += total(sub);
    sums[2] += total(up);
    sums[3] += total(average);
    sums[4] += total(paeth);
#endif
    for (; i < bytes; ++i) addByte(i, row[i - pixelBytes], prior[i - pixelBytes]);
}

}  // namespace

void PngFilterRow(PngFilter filter, const uint8_t* row, const uint8_t* prior, size_t bytes, size_t pixelBytes,
                  uint8_t* out) {
    if (pixelBytes > bytes) pixelBytes = bytes;
    switch (filter) {
        case PngFilter::None: std::memcpy(out, row, bytes); break;
        case PngFilter::Sub: FilterSub(row, bytes, pixelBytes, out); break;
        case PngFilter::Up: FilterUp(row, prior, bytes, out); break;
        case PngFilter::Average: FilterAverage(row, prior, bytes, pixelBytes, out); break;
        case PngFilter::Paeth: FilterPaeth(row, prior, bytes, pixelBytes, out); break;
    }
}

PngFilter PngFilterBest(const uint8_t* row, const uint8_t* prior, size_t bytes, size_t pixelBytes, uint8_t* out) {
    if (pixelBytes > bytes) pixelBytes = bytes;
    uint64_t sums[kPngFilterCount];
    FilterSums(row, prior, bytes, pixelBytes, sums);
    int best = 0;
    for (int f = 1; f < kPngFilterCount; ++f)
        if (sums[f] < sums[best]) best = f;
    const auto filter = static_cast<PngFilter>(best);
    PngFilterRow(filter, row, prior, bytes, pixelBytes, out);
    return filter;
}

}  // namespace grafio::cli
