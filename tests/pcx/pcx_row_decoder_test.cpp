// The row decoders that decode one-plane PCX packets (the plain one and the
// SSSE3 one, where the processor has it) against the plain algorithm, one
// row decoder call at a time: packet streams built to hit every case of a
// 16-byte step, and seeded random, dense and hostile streams, at every
// distance from the end of the row and of the buffered input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pcx/pcx_decoder.h"
#include "pcx/pcx_simd.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;

// The plain algorithm: a byte below 0xC0 stands for itself; any other
// gives in its low six bits how often the byte after it repeats. False
// when the stretch ends between a count byte and its value.
bool PlainDecode(const uint8_t* in, const uint8_t* end, Bytes& out) {
    out.clear();
    while (in < end) {
        const uint8_t first = *in++;
        if (first < 0xC0) {
            out.push_back(first);
            continue;
        }
        if (in == end) return false;
        out.resize(out.size() + (first & 0x3Fu), *in++);
    }
    return true;
}

// Whether the packets in [in, end) make exactly the `size` bytes at
// `decoded` by the plain algorithm, ending at a packet boundary.
bool PlainDecodesTo(const uint8_t* in, const uint8_t* end, const uint8_t* decoded, size_t size) {
    size_t at = 0;
    while (in < end) {
        const uint8_t first = *in++;
        uint8_t value = first;
        size_t count = 1;
        if (first >= 0xC0) {
            if (in == end) return false;
            count = first & 0x3Fu;
            value = *in++;
        }
        if (count > size - at) return false;
        for (; count > 0; --count)
            if (decoded[at++] != value) return false;
    }
    return at == size;
}

// Where each row decoder may stop: only where it cannot go on, so that a row decoder
// that gives up early (correct, but no longer fast) is caught too.
using StopRule = bool (*)(const uint8_t* in, const uint8_t* end, uint32_t column, uint32_t limit);

bool ScalarMayStop(const uint8_t* in, const uint8_t* end, uint32_t column, uint32_t limit) {
    return column + 64 > limit || end - in < 2;
}

bool Ssse3MayStop(const uint8_t* in, const uint8_t* end, uint32_t column, uint32_t limit) {
    // Only before a packet that is not buffered whole or would reach the limit.
    if (in == end || column >= limit) return true;
    if (in[0] < 0xC0) return false;
    return end - in < 2 || column + (in[0] & 0x3Fu) > limit;
}

struct RowDecoder {
    const char* name;
    PcxRowDecoder decode;
    StopRule mayStop;
};

std::vector<RowDecoder> RowDecodersHere() {
    std::vector<RowDecoder> rowDecoders = {{"scalar", PcxDecodeRowScalar, ScalarMayStop}};
    if (PcxSsse3Supported())
        rowDecoders.push_back({"ssse3", PcxDecodeRowSsse3, Ssse3MayStop});
    else
        std::printf("note: this processor has no SSSE3; only the scalar row decoder is tested\n");
    // It hands the end of every row to the SSSE3 one, so stops where that stops.
    if (PcxAvx512Supported())
        rowDecoders.push_back({"avx512", PcxDecodeRowAvx512, Ssse3MayStop});
    else
        std::printf("note: this processor has no AVX-512 byte manipulation; that row decoder is not tested\n");
    return rowDecoders;
}

constexpr uint8_t kUntouched = 0x5A;

// One row decoder call on `packets` (all of them buffered, nothing after them)
// into a row of `limit` bytes from `column` on, and its contract: what it
// decoded is what the plain algorithm makes of the packets it took, it
// stopped at a packet boundary and only where its rule lets it, and it left
// the bytes before `column` alone. Input and row are allocations of exactly
// their size, so that a read or store past either is an error under
// AddressSanitizer.
void CheckOneCall(const RowDecoder& rowDecoder, const Bytes& packets, uint32_t column, uint32_t limit) {
    const size_t size = packets.size();
    std::unique_ptr<uint8_t[]> input(new uint8_t[size]);
    std::copy(packets.begin(), packets.end(), input.get());
    std::unique_ptr<uint8_t[]> row(new uint8_t[limit]);
    std::fill_n(row.get(), limit, kUntouched);
    const uint8_t* const end = input.get() + size;

    const PcxRowProgress progress = rowDecoder.decode(input.get(), end, row.get(), column, limit);
    const auto where = [&] {
        return std::string(rowDecoder.name) + ", " + std::to_string(size) + " packet bytes, column " +
               std::to_string(column) + " of " + std::to_string(limit);
    };
    EXPECT_TRUE(progress.in >= input.get() && progress.in <= end) << where();
    // A column at or past the limit (in the fill of a long scan line) gets nothing.
    EXPECT_TRUE(progress.column >= column && (progress.column <= limit || progress.column == column)) << where();
    if (::testing::Test::HasFailure()) return;
    const uint32_t decoded = progress.column - column;
    if (!PlainDecodesTo(input.get(), progress.in, row.get() + std::min(column, limit), decoded)) {
        Bytes expected;
        const bool whole = PlainDecode(input.get(), progress.in, expected);
        ADD_FAILURE() << where() << ": took " << progress.in - input.get() << " bytes, "
                      << (whole ? "" : "ending inside a packet, ") << "stored " << decoded
                      << " where the plain algorithm makes " << expected.size() << (whole ? "" : " and more")
                      << (expected.size() == decoded ? ", other bytes" : "");
        return;
    }
    for (uint32_t i = 0; i < std::min(column, limit); ++i)
        EXPECT_EQ(row[i], kUntouched) << where() << ": stored before its column";
    EXPECT_TRUE(rowDecoder.mayStop(progress.in, end, progress.column, limit))
        << where() << ": stopped after " << progress.in - input.get() << " bytes, at column " << progress.column;
}

