#include "pixels/dib_kernels.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define GRAFIO_X86_KERNELS 1
// The intrinsics are usable in functions built for SSSE3 whatever the
// compiler's baseline; the processor is asked before any of them runs.
#include <emmintrin.h>
#include <tmmintrin.h>
#else
#define GRAFIO_X86_KERNELS 0
#endif

namespace grafio {

namespace {

std::atomic<bool> plainAsked{false};

void Store(uint8_t* at, uint32_t pixel) { std::memcpy(at, &pixel, 4); }

// ---- The plain loops ---------------------------------------------------------

void BgrPlain(const uint8_t* in, uint8_t* out, uint32_t width, bool bgra) {
    const size_t red = bgra ? 2 : 0;
    const size_t blue = 2 - red;
    for (uint32_t x = 0; x < width; ++x, in += 3, out += 4) {
        out[blue] = in[0];
        out[1] = in[1];
        out[red] = in[2];
        out[3] = 255;
    }
}

void IndicesPlain(const uint8_t* in, uint8_t* out, uint32_t width, const uint32_t* palette) {
    uint32_t x = 0;
    for (; x + 4 <= width; x += 4, in += 4, out += 16) {
        const uint32_t a = palette[in[0]], b = palette[in[1]], c = palette[in[2]], d = palette[in[3]];
        Store(out, a);
        Store(out + 4, b);
        Store(out + 8, c);
        Store(out + 12, d);
    }
    for (; x < width; ++x, ++in, out += 4) Store(out, palette[*in]);
}

uint32_t Bytes32Plain(const uint8_t* in, uint8_t* out, uint32_t width, const ByteShuffle& shuffle) {
    uint8_t fill[4];
    std::memcpy(fill, &shuffle.fill, 4);
    uint32_t alphas = 0;
    for (uint32_t x = 0; x < width; ++x, in += 4, out += 4) {
        for (int i = 0; i < 4; ++i) out[i] = (shuffle.from[i] >= 0 ? in[shuffle.from[i]] : 0) | fill[i];
        if (shuffle.alphaByte >= 0) alphas |= in[shuffle.alphaByte];
    }
    return alphas;
}

void FillPlain(uint8_t* out, uint32_t count, uint32_t pixel) {
    for (uint32_t i = 0; i < count; ++i, out += 4) Store(out, pixel);
}

// ---- SSE2 and SSSE3 ------------------------------------------------------------

#if GRAFIO_X86_KERNELS

bool ProcessorHasSsse3() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}

// Lanes of four output pixels built from the four pixels' table entries.
__attribute__((target("sse2"))) __m128i Four(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    const __m128i ab =
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(a)), _mm_cvtsi32_si128(static_cast<int>(b)));
    const __m128i cd =
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(c)), _mm_cvtsi32_si128(static_cast<int>(d)));
    return _mm_unpacklo_epi64(ab, cd);
}

__attribute__((target("sse2"))) void IndicesSse2(const uint8_t* in, uint8_t* out, uint32_t width,
                                                 const uint32_t* palette) {
    uint32_t x = 0;
    for (; x + 8 <= width; x += 8, in += 8, out += 32) {
        const __m128i low = Four(palette[in[0]], palette[in[1]], palette[in[2]], palette[in[3]]);
        const __m128i high = Four(palette[in[4]], palette[in[5]], palette[in[6]], palette[in[7]]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), high);
    }
    IndicesPlain(in, out, width - x, palette);
}

__attribute__((target("sse2"))) void FillSse2(uint8_t* out, uint32_t count, uint32_t pixel) {
    const __m128i four = _mm_set1_epi32(static_cast<int>(pixel));
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4, out += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(out), four);
    FillPlain(out, count - i, pixel);
}

// Sixteen pixels a step: 48 input bytes in three loads, each quarter moved
// to the front of a register and spread to four output pixels by one
// shuffle. Never reads past the row's last pixel.
__attribute__((target("ssse3"))) void BgrSsse3(const uint8_t* in, uint8_t* out, uint32_t width, bool bgra) {
    const __m128i spread = bgra ? _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1)
                                : _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16, in += 48, out += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
        const __m128i quarters[4] = {a, _mm_alignr_epi8(b, a, 12), _mm_alignr_epi8(c, b, 8), _mm_srli_si128(c, 4)};
        for (size_t q = 0; q < 4; ++q) {
            const __m128i pixels = _mm_or_si128(_mm_shuffle_epi8(quarters[q], spread), opaque);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * q), pixels);
        }
    }
    BgrPlain(in, out, width - x, bgra);
}

__attribute__((target("ssse3"))) uint32_t Bytes32Ssse3(const uint8_t* in, uint8_t* out, uint32_t width,
                                                       const ByteShuffle& shuffle) {
    alignas(16) int8_t lanes[16];
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 4; ++i)
            lanes[4 * k + i] = shuffle.from[i] >= 0 ? static_cast<int8_t>(4 * k + shuffle.from[i]) : int8_t{-1};
    const __m128i spread = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
    const __m128i fill = _mm_set1_epi32(static_cast<int>(shuffle.fill));
    __m128i seen = _mm_setzero_si128();
    uint32_t x = 0;
    for (; x + 8 <= width; x += 8, in += 32, out += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
        seen = _mm_or_si128(seen, _mm_or_si128(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_shuffle_epi8(a, spread), fill));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_or_si128(_mm_shuffle_epi8(b, spread), fill));
    }
    uint32_t alphas = Bytes32Plain(in, out, width - x, shuffle);
    if (shuffle.alphaByte >= 0) {
        alignas(16) uint8_t bytes[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(bytes), seen);
        for (int k = 0; k < 4; ++k) alphas |= bytes[4 * k + shuffle.alphaByte];
    }
    return alphas;
}

#endif

bool UseVectors() {
#if GRAFIO_X86_KERNELS
    static const bool present = ProcessorHasSsse3();
    return present && !plainAsked.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

}  // namespace

bool DibVectorKernels() { return UseVectors(); }

void DibUsePlainKernels(bool plain) { plainAsked.store(plain, std::memory_order_relaxed); }

void DibRowBgr(const uint8_t* in, uint8_t* out, uint32_t width, bool bgra) {
#if GRAFIO_X86_KERNELS
    if (UseVectors()) return BgrSsse3(in, out, width, bgra);
#endif
    BgrPlain(in, out, width, bgra);
}

void DibRowIndices(const uint8_t* in, uint8_t* out, uint32_t width, const uint32_t* palette) {
#if GRAFIO_X86_KERNELS
    if (UseVectors()) return IndicesSse2(in, out, width, palette);
#endif
    IndicesPlain(in, out, width, palette);
}

uint32_t DibRowBytes32(const uint8_t* in, uint8_t* out, uint32_t width, const ByteShuffle& shuffle) {
#if GRAFIO_X86_KERNELS
    if (UseVectors()) return Bytes32Ssse3(in, out, width, shuffle);
#endif
    return Bytes32Plain(in, out, width, shuffle);
}

void DibRowFill(uint8_t* out, uint32_t count, uint32_t pixel) {
#if GRAFIO_X86_KERNELS
    if (UseVectors()) return FillSse2(out, count, pixel);
#endif
    FillPlain(out, count, pixel);
}

}  // namespace grafio
