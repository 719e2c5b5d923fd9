// The GIF raster writer: set-up by colour count, packing at 1, 4 and 8 bits,
// the bottom-up row order, clipping, and the place of interlaced rows.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "gif/gif_raster.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;

// Each test that writes pixels calls RasterSetUp, builds an Area from the resulting stride and
// height, stores rows, and compares the whole pixel area plus the guard bytes behind it. The order
// matters, because Area reads bytesPerRow and height while it is constructed and points
// raster.pixels at its own storage. Expected values come from hand-packed bytes or from a slow
// pixel-by-pixel model, and the plain packers, once checked by formula, serve as the measure for
// the other packer sets.
constexpr uint8_t kGuard = 0xA5;

// Its pixels pointer is valid only while the latest Area lives, so a test makes a new Area before
// it writes.
GifRaster raster{};  // the raster every test here sets up and writes through

// A pixel area for the raster as set up, with guard bytes after it.
class Area {
public:
    // Needs RasterSetUp first, as the size comes from the raster. With 256 colours, width 5 and
    // height 1 this is 8 pixel bytes and 16 guard bytes. All bytes start as the guard value, then
    // those before the last 16 take the fill.
    explicit Area(uint8_t fill = 0) : bytes_(size_t{raster.bytesPerRow} * raster.height + 16, kGuard) {
        std::fill(bytes_.begin(), bytes_.end() - 16, fill);
        raster.pixels = bytes_.data();
    }
    // Returns a copy, so an expectation taken from it stays as it was when the raster is written
    // later.
    Bytes Pixels() const { return Bytes(bytes_.begin(), bytes_.end() - 16); }
    // Catches a write up to 16 bytes past the area, unless the stray byte happens to be 0xA5
    // itself.
    bool GuardIntact() const {
        return std::all_of(bytes_.end() - 16, bytes_.end(), [](uint8_t b) { return b == kGuard; });
    }
    uint8_t* data() { return bytes_.data(); }

private:
    Bytes bytes_;
};

// The row stride of the block: whole 32-bit words of packed pixels.
TEST(GifRaster, SetUpFollowsTheColourCount) {
    // The stride is the row's bits rounded up to 32, in bytes. At 16 colours, width 33 takes 132
    // bits, so five words or 20 bytes; at 2 colours, width 65535 takes 2048 words or 8192 bytes.
    struct Case {
        uint32_t colours, width, bytesPerRow;
    } cases[] = {
        {256, 1, 4},  {256, 5, 8},  {256, 33, 36}, {16, 1, 4},          {16, 8, 4},          {16, 33, 20},
        {2, 1, 4},    {2, 32, 4},   {2, 33, 8},    {256, 65535, 65536}, {16, 65535, 32768}, {2, 65535, 8192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.colours) + " colours, width " + std::to_string(c.width));
        RasterSetUp(raster, c.width, 3, c.colours, false);
        EXPECT_EQ(raster.bytesPerRow, c.bytesPerRow);
    }
}

struct PutCase {
    const char* what;
    uint32_t colours, width, height;
    // startX is included and endX is not; data[0] belongs to column startX, not to column 0.
    uint32_t row, startX, endX;
    Bytes data;
    // 1 for a row inside the image, even if every pixel is clipped, and 0 for a row outside it.
    int16_t result;
    Bytes area;  // the whole pixel area afterwards, bottom row first
};