// Small deterministic generator for the streams.
class Random : public test::SeededRandom {
public:
    explicit Random(uint32_t seed) : SeededRandom(seed, 1) {}
    uint8_t Literal() { return static_cast<uint8_t>(Below(0xC0)); }
};

// Packet streams of four kinds.
enum class Flavour {
    Photo,      // mostly literals; values of 0xC0 or more as runs of one; some runs of 2 and 3
    Dense,      // nearly every byte 0xC0 or more: counts 0 to 3 and values 0xC0 or more
    Runs,       // runs of every length 0 to 63 among literals
    Arbitrary,  // any bytes at all
};
constexpr Flavour kFlavours[] = {Flavour::Photo, Flavour::Dense, Flavour::Runs, Flavour::Arbitrary};

void AppendPacket(Flavour flavour, Random& random, Bytes& out) {
    const uint32_t pick = random.Below(100);
    switch (flavour) {
        case Flavour::Photo:
            if (pick < 60) {
                out.push_back(random.Literal());
            } else if (pick < 85) {
                out.insert(out.end(), {0xC1, static_cast<uint8_t>(0xC0 + random.Below(64))});
            } else if (pick < 95) {
                out.insert(out.end(), {0xC2, random.Byte()});
            } else {
                out.insert(out.end(), {0xC3, random.Byte()});
            }
            return;
        case Flavour::Dense:
            if (pick < 10) {
                out.push_back(random.Literal());
            } else {
                const uint8_t counts[] = {0xC0, 0xC1, 0xC1, 0xC2, 0xC2, 0xC3, 0xFF};
                const uint8_t value = random.Below(4) ? static_cast<uint8_t>(0xC0 + random.Below(64)) : random.Byte();
                out.insert(out.end(), {counts[random.Below(sizeof counts)], value});
            }
            return;
        case Flavour::Runs:
            if (pick < 50)
                out.push_back(random.Literal());
            else
                out.insert(out.end(), {static_cast<uint8_t>(0xC0 + random.Below(64)), random.Byte()});
            return;
        case Flavour::Arbitrary: out.push_back(random.Byte()); return;
    }
}

Bytes Stream(Flavour flavour, Random& random, size_t minimumSize) {
    Bytes out;
    while (out.size() < minimumSize) AppendPacket(flavour, random, out);
    return out;
}

class PcxRowDecoders : public ::testing::Test {
protected:
    const RowDecoder& Named(const std::string& name) const {
        return *std::find_if(rowDecoders.begin(), rowDecoders.end(),
                             [&](const RowDecoder& rowDecoder) { return rowDecoder.name == name; });
    }

    const std::vector<RowDecoder> rowDecoders = RowDecodersHere();
};

TEST_F(PcxRowDecoders, EveryPatternOfCountBytesInA16ByteStep) {
    // Every choice of which of 16 bytes are 0xC0 or more; those are counts
    // 0 to 3 and 63 or values, as where they fall makes them, the others
    // literals. The 16 bytes come first, or after 15 literals and the
    // count byte of a run of one or two (whose value is then their first
    // byte); 24 more bytes follow so that each step is taken whole. (The
    // 16-byte steps are the SSSE3 row decoder's; the plain one gains nothing
    // from the 196608 streams.)
    if (!PcxSsse3Supported()) GTEST_SKIP() << "no SSSE3 on this processor";
    const RowDecoder& rowDecoder = Named("ssse3");
    const uint8_t highBytes[] = {0xC1, 0xC2, 0xC1, 0xC0, 0xC3, 0xC2, 0xFF, 0xE1};
    const uint8_t carriedCounts[] = {0, 0xC1, 0xC2};
    Bytes packets;
    for (uint32_t pattern = 0; pattern < 0x10000; ++pattern) {
        Random random(pattern);
        for (const uint8_t carried : carriedCounts) {
            const size_t start = carried == 0 ? 0 : 16;
            packets.assign(start + 16 + 24, 0);
            for (size_t i = 0; i + 1 < start; ++i) packets[i] = random.Literal();
            if (carried != 0) packets[start - 1] = carried;
            for (uint32_t i = 0; i < 16; ++i)
                packets[start + i] = (pattern >> i) & 1 ? highBytes[random.Below(sizeof highBytes)] : random.Literal();
            for (size_t i = start + 16; i < packets.size(); ++i) packets[i] = random.Literal();
            CheckOneCall(rowDecoder, packets, 0, 700);
            if (HasFailure()) FAIL() << "pattern " << pattern << " after count byte " << int{carried};
        }
    }
}

