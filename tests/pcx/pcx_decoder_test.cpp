// The PCX pixel stage, through READPCXFILE: run-length packets, where the
// decoded bytes land for each layout, and what ends a read as a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "grafio/grafio.h"
#include "pcx/pcx_decoder.h"
#include "tests/support/dib_view.h"
#include "tests/support/pcx_files.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;
using test::DibView;
using test::pcx::PcxFields;
using test::Rgb;
using test::pcx::Shape;

class PcxDecoder : public test::KernelCheckedTest {
protected:
    // The pixel area of the block READPCXFILE makes of `file`, its rows
    // top-down (first scan line first), each of stride bytes.
    std::vector<Bytes> RowsOf(const Bytes& file) {
        DibView dib;
        std::vector<Bytes> rows;
        const Bytes block = Read(file);
        if (block.empty()) {
            ADD_FAILURE() << "no block";
            return rows;
        }
        const std::string problem = test::ViewReaderBlock(block.data(), block.size(), dib);
        if (!problem.empty()) {
            ADD_FAILURE() << problem;
            return rows;
        }
        for (uint32_t y = 0; y < static_cast<uint32_t>(dib.height); ++y)
            rows.emplace_back(dib.Row(y), dib.Row(y) + dib.stride);
        return rows;
    }
    // The block READPCXFILE makes of `file`, or empty for 0.
    Bytes Read(const Bytes& file) { return test::ReadBytes(test::ImageFormat::Pcx, file); }
};

// Deterministic bytes with every value, runs among them.
Bytes Pattern(size_t size, uint32_t seed) {
    Bytes bytes(size);
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = (state >> 20) % 3 == 0 && i > 0 ? bytes[i - 1] : static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

struct PlacementCase {
    const char* what;
    PcxFields fields;
    Bytes packets;
    std::vector<Bytes> rows;  // expected pixel rows, top-down, stride bytes each
};

TEST_F(PcxDecoder, PacketsAndPlacement) {
    const PlacementCase cases[] = {
        // 8 bits, 4 x 2, bytesPerLine 4: 8 decoded bytes.
        {"a run of one writes a value of 0xC0 or more",
         Shape(8, 1, 4, 2, 4),
         {0xC1, 0xC5, 0xC1, 0xFF, 0xC1, 0xC0, 0x01, /* line 2 */ 0xC4, 0x02},
         {{0xC5, 0xFF, 0xC0, 0x01}, {0x02, 0x02, 0x02, 0x02}}},
        {"a count of 0 consumes its value and stores nothing",
         Shape(8, 1, 4, 2, 4),
         {0xC0, 0x77, 0x01, 0xC0, 0xC0, 0x02, 0x03, 0x04, 0xC4, 0x05},
         {{0x01, 0x02, 0x03, 0x04}, {0x05, 0x05, 0x05, 0x05}}},
        {"bytes below 0xC0 stand for themselves",
         Shape(8, 1, 4, 2, 4),
         {0x00, 0xBF, 0x3F, 0x80, 0x40, 0x7F, 0x01, 0x10},
         {{0x00, 0xBF, 0x3F, 0x80}, {0x40, 0x7F, 0x01, 0x10}}},
        {"a run goes on into the next scan line",
         Shape(8, 1, 4, 2, 4),
         {0x09, 0xC6, 0x11, 0x0A},
         {{0x09, 0x11, 0x11, 0x11}, {0x11, 0x11, 0x11, 0x0A}}},
        {"a run of 63", Shape(8, 1, 63, 1, 63), {0xFF, 0xAB}, {[] {
             Bytes row(64, 0xAB);
             row[63] = 0;
             return row;
         }()}},
        // 5 wide, bytesPerLine 6, stride 8: bytes 0 to 5 land at 0 to 5.
        {"8 bits, the scan line shorter than the stride",
         Shape(8, 1, 5, 2, 6),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         {{1, 2, 3, 4, 5, 6, 0, 0}, {7, 8, 9, 10, 11, 12, 0, 0}}},
        // bytesPerLine 10 for a stride of 8: bytes 8 and 9 are dropped.
        {"8 bits, the scan line longer than the stride",
         Shape(8, 1, 5, 2, 10),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xC2, 0xEE, 0xC8, 0xDD},
         {{1, 2, 3, 4, 5, 6, 7, 8}, {0xEE, 0xEE, 0xDD, 0xDD, 0xDD, 0xDD, 0xDD, 0xDD}}},
        {"1 bit is stored as it comes",
         Shape(1, 1, 12, 2, 2),
         {0xA5, 0xC1, 0xF0, 0xC2, 0x3C},
         {{0xA5, 0xF0, 0, 0}, {0x3C, 0x3C, 0, 0}}},
        {"4 bits are stored as they come", Shape(4, 1, 3, 1, 2), {0x12, 0x30}, {{0x12, 0x30, 0, 0}}},
        // 16 wide, 4 planes of 2 bytes, stride 8: pixel 0 has plane 0's bit
        // (colour 1), pixel 7 plane 3's (colour 8).
        {"4 planes: each pixel gathers its bit from every plane",
         Shape(1, 4, 16, 2, 2),
         {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, /* line 2 */ 0xC8, 0x00},
         {{0x10, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00}, Bytes(8, 0)}},
        {"4 planes: one plane's byte covers eight pixels, high nibble first",
         Shape(1, 4, 8, 1, 1),
         {0xC1, 0xC3 /* plane 0 */, 0x0F /* plane 1 */, 0x00, 0xC1, 0xFF /* plane 3 */},
         {{0x99, 0x88, 0xAA, 0xBB}}},
        {"4 planes: a run across all planes",
         Shape(1, 4, 8, 2, 1),
         {0xC4, 0xFF, 0xC4, 0x00},
         {{0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}}},
        {"3 planes: the fourth bit of every pixel stays clear",
         Shape(1, 3, 8, 1, 1),
         {0xC3, 0xFF},
         {{0x77, 0x77, 0x77, 0x77}}},
        // 8 wide, bytesPerLine 2: stride 4, so each plane's second byte is fill.
        {"4 planes: fill beyond the stride is dropped",
         Shape(1, 4, 8, 2, 2),
         {0x80,
          0xC1,
          0xFF,
          0x80,
          0xC1,
          0xFF,
          0x80,
          0xC1,
          0xFF,
          0x80,
          0xC1,
          0xFF,
          /* line 2 */ 0x01,
          0xC1,
          0xFF,
          0x00,
          0xC1,
          0xFF,
          0x00,
          0xC1,
          0xFF,
          0x00,
          0xC1,
          0xFF},
         {{0xF0, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x01}}},
        // 9 wide, stride 8: pixel 8 is in the row; the rest of its byte is padding.
        {"4 planes, 9 wide",
         Shape(1, 4, 9, 1, 2),
         {0x00, 0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00},
         {{0, 0, 0, 0, 0x30, 0, 0, 0}}},
        // 3 wide, bytesPerLine 4: planes red, green, blue; fill bytes 0xEE.
        {"24 bits: pixels blue, green, red; fill dropped, padding 0",
         Shape(8, 3, 3, 1, 4),
         {1, 2, 3, 0xC1, 0xEE, 4, 5, 6, 0xC1, 0xEE, 7, 8, 9, 0xC1, 0xEE},
         {{7, 4, 1, 8, 5, 2, 9, 6, 3, 0, 0, 0}}},
        {"32 bits: blue, green, red, fourth",
         Shape(8, 4, 2, 1, 2),
         {1, 2, 3, 4, 5, 6, 7, 8},
         {{5, 3, 1, 7, 6, 4, 2, 8}}},
        {"24 bits: a run across planes and into the next line",
         Shape(8, 3, 2, 2, 2),
         {0xC7, 0x33, 1, 2, 3, 4, 5},
         {{0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0, 0}, {4, 2, 0x33, 5, 3, 1, 0, 0}}},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RowsOf(test::pcx::PcxFile(c.fields, c.packets)), c.rows);
    }
}

