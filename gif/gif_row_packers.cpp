#include "gif/gif_row_packers.h"

#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define GRAFIO_GIF_X86_PACKERS 1
#include <immintrin.h>
#endif

namespace grafio {

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the packers read eight pixels as one little-endian word");

constexpr uint64_t kLowBitOfEachByte = 0x0101010101010101ull;
constexpr uint64_t kLowNibbleOfEachByte = 0x0F0F0F0F0F0F0F0Full;
// Multiplying the eight 0/1 bytes of a word by this gathers byte i into bit
// 63 - i (no two partial products meet, so nothing carries), which puts the
// first pixel into the most significant bit of the top byte.
constexpr uint64_t kGatherBitsFirstHigh = 0x8040201008040201ull;

uint64_t LoadEightPixels(const uint8_t* data) {
    uint64_t word;
    std::memcpy(&word, data, sizeof word);
    return word;
}

// Eight 1-bit pixels as one byte, the first in bit 7.
uint8_t PackEightBits(const uint8_t* data) {
    return static_cast<uint8_t>(((LoadEightPixels(data) & kLowBitOfEachByte) * kGatherBitsFirstHigh) >> 56);
}

// Two 4-bit pixels as one byte, the first in the high nibble.
uint8_t PackTwoNibbles(const uint8_t* data) { return static_cast<uint8_t>(((data[0] & 0x0F) << 4) | (data[1] & 0x0F)); }

// Eight 4-bit pixels as four bytes.
void PackEightNibbles(const uint8_t* data, uint8_t* out) {
    uint64_t word = LoadEightPixels(data) & kLowNibbleOfEachByte;
    word = ((word << 4) | (word >> 8)) & 0x00FF00FF00FF00FFull;  // each pair in the low byte of its 16 bits
    word = (word | (word >> 8)) & 0x0000FFFF0000FFFFull;
    word = (word | (word >> 16)) & 0x00000000FFFFFFFFull;
    const uint32_t packed = static_cast<uint32_t>(word);
    std::memcpy(out, &packed, sizeof packed);
}

void PackBitsPlain(const uint8_t* data, uint32_t count, uint8_t* out) {
    for (; count >= 8; count -= 8, data += 8) *out++ = PackEightBits(data);
}

void PackNibblesPlain(const uint8_t* data, uint32_t count, uint8_t* out) {
    for (; count >= 8; count -= 8, data += 8, out += 4) PackEightNibbles(data, out);
    for (; count >= 2; count -= 2, data += 2) *out++ = PackTwoNibbles(data);
}

#ifdef GRAFIO_GIF_X86_PACKERS

// Sixteen 1-bit pixels as two bytes. The bit gather (movemask) takes byte i
// into bit i, so each group of eight is first turned end for end to put its
// first pixel into bit 7.
__attribute__((target("sse2"))) void PackBitsSse2(const uint8_t* data, uint32_t count, uint8_t* out) {
    for (; count >= 16; count -= 16, data += 16, out += 2) {
        __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
        pixels = _mm_shufflehi_epi16(_mm_shufflelo_epi16(pixels, _MM_SHUFFLE(0, 1, 2, 3)), _MM_SHUFFLE(0, 1, 2, 3));
        pixels = _mm_or_si128(_mm_slli_epi16(pixels, 8), _mm_srli_epi16(pixels, 8));
        // Each byte's low bit to its top bit, where movemask reads it.
        const uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(pixels, 7)));
        out[0] = static_cast<uint8_t>(bits);
        out[1] = static_cast<uint8_t>(bits >> 8);
    }
    PackBitsPlain(data, count, out);
}

// Sixteen 4-bit pixels as eight bytes.
__attribute__((target("sse2"))) void PackNibblesSse2(const uint8_t* data, uint32_t count, uint8_t* out) {
    for (; count >= 16; count -= 16, data += 16, out += 8) {
        const __m128i pixels =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), _mm_set1_epi8(0x0F));
        // Each 16-bit lane holds a pair, the first pixel in its low byte.
        const __m128i first = _mm_and_si128(_mm_slli_epi16(pixels, 4), _mm_set1_epi16(0x00F0));
        const __m128i second = _mm_srli_epi16(pixels, 8);
        const __m128i pairs = _mm_or_si128(first, second);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(pairs, pairs));
    }
    PackNibblesPlain(data, count, out);
}