TEST_F(PcxRowDecoders, EveryPatternOfCountBytesAcrossA64ByteStep) {
    // The same 16-byte patterns for the AVX-512 row decoder, at the start
    // of a 64-byte step and across the end of one (bytes 56 to 71), after
    // literals or the count byte of a run of one or two; bytes after them
    // so that two more steps are taken whole. 128 bytes before them pick
    // its way of stepping: literals (steps of 64 bytes) or three runs of
    // three among literals (steps that end before a fourth such run),
    // both ending where a step ends.
    if (!PcxAvx512Supported()) GTEST_SKIP() << "no AVX-512 byte manipulation on this processor";
    const RowDecoder& rowDecoder = Named("avx512");
    const uint8_t highBytes[] = {0xC1, 0xC2, 0xC1, 0xC0, 0xC3, 0xC2, 0xFF, 0xE1};
    const uint8_t carriedCounts[] = {0, 0xC1, 0xC2};
    constexpr size_t kLead = 128;
    Bytes packets;
    for (const bool denseLead : {false, true}) {
        for (uint32_t pattern = 0; pattern < 0x10000; ++pattern) {
            Random random(pattern);
            for (const size_t offset : {size_t{0}, size_t{56}}) {
                for (const uint8_t carried : carriedCounts) {
                    packets.assign(kLead + offset + 16 + 130, 0);
                    for (size_t i = 0; i < packets.size(); ++i) packets[i] = random.Literal();
                    if (denseLead)
                        for (const size_t at : {size_t{5}, size_t{20}, size_t{40}}) packets.at(at) = 0xC3;
                    const size_t start = kLead + offset;
                    if (carried != 0 && offset != 0) packets[start - 1] = carried;
                    for (uint32_t i = 0; i < 16; ++i)
                        if ((pattern >> i) & 1) packets[start + i] = highBytes[random.Below(sizeof highBytes)];
                    CheckOneCall(rowDecoder, packets, 0, 1400);
                    if (HasFailure())
                        FAIL() << "pattern " << pattern << " at " << offset << " after count byte " << int{carried}
                               << (denseLead ? ", steps ending before a fourth run" : ", steps of 64 bytes");
                }
            }
        }
    }
}

TEST_F(PcxRowDecoders, SeededStreamsAtEveryDistanceFromTheEnds) {
    // Rows short and long, the row decoder started anywhere in them or past
    // their limit, and the buffered input ending anywhere, inside packets
    // too.
    for (const RowDecoder& rowDecoder : rowDecoders) {
        for (uint32_t seed = 0; seed < 6000; ++seed) {
            Random random(seed + 1000);
            const Flavour flavour = kFlavours[seed % 4];
            const uint32_t limit = 1 + random.Below(seed % 3 == 0 ? 40 : 400);
            const uint32_t column = seed % 7 == 0
                                        ? limit + random.Below(100)
                                        : random.Below(seed % 5 == 0 ? limit + 1 : std::min<uint32_t>(limit + 1, 8));
            Bytes packets = Stream(flavour, random, random.Below(300));
            packets.resize(std::min<size_t>(packets.size(), random.Below(320)));
            CheckOneCall(rowDecoder, packets, column, limit);
            if (HasFailure()) FAIL() << "seed " << seed;
        }
    }
}

TEST_F(PcxRowDecoders, ARowDecodedCallByCallMatchesThePlainAlgorithm) {
    // As the decoder drives a row decoder: call it, take the one packet it
    // stopped before by the plain rule, call it again, until the row is
    // full or the input ends. Each call starts where the last stopped, so
    // steps begin at every offset of the stream.
    for (const RowDecoder& rowDecoder : rowDecoders) {
        for (uint32_t seed = 0; seed < 400; ++seed) {
            Random random(seed + 77);
            const uint32_t limit = 16 + random.Below(2000);
            const Bytes packets = Stream(kFlavours[seed % 4], random, limit + limit / 2);
            std::unique_ptr<uint8_t[]> row(new uint8_t[limit]);
            Bytes expected;
            PlainDecode(packets.data(), packets.data() + packets.size(), expected);
            const uint8_t* in = packets.data();
            const uint8_t* const end = in + packets.size();
            uint32_t column = 0;
            while (column < limit && in < end) {
                const PcxRowProgress progress = rowDecoder.decode(in, end, row.get(), column, limit);
                in = progress.in;
                column = progress.column;
                if (in == end || column == limit) break;
                // One packet by the plain rule, cut at the row's end.
                const uint8_t first = *in++;
                uint32_t count = 1;
                uint8_t value = first;
                if (first >= 0xC0) {
                    if (in == end) break;
                    count = first & 0x3Fu;
                    value = *in++;
                }
                for (; count > 0 && column < limit; --count) row[column++] = value;
            }
            const size_t compared = std::min<size_t>(column, expected.size());
            ASSERT_TRUE(std::equal(row.get(), row.get() + compared, expected.begin()))
                << rowDecoder.name << ", seed " << seed;
        }
    }
}

}  // namespace
}  // namespace grafio