// Packets as an encoder may legally write them: runs split at random,
// crossing scan lines, empty runs between packets, and small values
// written as runs of one.
Bytes AwkwardlyEncode(const Bytes& decoded, uint32_t seed) {
    uint32_t state = seed * 2654435761u + 7;
    const auto next = [&state](uint32_t range) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % range;
    };
    test::pcx::PacketVariation vary;
    vary.emptyRun = [&] { return next(16) == 0 ? static_cast<int>(next(256)) : -1; };
    vary.splitRun = [&](size_t run) { return 1 + next(static_cast<uint32_t>(run)); };
    vary.literalAsRun = [&] { return next(4) == 0; };
    return test::pcx::RunLengthEncode(decoded, vary);
}

// Runs of every length from 1 to 200 among single bytes of every value.
Bytes RunsAndNoise(size_t size, uint32_t seed) {
    Bytes bytes;
    uint32_t state = seed + 1;
    while (bytes.size() < size) {
        state = state * 1103515245u + 12345u;
        const size_t length = (state >> 28) < 4 ? 1 + (state >> 8) % 200 : 1;
        bytes.insert(bytes.end(), length, static_cast<uint8_t>(state >> 16));
    }
    bytes.resize(size);
    return bytes;
}

TEST_F(PcxDecoder, WideRowsDecodeAsNarrowOnes) {
    // Widths about the point where a row is wide enough for whole packets
    // to be decoded without a check per byte, and scan lines shorter and
    // longer than the stride.
    for (int width : {63, 64, 65, 127, 128, 129, 200, 1000}) {
        for (int extra : {0, 1, 2, 37, 130}) {
            const int bytesPerLine = width + extra;
            const int height = 9;
            const uint32_t stride = (static_cast<uint32_t>(width) + 3) / 4 * 4;
            SCOPED_TRACE("width " + std::to_string(width) + ", bytesPerLine " + std::to_string(bytesPerLine));
            const Bytes decoded = RunsAndNoise(size_t(bytesPerLine) * height, width * 131 + extra);
            const Bytes packets = AwkwardlyEncode(decoded, width + extra);
            const std::vector<Bytes> rows =
                RowsOf(test::pcx::PcxFile(Shape(8, 1, width, height, bytesPerLine), packets));
            ASSERT_EQ(rows.size(), size_t(height));
            for (int y = 0; y < height; ++y) {
                Bytes expected(stride, 0);
                const size_t kept = std::min<size_t>(stride, bytesPerLine);
                std::copy_n(decoded.begin() + size_t(y) * bytesPerLine, kept, expected.begin());
                ASSERT_EQ(rows[y], expected) << "row " << y;
            }
        }
    }
}

