#include "pcx/pcx_simd.h"

#include <cstddef>
#include <cstring>

#include "pcx/pcx_count_bytes.h"
#include "pcx/pcx_planes.h"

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

// Plane merging, 16 bytes of each plane (128 pixels) at a time. A plane
// byte's high nibble gives the DIB's bytes 4b and 4b + 1, its low nibble
// bytes 4b + 2 and 4b + 3; of a nibble's four pixels the first two make
// the first byte and the last two the second. kPairTables[n] maps a nibble
// to plane n's bits of those two bytes.
struct PairTable {
    alignas(16) uint8_t first[16];
    alignas(16) uint8_t second[16];
};

constexpr uint32_t kMergedPlanes = 4;

constexpr PairTable MakePairTable(uint32_t plane) {
    PairTable table{};
    for (uint32_t nibble = 0; nibble < 16; ++nibble) {
        table.first[nibble] = static_cast<uint8_t>(((nibble >> 3) & 1) << (4 + plane) | ((nibble >> 2) & 1) << plane);
        table.second[nibble] = static_cast<uint8_t>(((nibble >> 1) & 1) << (4 + plane) | (nibble & 1) << plane);
    }
    return table;
}

constexpr PairTable kPairTables[kMergedPlanes] = {MakePairTable(0), MakePairTable(1), MakePairTable(2),
                                                  MakePairTable(3)};

constexpr uint32_t kMergeStep = 16;  // plane bytes per step

// Merges plane bytes [at, at + 16) into DIB bytes [4 at, 4 at + 64).
template <uint32_t kPlanes>
__attribute__((target("ssse3"))) inline void MergeStep(const uint8_t* line, uint32_t planeStride, uint32_t at,
                                                       uint8_t* row) {
    const __m128i lowNibbles = _mm_set1_epi8(0x0F);
    __m128i highFirst = _mm_setzero_si128(), highSecond = _mm_setzero_si128();
    __m128i lowFirst = _mm_setzero_si128(), lowSecond = _mm_setzero_si128();
    for (uint32_t plane = 0; plane < kPlanes; ++plane) {
        const __m128i bytes =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + size_t{plane} * planeStride + at));
        const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), lowNibbles);
        const __m128i low = _mm_and_si128(bytes, lowNibbles);
        const __m128i first = _mm_load_si128(reinterpret_cast<const __m128i*>(kPairTables[plane].first));
        const __m128i second = _mm_load_si128(reinterpret_cast<const __m128i*>(kPairTables[plane].second));
        highFirst = _mm_or_si128(highFirst, _mm_shuffle_epi8(first, high));
        highSecond = _mm_or_si128(highSecond, _mm_shuffle_epi8(second, high));
        lowFirst = _mm_or_si128(lowFirst, _mm_shuffle_epi8(first, low));
        lowSecond = _mm_or_si128(lowSecond, _mm_shuffle_epi8(second, low));
    }
    // Interleaved: first, second of the high nibble, then of the low one.
    const __m128i highPairs0 = _mm_unpacklo_epi8(highFirst, highSecond);
    const __m128i highPairs1 = _mm_unpackhi_epi8(highFirst, highSecond);
    const __m128i lowPairs0 = _mm_unpacklo_epi8(lowFirst, lowSecond);
    const __m128i lowPairs1 = _mm_unpackhi_epi8(lowFirst, lowSecond);
    uint8_t* out = row + 4 * size_t{at};
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(highPairs0, lowPairs0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(highPairs0, lowPairs0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_unpacklo_epi16(highPairs1, lowPairs1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), _mm_unpackhi_epi16(highPairs1, lowPairs1));
}

// Whole steps, then one more ending at the last group (merging some
// groups twice, to the same bytes); lines shorter than a step go plainly.
template <uint32_t kPlanes>
__attribute__((target("ssse3"))) void MergeLine(const uint8_t* line, uint32_t planeStride, uint32_t groups,
                                                uint8_t* row) {
    if (groups < kMergeStep) {
        PcxMergePlanesScalar(line, planeStride, kPlanes, groups, row);
        return;
    }
    uint32_t at = 0;
    for (; at + kMergeStep <= groups; at += kMergeStep) MergeStep<kPlanes>(line, planeStride, at, row);
    if (at < groups) MergeStep<kPlanes>(line, planeStride, groups - kMergeStep, row);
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
        const uint32_t counts = PcxCountBytesAfter(high, carried);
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

void PcxMergePlanesSsse3(const uint8_t* line, uint32_t planeStride, uint32_t planes, uint32_t groups, uint8_t* row) {
    switch (planes) {
        case 2: MergeLine<2>(line, planeStride, groups, row); break;
        case 3: MergeLine<3>(line, planeStride, groups, row); break;
        default: MergeLine<4>(line, planeStride, groups, row); break;
    }
}

#else

bool PcxSsse3Supported() { return false; }

PcxRowProgress PcxDecodeRowSsse3(const uint8_t* in, const uint8_t*, uint8_t*, uint32_t column, uint32_t) {
    return {in, column};
}

void PcxMergePlanesSsse3(const uint8_t* line, uint32_t planeStride, uint32_t planes, uint32_t groups, uint8_t* row) {
    PcxMergePlanesScalar(line, planeStride, planes, groups, row);
}

#endif

}  // namespace grafio
