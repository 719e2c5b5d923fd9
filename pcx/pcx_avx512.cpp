// PCX row decoder with AVX-512 (byte and bit manipulation extensions): 64
// packet bytes a step, whatever runs they hold, with one compress per
// stretch of short packets and one store per longer run.
#include <cstddef>
#include <cstdint>

#include "pcx/pcx_count_bytes.h"
#include "pcx/pcx_simd.h"

// 64-bit x86 only (the masks are 64 bits), and not for Windows, where GCC
// does not align the stack for the 64-byte registers it may spill.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define GRAFIO_PCX_AVX512_DECODER 1
#include <immintrin.h>
#endif

namespace grafio {

#ifdef GRAFIO_PCX_AVX512_DECODER
namespace {

#define GRAFIO_AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt")))

constexpr uint32_t kStep = 64;  // packet bytes looked at per step

// Where a row has longer runs (0 or 3 to 63) every few dozen bytes, as
// dithered pictures do, steps end before their fourth; where such runs are
// rare, steps take 64 bytes and whatever runs they hold. A call picks one
// by the runs among its first two steps' bytes.
constexpr uint32_t kDenseRuns = 3;

GRAFIO_AVX512_TARGET inline uint32_t Kept(uint64_t keep) { return static_cast<uint32_t>(__builtin_popcountll(keep)); }

GRAFIO_AVX512_TARGET inline uint64_t Below(uint32_t bit) { return _bzhi_u64(~uint64_t{0}, bit); }

// What a step needs to know of its 64 packet bytes.
struct Step {
    uint64_t counts;    // count bytes
    uint64_t doubled;   // count bytes of runs of two
    uint64_t longRuns;  // count bytes of runs of 0 and of 3 to 63
    uint64_t keep;      // bytes stored in stretches (see Read)
    __m512i values;     // the bytes, each doubled count byte replaced by its value
};

// The step at `in`; `carried` is 1 when its first byte is the value of a
// count byte that ended the step before, and `dropFirst` 1 when that value
// is not to be stored (its run was stored whole). Reads `in[0, 65)`.
GRAFIO_AVX512_TARGET inline Step Read(const uint8_t* in, uint64_t carried, uint64_t dropFirst) {
    const __m512i bytes = _mm512_loadu_si512(in);
    const __m512i nextBytes = _mm512_loadu_si512(in + 1);
    const uint64_t high = _mm512_cmpge_epu8_mask(bytes, _mm512_set1_epi8(static_cast<char>(kPcxRunFlags)));
    const uint64_t ones = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(static_cast<char>(kPcxRunFlags | 1)));
    const uint64_t twos = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(static_cast<char>(kPcxRunFlags | 2)));
    Step step;
    step.counts = PcxCountBytesAfter(high, carried);
    // Runs of one and two are short packets: the count byte of a run of one
    // is dropped, that of a run of two replaced by its value. Every other
    // run is stored on its own.
    step.doubled = step.counts & twos;
    step.longRuns = step.counts & ~(ones | twos);
    step.values = _mm512_mask_blend_epi8(step.doubled, bytes, nextBytes);
    // What the stretches store: literals, values of runs of one and two, and
    // count bytes of runs of two (as their value).
    step.keep = ((~step.counts & ~(step.longRuns << 1)) | step.doubled) & ~dropFirst;
    return step;
}

// Stores the stretch of `keep` below `at` and, where `at` is below 64, the
// run whose count byte is there; returns the column after them. Stores 64
// bytes at the column and 64 after the stretch.
GRAFIO_AVX512_TARGET inline uint32_t StoreStretchAndRun(const Step& step, const uint8_t* in, uint64_t stretch,
                                                        uint32_t at, uint8_t* row, uint32_t column) {
    _mm512_storeu_si512(row + column, _mm512_maskz_compress_epi8(stretch, step.values));
    column += Kept(stretch);
    const uint32_t present = at < kStep;
    const uint32_t first = at & (kStep - 1);
    _mm512_storeu_si512(row + column, _mm512_set1_epi8(static_cast<char>(in[first + 1])));
    return column + ((in[first] & kPcxRunLength) & (0u - present));
}