TEST_F(PcxDecoder, TheEncodingByteIsNotLookedAt) {
    for (uint8_t encoding : {0, 1, 2, 0xFF}) {
        PcxFields fields = Shape(8, 1, 2, 1, 2);
        fields.encoding = encoding;
        EXPECT_EQ(RowsOf(test::pcx::PcxFile(fields, {0xC2, 0x42})), (std::vector<Bytes>{{0x42, 0x42, 0, 0}}))
            << int{encoding};
    }
}

// Complete files of every layout, for the cases that cut or extend them.
std::vector<std::pair<const char*, PcxFields>> EveryLayout() {
    return {{"1 bit", Shape(1, 1, 33, 7, 6)},     {"4 bits", Shape(4, 1, 9, 7, 6)},
            {"8 bits", Shape(8, 1, 13, 7, 14)},   {"1 bit x 3", Shape(1, 3, 17, 7, 4)},
            {"1 bit x 4", Shape(1, 4, 17, 7, 3)}, {"24 bits", Shape(8, 3, 5, 7, 6)},
            {"32 bits", Shape(8, 4, 5, 7, 5)}};
}

size_t DecodedSize(const PcxFields& f) { return size_t(f.bytesPerLine) * f.planes * size_t(f.yMax - f.yMin + 1); }

TEST_F(PcxDecoder, AFileThatEndsBeforeTheImageIsCompleteGivesZero) {
    for (const auto& [what, fields] : EveryLayout()) {
        SCOPED_TRACE(what);
        const Bytes packets = test::pcx::RunLengthEncode(Pattern(DecodedSize(fields), fields.bitsPerPixel));
        const Bytes whole = test::pcx::PcxFile(fields, packets);
        ASSERT_FALSE(Read(whole).empty());
        for (size_t cut : {size_t{1}, size_t{2}, packets.size() / 2, packets.size()}) {
            Bytes shorter = whole;
            shorter.resize(whole.size() - cut);
            EXPECT_TRUE(Read(shorter).empty()) << "cut " << cut;
            test::ExpectNothingHeld("cut " + std::to_string(cut));
        }
    }
}

TEST_F(PcxDecoder, AFileEndingBetweenACountAndItsValueGivesZero) {
    // 8 bytes wanted; the last packet's value byte is missing.
    EXPECT_TRUE(Read(test::pcx::PcxFile(Shape(8, 1, 4, 2, 4), {1, 2, 3, 4, 5, 6, 7, 0xC1})).empty());
}

TEST_F(PcxDecoder, ARunPastTheEndOfTheImageGivesZero) {
    for (const auto& [what, fields] : EveryLayout()) {
        SCOPED_TRACE(what);
        const size_t size = DecodedSize(fields);
        const Bytes body = test::pcx::RunLengthEncode(Pattern(size - 2, 7));
        // Two bytes short, then a run of two: the image ends exactly...
        const Bytes exact = test::ByteWriter().raw(body).raw({0xC2, 0x55}).raw({0xC5, 0x66}).bytes();
        EXPECT_FALSE(Read(test::pcx::PcxFile(fields, exact)).empty()) << "data after the image are never read";
        // ...or a run of three reaches one byte beyond it.
        const Bytes beyond = test::ByteWriter().raw(body).raw({0xC3, 0x55}).bytes();
        EXPECT_TRUE(Read(test::pcx::PcxFile(fields, beyond)).empty());
        test::ExpectNothingHeld(what);
    }
}