// Row r of height h starts at (h - 1 - r) × stride, so row 0 of 3 lies at byte 8. Values keep only
// their low bits: {1, 0, 3} at 1 bit packs to 101 and zeros, which is 0xA0. Columns 3 to 5 at 4
// bits begin in the low nibble of byte 1, giving 0x01, 0x23. A refused row must leave the area
// untouched.
const PutCase kPutCases[] = {
    {"1 bit: the first pixel lands in bit 7, a value of 3 is stored as 1", 2, 32, 1, 0, 0, 3, {1, 0, 3}, 1,
     {0xA0, 0, 0, 0}},
    {"1 bit: a full row of 32 needs no fill", 2, 32, 1, 0, 0, 32, Bytes(32, 1), 1, {0xFF, 0xFF, 0xFF, 0xFF}},
    {"4 bits: the first pixel lands in the high nibble, 17 is stored as 1", 16, 8, 1, 0, 0, 3, {17, 2, 15}, 1,
     {0x12, 0xF0, 0, 0}},
    {"4 bits: a full row of 8 needs no fill", 16, 8, 1, 0, 0, 8, {1, 2, 3, 4, 5, 6, 7, 8}, 1, {0x12, 0x34, 0x56, 0x78}},
    {"8 bits: 5 pixels stored unchanged, 3 fill bytes stay 0", 256, 5, 1, 0, 0, 5, {9, 200, 255, 0, 17}, 1,
     {9, 200, 255, 0, 17, 0, 0, 0}},
    {"row 0 is the last stored row", 256, 1, 3, 0, 0, 1, {7}, 1, {0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0}},
    {"the last row is the first stored", 256, 1, 3, 2, 0, 1, {7}, 1, {7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"pixels past the width are clipped", 256, 3, 1, 0, 0, 6, {1, 2, 3, 4, 5, 6}, 1, {1, 2, 3, 0}},
    {"packed pixels past the width are clipped", 2, 3, 1, 0, 0, 6, {1, 1, 1, 1, 1, 1}, 1, {0xE0, 0, 0, 0}},
    {"a row starting mid-byte", 16, 8, 1, 0, 3, 6, {1, 2, 3}, 1, {0x00, 0x01, 0x23, 0x00}},
    {"a row equal to the height is refused", 256, 1, 2, 2, 0, 1, {7}, 0, Bytes(8, 0)},
    {"row -1 is refused", 256, 1, 2, 0xFFFFFFFFu, 0, 1, {7}, 0, Bytes(8, 0)},
    {"a start at the width is accepted and writes nothing", 256, 4, 1, 0, 4, 5, {7}, 1, Bytes(4, 0)},
};

TEST(GifRaster, PacksAndPlacesRows) {
    for (const PutCase& c : kPutCases) {
        SCOPED_TRACE(c.what);
        RasterSetUp(raster, c.width, c.height, c.colours, false);
        Area area;
        EXPECT_EQ(RasterPutRow(raster, c.row, c.startX, c.endX, c.data.data()), c.result);
        EXPECT_EQ(area.Pixels(), c.area);
        EXPECT_TRUE(area.GuardIntact());
    }
}

TEST(GifRaster, StoringIntoASlotReplacesItsValueAndKeepsItsNeighbours) {
    RasterSetUp(raster, 8, 1, 16, false);
    // Starting from all ones shows whether the slot is cleared before the value goes in; a zeroed
    // area would hide a plain OR.
    Area area(0xFF);
    const uint8_t five = 5;
    RasterPutRow(raster, 0, 1, 2, &five);
    // Column 1 at 4 bits is the low nibble of byte 0, so 0xFF becomes 0xF5.
    EXPECT_EQ(area.Pixels(), (Bytes{0xF5, 0xFF, 0xFF, 0xFF}));
    RasterSetUp(raster, 8, 1, 2, false);
    // The second set-up changes the depth, and this Area takes over raster.pixels from the first.
    Area ones(0xFF);
    const uint8_t zero = 0;
    RasterPutRow(raster, 0, 6, 7, &zero);
    // Column 6 at 1 bit is bit 1 of byte 0, so storing 0 turns 0xFF into 0xFD.
    EXPECT_EQ(ones.Pixels(), (Bytes{0xFD, 0xFF, 0xFF, 0xFF}));
}

// Any run, packed or not, stores exactly what storing its pixels one at a
// time stores: the value modulo the colour count in its bits of the row,
// the leftmost pixel in the most significant bits, every other bit kept;
// with every set of packers this processor runs.
TEST(GifRaster, RunsMatchPixelByPixelStores) {
    GifNamedPackers sets[8];
    const uint32_t setCount = GifPackerSetsHere(sets, 8);
    ASSERT_GE(setCount, 1u);
    ASSERT_LE(setCount, 8u);
    // The fixed seed makes a failing trial come up again on the next run.
    std::mt19937 random(12345);
    for (uint32_t set = 0; set < setCount; ++set)
    for (uint32_t colours : {2u, 16u, 256u}) {
        SCOPED_TRACE(sets[set].name);
        for (int trial = 0; trial < 400; ++trial) {
            // Odd trials stay at 90 pixels or fewer and even ones reach up to 300, which mixes
            // short rows with long runs.
            const uint32_t width = 1 + random() % (trial % 2 ? 90 : 300);
            const uint32_t height = 1 + random() % 3;
            RasterSetUp(raster, width, height, colours, false, sets[set].packers);
            // Random old contents reveal a store that disturbs a neighbouring pixel, another row
            // or the padding.
            const uint8_t fill = static_cast<uint8_t>(random());
            Area area(fill);
            Bytes expected = area.Pixels();
            const uint32_t row = random() % height;
            // startX may be as large as width + 1 and endX may pass the width, so runs partly or
            // wholly outside occur. endX is at least startX + 1, so data is never empty.
            const uint32_t startX = random() % (width + 2);
            const uint32_t endX = startX + 1 + random() % (width + 10);
            Bytes data(endX - startX);
            for (uint8_t& value : data) value = static_cast<uint8_t>(random());
            ASSERT_EQ(RasterPutRow(raster, row, startX, endX, data.data()), 1);

            const uint32_t bits = colours == 2 ? 1 : colours == 16 ? 4 : 8;
            // The model works out stride and row offset for itself, so an error in the raster's
            // own values would not be copied into the expectation.
            const uint32_t stride = (width * bits + 31) / 32 * 4;
            uint8_t* rowStart = expected.data() + size_t{height - 1 - row} * stride;
            for (uint32_t x = startX; x < endX && x < width; ++x) {
                // Column 5 at 4 bits starts at bit 20, in byte 2 with a remainder of 4, so the
                // shift is 0 and the slot is 0x0F. At 8 bits the slot is the whole byte.
                const uint32_t bit = x * bits, shift = 8 - bits - bit % 8;
                const uint32_t slot = ((1u << bits) - 1) << shift;
                uint8_t& byte = rowStart[bit / 8];
                byte = static_cast<uint8_t>((byte & ~slot) | ((data[x - startX] % colours) << shift));
            }
            ASSERT_EQ(area.Pixels(), expected) << colours << " colours, width " << width << ", x " << startX << ".."
                                               << endX;
            ASSERT_TRUE(area.GuardIntact());
        }
    }
}

// Each packer writes exactly the bytes of its count, the same as the plain
// one, whatever the values and wherever the row starts.
TEST(GifRaster, EveryPackerSetPacksLikeThePlainOne) {
    GifNamedPackers sets[8];
    const uint32_t setCount = GifPackerSetsHere(sets, 8);
    ASSERT_LE(setCount, 8u);
    std::mt19937 random(777);
    for (uint32_t count = 0; count <= 400; count += 2) {
        // The extra byte is the last one read when the source starts at offset 1.
        Bytes data(count + 1);
        for (uint8_t& value : data) value = static_cast<uint8_t>(random());
        for (uint32_t offset : {0u, 1u}) {
            // The bit packer takes 8 pixels per output byte and the nibble packer 2, so the bit
            // count is rounded down. A count of 14 gives 8 pixels in 1 byte and 14 pixels in 7
            // bytes.
            const uint32_t bitCount = count / 8 * 8;
            // The 8 guard bytes at the end take part in the comparisons below, so a set that
            // writes further than the plain one fails.
            Bytes plainBits(bitCount / 8 + 8, kGuard), plainNibbles(count / 2 + 8, kGuard);
            GifPlainPackers().bits(data.data() + offset, bitCount, plainBits.data());
            GifPlainPackers().nibbles(data.data() + offset, count, plainNibbles.data());
            // The plain packers are checked against the formula first; only then can they stand as
            // the reference.
            for (uint32_t i = 0; i < bitCount / 8; ++i) {
                uint8_t byte = 0;
                for (uint32_t bit = 0; bit < 8; ++bit) byte |= static_cast<uint8_t>((data[offset + 8 * i + bit] & 1) << (7 - bit));
                ASSERT_EQ(plainBits[i], byte) << count;
            }
            for (uint32_t i = 0; i < count / 2; ++i)
                ASSERT_EQ(plainNibbles[i], ((data[offset + 2 * i] & 15) << 4) | (data[offset + 2 * i + 1] & 15)) << count;
            for (uint32_t set = 1; set < setCount; ++set) {
                SCOPED_TRACE(sets[set].name);
                Bytes bits(plainBits.size(), kGuard), nibbles(plainNibbles.size(), kGuard);
                sets[set].packers.bits(data.data() + offset, bitCount, bits.data());
                sets[set].packers.nibbles(data.data() + offset, count, nibbles.data());
                ASSERT_EQ(bits, plainBits) << count;
                ASSERT_EQ(nibbles, plainNibbles) << count;
            }
        }
    }
}

TEST(GifRaster, TheWidestAndTallestImagesPlaceEveryRow) {
    for (uint32_t colours : {2u, 16u, 256u}) {
        SCOPED_TRACE(colours);
        RasterSetUp(raster, 65535, 2, colours, false);
        Area area;
        Bytes row(65535);
        for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i % colours);
        // Row 1 of 2 is the last row and is stored first, so everything from bytesPerRow on
        // belongs to row 0.
        ASSERT_EQ(RasterPutRow(raster, 1, 0, 65535, row.data()), 1);
        const Bytes pixels = area.Pixels();
        const uint32_t bits = colours == 2 ? 1 : colours == 16 ? 4 : 8;
        // The last pixel's bits sit at the end of the bottom row; the top row is untouched.
        const uint64_t lastBit = 65534ull * bits;
        // At 4 bits, column 65534 starts at bit 262136, the high nibble of byte 32767, and must
        // hold 65534 % 16 = 14. The colour count is a power of two, so colours - 1 is the mask.
        EXPECT_EQ((pixels[lastBit / 8] >> (8 - bits - lastBit % 8)) & (colours - 1), 65534u % colours);
        EXPECT_TRUE(std::all_of(pixels.begin() + raster.bytesPerRow, pixels.end(), [](uint8_t b) { return b == 0; }));
        EXPECT_TRUE(area.GuardIntact());
    }
    RasterSetUp(raster, 1, 65535, 256, false);
    Area area;
    const uint8_t seven = 7, nine = 9;
    RasterPutRow(raster, 0, 0, 1, &seven);
    RasterPutRow(raster, 65534, 0, 1, &nine);
    // The stride is 4, so row 65534 lies at byte 0 and row 0 at byte 4 × 65534.
    EXPECT_EQ(area.data()[0], 9);
    EXPECT_EQ(area.data()[4 * 65534], 7);
    EXPECT_TRUE(area.GuardIntact());
}