// Thirty-two 1-bit pixels as four bytes: each group of eight turned end for
// end by one shuffle, then the gather.
__attribute__((target("avx2"))) void PackBitsAvx2(const uint8_t* data, uint32_t count, uint8_t* out) {
    const __m256i endForEnd = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,  //
                                               7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    for (; count >= 32; count -= 32, data += 32, out += 4) {
        const __m256i pixels =
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data)), endForEnd);
        const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(pixels, 7)));
        std::memcpy(out, &bits, sizeof bits);
    }
    PackBitsPlain(data, count, out);
}

// Thirty-two 4-bit pixels as sixteen bytes: each pair multiplied into one
// byte (first × 16 + second), the 16-bit results narrowed to bytes.
__attribute__((target("avx2"))) void PackNibblesAvx2(const uint8_t* data, uint32_t count, uint8_t* out) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i weights = _mm256_set1_epi16(0x0110);  // bytes 16, 1
    for (; count >= 32; count -= 32, data += 32, out += 16) {
        const __m256i pixels = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data)), nibble);
        const __m256i pairs = _mm256_maddubs_epi16(pixels, weights);
        // Narrowing works within each 128-bit half; the halves' low words
        // then hold the 16 bytes in order once gathered.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(pairs, pairs), _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    }
    PackNibblesPlain(data, count, out);
}

// Sixty-four 1-bit pixels as eight bytes: each group of eight turned end for
// end, then one test of every byte's low bit into a 64-bit mask.
__attribute__((target("avx512f,avx512bw"))) void PackBitsAvx512(const uint8_t* data, uint32_t count, uint8_t* out) {
    const __m512i endForEnd =
        _mm512_set_epi64(0x08090A0B0C0D0E0Full, 0x0001020304050607ull, 0x08090A0B0C0D0E0Full, 0x0001020304050607ull,
                         0x08090A0B0C0D0E0Full, 0x0001020304050607ull, 0x08090A0B0C0D0E0Full, 0x0001020304050607ull);
    const __m512i lowBit = _mm512_set1_epi8(1);
    for (; count >= 64; count -= 64, data += 64, out += 8) {
        const __m512i pixels = _mm512_shuffle_epi8(_mm512_loadu_si512(data), endForEnd);
        const uint64_t bits = _mm512_test_epi8_mask(pixels, lowBit);
        std::memcpy(out, &bits, sizeof bits);
    }
    PackBitsAvx2(data, count, out);
}

// Sixty-four 4-bit pixels as thirty-two bytes: the pairs multiplied into
// 16-bit lanes, then narrowed to bytes in order.
__attribute__((target("avx512f,avx512bw"))) void PackNibblesAvx512(const uint8_t* data, uint32_t count, uint8_t* out) {
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    const __m512i weights = _mm512_set1_epi16(0x0110);  // bytes 16, 1
    for (; count >= 64; count -= 64, data += 64, out += 32) {
        const __m512i pixels = _mm512_and_si512(_mm512_loadu_si512(data), nibble);
        const __m256i bytes = _mm512_maskz_cvtepi16_epi8(~__mmask32{0}, _mm512_maddubs_epi16(pixels, weights));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
    }
    PackNibblesAvx2(data, count, out);
}

bool Avx512Supported() {
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512f") != 0;
    }();
    return supported;
}

bool Avx2Supported() {
    // (The explicit init makes the answer right even for a call made from
    // a host's static constructor, before the run time's own.)
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return supported;
}

bool Sse2Supported() {
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("sse2") != 0;
    }();
    return supported;
}

#endif

}  // namespace

constexpr uint32_t kSets = 4;  // plain, SSE2, AVX2, AVX-512

const GifPackers& GifPlainPackers() {
    static const GifPackers plain{PackBitsPlain, PackNibblesPlain};
    return plain;
}

uint32_t GifPackerSetsHere(GifNamedPackers* sets, uint32_t capacity) {
    uint32_t count = 0;
    auto add = [&](const char* name, GifPackers packers) {
        if (count < capacity) sets[count] = GifNamedPackers{name, packers};
        ++count;
    };
    add("plain", GifPlainPackers());
#ifdef GRAFIO_GIF_X86_PACKERS
    if (Sse2Supported()) add("sse2", {PackBitsSse2, PackNibblesSse2});
    if (Avx2Supported()) add("avx2", {PackBitsAvx2, PackNibblesAvx2});
    if (Avx2Supported() && Avx512Supported()) add("avx512", {PackBitsAvx512, PackNibblesAvx512});
#endif
    return count;
}

const GifPackers& GifFastestPackers() {
    static const GifPackers fastest = [] {
        GifNamedPackers sets[kSets];
        const uint32_t count = GifPackerSetsHere(sets, kSets);
        return sets[(count < kSets ? count : kSets) - 1].packers;
    }();
    return fastest;
}

}  // namespace grafio