// The packets are read through a buffer of kPcxReadBufferSize bytes that
// starts at the image data: a packet split across a refill must read as
// any other.
TEST_F(PcxDecoder, PacketsAcrossReadBufferRefillsDecodeAsAnyOther) {
    constexpr size_t kBuffer = kPcxReadBufferSize;
    constexpr size_t kRows = (2 * kBuffer + 14000) / 1000;  // 1000 bytes a row
    const PcxFields fields = Shape(8, 1, 1000, kRows, 1000);
    for (size_t runAt : {kBuffer - 2, kBuffer - 1, kBuffer, 2 * kBuffer - 1}) {
        SCOPED_TRACE("run packet at data offset " + std::to_string(runAt));
        Bytes decoded(runAt, 0x21);
        for (size_t i = 0; i < runAt; ++i) decoded[i] = static_cast<uint8_t>(i % 0xC0);
        Bytes packets = decoded;  // all below 0xC0: one byte per packet
        packets.insert(packets.end(), {0xC5, 0xF7});
        decoded.insert(decoded.end(), 5, 0xF7);
        const Bytes rest = Pattern(kRows * 1000 - decoded.size(), 3);
        const Bytes restPackets = test::pcx::RunLengthEncode(rest);
        packets.insert(packets.end(), restPackets.begin(), restPackets.end());
        decoded.insert(decoded.end(), rest.begin(), rest.end());

        const std::vector<Bytes> rows = RowsOf(test::pcx::PcxFile(fields, packets));
        ASSERT_EQ(rows.size(), kRows);
        for (size_t y = 0; y < kRows; ++y)
            ASSERT_TRUE(std::equal(rows[y].begin(), rows[y].begin() + 1000, decoded.begin() + 1000 * y)) << "row " << y;
    }
    // Image data of exactly one buffer, and a count byte that is the last
    // byte of the file and of the buffer.
    const PcxFields small = Shape(8, 1, 256, kBuffer / 256, 256);
    Bytes exact(kBuffer);
    for (size_t i = 0; i < kBuffer; ++i) exact[i] = static_cast<uint8_t>(i % 0xC0);
    ASSERT_FALSE(Read(test::pcx::PcxFile(small, exact)).empty());
    Bytes cut = exact;
    cut.back() = 0xC2;
    EXPECT_TRUE(Read(test::pcx::PcxFile(small, cut)).empty());
}

TEST_F(PcxDecoder, ScanLinesLongerThan32767BytesDecode) {
    // 9000 pixels in 4 planes: 36000 bytes a scan line.
    const uint32_t width = 9000;
    const PcxFields fields = Shape(8, 4, width, 2, width);
    const Bytes decoded = Pattern(DecodedSize(fields), 11);
    DibView dib;
    ASSERT_EQ(test::ViewReaderBlock(Read(test::pcx::PcxFile(fields, test::pcx::RunLengthEncode(decoded))), dib), "");
    ASSERT_EQ(dib.bitCount, 32);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 2; ++y) {
        const uint8_t* line = decoded.data() + size_t(y) * 4 * width;
        for (uint32_t x = 0; x < width; ++x) {
            const Rgb expected{line[x], line[width + x], line[2 * width + x]};
            wrong += dib.Colour(x, y) != expected || dib.Fourth(x, y) != line[3 * width + x];
        }
    }
    EXPECT_EQ(wrong, 0u);
}

TEST_F(PcxDecoder, ScanLinesFarLongerThanTheRowKeepOnlyTheirPixels) {
    // 1 pixel of 4 planes of 32767 bytes: 131068 decoded bytes a scan line,
    // of which 4 are the picture.
    const PcxFields fields = Shape(8, 4, 1, 3, 32767);
    Bytes decoded;
    for (uint8_t line = 0; line < 3; ++line)
        for (uint8_t plane = 0; plane < 4; ++plane) {
            decoded.push_back(static_cast<uint8_t>(0x10 * line + plane + 1));
            decoded.insert(decoded.end(), 32766, 0xEE);
        }
    EXPECT_EQ(RowsOf(test::pcx::PcxFile(fields, test::pcx::RunLengthEncode(decoded))),
              (std::vector<Bytes>{{0x03, 0x02, 0x01, 0x04}, {0x13, 0x12, 0x11, 0x14}, {0x23, 0x22, 0x21, 0x24}}));
}

TEST_F(PcxDecoder, AnImageOfMoreThan4GiBytesDecodedStillNeedsThemAll) {
    // 32767 lines of 131068 bytes: the decoded total does not fit in 32
    // bits, though the DIB is small. The file ends long before; it must be
    // refused, never returned as an all-zero picture.
    const PcxFields fields = Shape(8, 4, 1, 32767, 32767);
    const Bytes packets(4096, 0xFF);  // 2048 runs of 63 bytes 0xFF
    EXPECT_TRUE(Read(test::pcx::PcxFile(fields, packets)).empty());
}

}  // namespace
}  // namespace grafio