// A block whose pixel area was not zeroed (filled here with 0xEE) ends up
// as a zeroed one would: a whole row brings its padding to 0, a row that
// stops short of the width leaves it, and the rows a decoder did not reach
// are cleared, interlaced ones at their places.
TEST(GifRaster, WholeRowsAndClearedRowsLeaveNoByteAsTheMemoryCame) {
    constexpr uint8_t kFill = 0xEE;
    Bytes alternating(33);
    // Even columns are 1, so nine of them pack to 10101010 and 1, which is 0xAA, 0x80.
    for (size_t i = 0; i < alternating.size(); ++i) alternating[i] = static_cast<uint8_t>(i % 2 == 0);
    struct Case {
        const char* what;
        uint32_t colours, width, endX;
        Bytes data;
        Bytes area;  // the one row afterwards
    } cases[] = {
        {"8 bits: the fill bytes after 5 pixels", 256, 5, 5, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 0, 0, 0}},
        {"8 bits: a row past the width", 256, 5, 9, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 0, 0, 0}},
        {"8 bits: a row short of the width leaves the rest", 256, 5, 4, {1, 2, 3, 4},
         {1, 2, 3, 4, kFill, kFill, kFill, kFill}},
        {"4 bits: the last byte's low nibble and the fill", 16, 3, 3, {1, 2, 3}, {0x12, 0x30, 0, 0}},
        {"1 bit: 9 pixels in one word", 2, 9, 9, alternating, {0xAA, 0x80, 0, 0}},
        {"1 bit: 33 pixels in two words", 2, 33, 33, alternating, {0xAA, 0xAA, 0xAA, 0xAA, 0x80, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RasterSetUp(raster, c.width, 1, c.colours, false);
        Area area(kFill);
        // The row runs from column 0 to endX. With width 5, an endX of 5 or 9 zeroes the three
        // fill bytes, while 4 leaves bytes 4 to 7 at 0xEE.
        EXPECT_EQ(RasterPutWholeRow(raster, 0, c.endX, c.data.data()), 1);
        EXPECT_EQ(area.Pixels(), c.area);
        EXPECT_TRUE(area.GuardIntact());
    }
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "in order");
        RasterSetUp(raster, 4, 11, 256, interlaced);
        Area area(kFill);
        const uint32_t reached = 5;
        // The argument counts rows in stream order. Of 11 interlaced rows the first five are 0, 8,
        // 4, 2 and 6, which keep the fill; 10, 1, 3, 5, 7 and 9 are cleared.
        RasterClearRowsFrom(raster, reached);
        for (uint32_t streamRow = 0; streamRow < 11; ++streamRow) {
            const uint32_t row = RasterImageRow(raster, streamRow);
            const uint8_t expected = streamRow < reached ? kFill : 0;
            for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(area.data()[(10 - row) * 4 + x], expected) << "row " << row;
        }
        EXPECT_TRUE(area.GuardIntact());
    }
}

