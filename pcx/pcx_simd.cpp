#include "pcx/pcx_simd.h"

#include <cstddef>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define GRAFIO_PCX_SSSE3_DECODER 1
#include <immintrin.h>
#endif

namespace grafio {

#ifdef GRAFIO_PCX_SSSE3_DECODER
// The SSSE3 row decoder is x86 by intent; the plain one serves every other target.
namespace {

constexpr uint32_t kChunk = 16;  // packet bytes looked at per step

// Shuffle indices that gather the bytes of an 8-byte half whose bits are
// set in the key, in order, to the front; 0x80 fills the rest with zero.
struct CompactTable {
    uint8_t indices[256][8];
    uint8_t kept[256];  // how many bits the key has
};

constexpr CompactTable MakeCompactTable() {
    CompactTable table{};
    for (uint32_t key = 0; key < 256; ++key) {
        uint32_t kept = 0;
        for (uint32_t bit = 0; bit < 8; ++bit)
            if (key & (1u << bit)) table.indices[key][kept++] = static_cast<uint8_t>(bit);
        for (uint32_t slot = kept; slot < 8; ++slot) table.indices[key][slot] = 0x80;
        table.kept[key] = static_cast<uint8_t>(kept);
    }
    return table;
}

constexpr CompactTable kCompact = MakeCompactTable();

// The count bytes among 16 packet bytes if the first of them starts a
// packet. A byte of 0xC0 or more is a count byte unless the byte before it
// is one (then it is that run's value), so within a stretch of such bytes
// they alternate count, value, count... from the stretch's first byte on.
// `high` has bit i set for byte i of 0xC0 or more.
inline uint32_t CountBytes(uint32_t high) {
    constexpr uint32_t kEven = 0x5555;
    constexpr uint32_t kOdd = 0xAAAA;
    const uint32_t firsts = high & ~(high << 1);
    // Adding a stretch's first bit carries through the whole stretch and
    // clears it: what stays set are the stretches that start at even bytes.
    const uint32_t evenStretches = high & (high + (firsts & kOdd));
    const uint32_t oddStretches = high & ~evenStretches;
    return (evenStretches & kEven) | (oddStretches & kOdd);
}

// The bytes of the half at `offset` (0 or 8) of `bytes` whose bits are set
// in the key, gathered to the front. (Or-ing the offset in adds it to each
// index below 8 and keeps the fillers 0x80 or more.)
__attribute__((target("ssse3"))) inline __m128i Compact(__m128i bytes, uint32_t key, uint32_t offset) {
    __m128i indices = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompact.indices[key]));
    indices = _mm_or_si128(indices, _mm_set1_epi8(static_cast<char>(offset)));
    return _mm_shuffle_epi8(bytes, indices);
}

// Stores the packets of a step that are runs of one and two and literals:
// the bytes in `keep` in order, a count byte of a run of two (in
// `doubled`) replaced by the byte after it. Stores 16 bytes from `column`
// on; returns the column after those kept.
__attribute__((target("ssse3"))) inline uint32_t StoreShortPackets(__m128i bytes, __m128i nextBytes, uint32_t doubled,
                                                                   uint32_t keep, uint8_t* row, uint32_t column) {
    // The doubled mask as 16 bytes of 0 or 0xFF.
    const __m128i spreadMask = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
    const __m128i maskBits = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m128i doubledBytes = _mm_cmpeq_epi8(
        _mm_and_si128(_mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(doubled)), spreadMask), maskBits), maskBits);
    const __m128i values = _mm_or_si128(_mm_andnot_si128(doubledBytes, bytes), _mm_and_si128(doubledBytes, nextBytes));
    const uint32_t lowKeep = keep & 0xFF;
    const uint32_t highKeep = keep >> 8;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row + column), Compact(values, lowKeep, 0));
    column += kCompact.kept[lowKeep];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row + column), Compact(values, highKeep, 8));
    return column + kCompact.kept[highKeep];
}

}  // namespace