// Steps of 64 bytes. A count byte that ends one leaves its value to the
// next step's first byte (a longer run's is stored with the run).
GRAFIO_AVX512_TARGET PcxRowProgress DecodeSparse(const uint8_t* in, const uint8_t* end, uint8_t* row, uint32_t column,
                                                 uint32_t limit) {
    // carried: the last step ended with a count byte. carriedKept: its value
    // is still to be stored here (a run of one or two). carriedStored: the
    // run was of two, and its first copy (in the count byte's place) stored.
    uint64_t carried = 0;
    uint64_t carriedKept = 0;
    uint32_t carriedStored = 0;
    // On from bytes [0, done) of the step at `in` stored: from the packet
    // after them, or at the step's start from the run whose count byte
    // ended the last step, again whole (what was stored of it is stored
    // again), or from the packet after the value of a longer one.
    const auto resume = [&](uint32_t done) {
        if (done != 0 || carried == 0) return PcxDecodeRowSsse3(in + done, end, row, column, limit);
        return PcxDecodeRowSsse3(carriedKept != 0 ? in - 1 : in + 1, end, row, column - carriedStored, limit);
    };

    // Each store lands in [column, column + 64), checked against `limit`
    // before it is made: a stretch and the run after it move the column on
    // by at most 64 + 63 bytes.
    while (end - in > static_cast<ptrdiff_t>(kStep)) {
        if (column + kStep > limit) return resume(0);
        Step step = Read(in, carried, carried & ~carriedKept);
        uint32_t done = 0;
        for (uint64_t pending = step.longRuns; pending != 0; pending &= pending - 1) {
            if (column + 2 * kStep > limit) return resume(done);
            const uint32_t at = static_cast<uint32_t>(_tzcnt_u64(pending));
            column = StoreStretchAndRun(step, in, step.keep & Below(at), at, row, column);
            step.keep &= ~Below(at);
            done = at + 2;
        }
        if (column + kStep > limit) return resume(done);
        _mm512_storeu_si512(row + column, _mm512_maskz_compress_epi8(step.keep, step.values));
        column += Kept(step.keep);
        carried = step.counts >> 63;
        carriedKept = carried & ~(step.longRuns >> 63);
        carriedStored = static_cast<uint32_t>(step.doubled >> 63);
        in += kStep;
    }
    return resume(0);
}

// Steps that each start at a packet and take three longer runs, ending
// before a fourth and before a count byte that ends the 64 bytes: always
// three stretches and runs (where the step has fewer runs, the stretch is
// the rest of it and the run's store puts bytes where the next store
// puts others), so the step takes no branch on how many it has.
GRAFIO_AVX512_TARGET PcxRowProgress DecodeDense(const uint8_t* in, const uint8_t* end, uint8_t* row, uint32_t column,
                                                uint32_t limit) {
    while (end - in > static_cast<ptrdiff_t>(kStep)) {
        if (column + kStep > limit) break;
        Step step = Read(in, 0, 0);
        const uint64_t whole = ~uint64_t{0} >> (step.counts >> 63);
        uint64_t pending = step.longRuns & whole;
        uint64_t fourth = pending;
        for (uint32_t run = 0; run < 3; ++run) fourth &= fourth - 1;
        const uint32_t taken = static_cast<uint32_t>(_tzcnt_u64(fourth | ~whole));
        step.keep &= Below(taken);
        uint32_t done = 0;
        for (uint32_t run = 0; run < 3; ++run) {
            if (column + 2 * kStep > limit) return PcxDecodeRowSsse3(in + done, end, row, column, limit);
            const uint32_t at = static_cast<uint32_t>(_tzcnt_u64(pending));  // 64 when none
            column = StoreStretchAndRun(step, in, step.keep & Below(at), at, row, column);
            step.keep &= ~Below(at);
            pending &= pending - 1;
            done = at < kStep ? at + 2 : taken;
        }
        if (column + kStep > limit) return PcxDecodeRowSsse3(in + done, end, row, column, limit);
        _mm512_storeu_si512(row + column, _mm512_maskz_compress_epi8(step.keep, step.values));
        column += Kept(step.keep);
        in += taken;
    }
    return PcxDecodeRowSsse3(in, end, row, column, limit);
}

}  // namespace

bool PcxAvx512Supported() {
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") &&
               __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") && PcxSsse3Supported();
    }();
    return supported;
}

GRAFIO_AVX512_TARGET PcxRowProgress PcxDecodeRowAvx512(const uint8_t* in, const uint8_t* end, uint8_t* row,
                                                       uint32_t column, uint32_t limit) {
    if (end - in > static_cast<ptrdiff_t>(kStep) * 2) {
        const Step first = Read(in, 0, 0);
        const Step second = Read(in + kStep, first.counts >> 63, 0);
        if (Kept(first.longRuns) + Kept(second.longRuns) >= kDenseRuns) return DecodeDense(in, end, row, column, limit);
    }
    return DecodeSparse(in, end, row, column, limit);
}

#else

bool PcxAvx512Supported() { return false; }

PcxRowProgress PcxDecodeRowAvx512(const uint8_t* in, const uint8_t* end, uint8_t* row, uint32_t column,
                                  uint32_t limit) {
    return PcxDecodeRowSsse3(in, end, row, column, limit);
}

#endif

}  // namespace grafio