TEST(GifRaster, InterlacedRowsTakeTheirPlacesInFourPasses) {
    // Small heights leave some passes without a row: height 1 has only row 0, and height 5 gives
    // 0, 4, 2, 1, 3.
    for (uint32_t height = 1; height <= 41; ++height) {
        SCOPED_TRACE(height);
        std::vector<uint32_t> expected;
        for (uint32_t row = 0; row < height; row += 8) expected.push_back(row);
        for (uint32_t row = 4; row < height; row += 8) expected.push_back(row);
        for (uint32_t row = 2; row < height; row += 4) expected.push_back(row);
        for (uint32_t row = 1; row < height; row += 2) expected.push_back(row);
        RasterSetUp(raster, 3, height, 256, true);
        std::vector<uint32_t> got;
        for (uint32_t streamRow = 0; streamRow < height; ++streamRow) got.push_back(RasterImageRow(raster, streamRow));
        EXPECT_EQ(got, expected);
        EXPECT_EQ(RasterImageRow(raster, height), height);  // past the image: refused by RasterPutRow
        RasterSetUp(raster, 3, height, 256, false);
        // The loop runs up to the height itself, which maps to itself here as it does for an
        // interlaced image.
        for (uint32_t streamRow = 0; streamRow <= height; ++streamRow) EXPECT_EQ(RasterImageRow(raster, streamRow), streamRow);
    }
}

}  // namespace
}  // namespace grafio