bool PcxSsse3Supported() {
    // (The explicit init makes the answer right even for a call made from
    // a host's static constructor, before the run time's own.)
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return supported;
}

__attribute__((target("ssse3"))) PcxRowProgress PcxDecodeRowSsse3(const uint8_t* in, const uint8_t* end, uint8_t* row,
                                                                  uint32_t column, uint32_t limit) {
    const __m128i runFlags = _mm_set1_epi8(static_cast<char>(kPcxRunFlags));
    const __m128i runOfOne = _mm_set1_epi8(static_cast<char>(kPcxRunFlags | 1));
    const __m128i runOfTwo = _mm_set1_epi8(static_cast<char>(kPcxRunFlags | 2));
    // 1 when the last step ended with the count byte of a run of one or
    // two: this step's first byte is that run's value, not a count byte.
    // carriedStored is 1 when the run was of two (its first copy, from the
    // count byte's place, is stored already).
    uint32_t carried = 0;
    uint32_t carriedStored = 0;

    // Every store below lands in [column, column + 16) or, for a long run,
    // in [column, column + its count rounded up to 16), both checked
    // against `limit`. The step's 16 bytes and the one after them (the
    // value of a count byte that ends the step) are all below `end`.
    while (column + kChunk <= limit && end - in > static_cast<ptrdiff_t>(kChunk)) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i nextBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 1));
        const uint32_t high =
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(bytes, runFlags), runFlags)));
        const uint32_t ones = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, runOfOne)));
        const uint32_t twos = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, runOfTwo)));
        // A carried value turns the stretch it starts the other way round;
        // done as a flip of the carry-free answer, so that the carry from
        // step to step is a short chain.
        const uint32_t firstStretch = high & ~(high + 1);
        const uint32_t counts = CountBytes(high) ^ (firstStretch & (0u - carried));
        const uint32_t longRuns = counts & ~(ones | twos);

        if (longRuns == 0) {
            // Runs of one and two only: the whole step at once, its last
            // count byte's value (if it ends with one) in the next step.
            column = StoreShortPackets(bytes, nextBytes, counts & twos, ~(counts & ones) & 0xFFFF, row, column);
            carried = counts >> 15;
            carriedStored = carried & (twos >> 15);
            in += kChunk;
            continue;
        }
        // The packets before the first longer run (or run of 0) at once,
        // then that run, and the next step from the packet after it.
        const uint32_t shortEnd = static_cast<uint32_t>(__builtin_ctz(longRuns));
        const uint32_t before = (1u << shortEnd) - 1;
        column = StoreShortPackets(bytes, nextBytes, counts & twos & before, before & ~(counts & ones), row, column);
        in += shortEnd;
        carried = 0;
        carriedStored = 0;
        const uint32_t count = in[0] & kPcxRunLength;
        const uint32_t rounded = (count + kChunk - 1) & ~(kChunk - 1);
        if (column + rounded > limit) break;  // for the packet-by-packet loop below
        const __m128i copies = _mm_set1_epi8(static_cast<char>(in[1]));
        for (uint32_t at = 0; at < rounded; at += kChunk)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + column + at), copies);
        column += count;
        in += 2;
    }
    // A run whose count byte ended the last step is taken again whole;
    // what was stored of it is stored again.
    in -= carried;
    column -= carriedStored;

    // Near the end of the row or of the buffered bytes: a packet at a time,
    // each buffered whole and landing below `limit`.
    while (in < end && column < limit) {
        const uint8_t first = in[0];
        if (first < kPcxRunFlags) {
            row[column++] = first;
            ++in;
            continue;
        }
        const uint32_t count = first & kPcxRunLength;
        if (end - in < 2 || count > limit - column) break;
        std::memset(row + column, in[1], count);
        column += count;
        in += 2;
    }
    return {in, column};
}

#else

bool PcxSsse3Supported() { return false; }

PcxRowProgress PcxDecodeRowSsse3(const uint8_t* in, const uint8_t*, uint8_t*, uint32_t column, uint32_t) {
    return {in, column};
}

#endif

}  // namespace grafio
