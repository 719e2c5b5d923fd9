// The LZW decoder on its own: code streams written out code by code, with
// the pixels and rows they must give, read through the byte source into a
// raster over a plain buffer.
#include <gtest/gtest.h>

#include <string>

#include "gif/gif_decoder.h"
#include "tests/gif/gif_test_support.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;
using test::gif::CodeWriter;
using test::gif::PackCodes;
using test::gif::SubBlocks;

struct Decoded {
    int16_t result = 0;
    Bytes pixels;         // top row first, width × height 8-bit indices
    uint32_t rows = 0;    // GifRaster.nextRow afterwards
    bool guardIntact = true;
};

class LzwDecoderTest : public test::KernelCheckedTest {
protected:
    // Decodes `data` (minimum code size byte, then sub-blocks) into an
    // 8-bit image of the given size.
    Decoded Decode(const Bytes& data, uint32_t width, uint32_t height) {
        Decoded decoded;
        const std::string path = dir.Write("image.lzw", data);
        GifDecoderBlock block;
        if (!block.Allocate() || !GifOpenSource(block.Decoder().byteSource, path.c_str())) {
            ADD_FAILURE() << "cannot open the source";
            return decoded;
        }
        GifDecoder& decoder = block.Decoder();
        GifRaster& raster = decoder.raster;
        RasterSetUp(raster, width, height, 256, false);
        constexpr uint8_t kGuard = 0xA5;
        const size_t area = size_t{raster.bytesPerRow} * height;
        Bytes buffer(area + 64, kGuard);
        std::fill(buffer.begin(), buffer.begin() + static_cast<long>(area), 0);
        raster.pixels = buffer.data();
        raster.nextRow = 0;
        Bytes line(LzwLineBufferBytes(width));
        decoder.lzw.lineBuffer = line.data();
        decoder.lzw.lineBufferSize = static_cast<uint32_t>(line.size());
        decoded.result = LzwDecodeImage(decoder, width);
        GifCloseSource(decoder.byteSource);
        decoded.rows = raster.nextRow;
        for (size_t i = area; i < buffer.size(); ++i) decoded.guardIntact = decoded.guardIntact && buffer[i] == kGuard;
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* row = buffer.data() + size_t{height - 1 - y} * raster.bytesPerRow;
            decoded.pixels.insert(decoded.pixels.end(), row, row + width);
        }
        return decoded;
    }

    test::TempDir dir;
};

// The same against the raw LZW streams and their indices in the public suites.
class LzwDecoderCorpus : public test::CorpusTest<LzwDecoderTest> {};

Bytes WithCodeSize(uint32_t minimumCodeSize, const Bytes& blocks) {
    Bytes data;
    data.reserve(1 + blocks.size());
    data.push_back(static_cast<uint8_t>(minimumCodeSize));
    for (uint8_t byte : blocks) data.push_back(byte);
    return data;
}

// Codes at the widths a decoder reads them with, in one run of sub-blocks.
Bytes Stream(uint32_t minimumCodeSize, const std::vector<uint32_t>& codes) {
    return WithCodeSize(minimumCodeSize, SubBlocks(PackCodes(minimumCodeSize, codes)));
}

struct CodeCase {
    const char* what;
    uint32_t minimumCodeSize;
    std::vector<uint32_t> codes;
    uint32_t width, height;
    Bytes pixels;   // the whole image afterwards, top row first
    uint32_t rows;  // rows handed over
};

// Minimum code size 2: clear 4, end 5, first entry 6. Size 8: clear 256, end 257.
const CodeCase kCodeCases[] = {
    {"a run of clear codes counts as one", 8, {256, 256, 65, 257}, 1, 1, {65}, 1},
    {"a code equal to the next free code is the previous string and its first pixel", 2, {4, 1, 6, 5}, 3, 1, {1, 1, 1}, 1},
    {"a code above the next free code is read as the next free code", 2, {4, 1, 7, 5}, 3, 1, {1, 1, 1}, 1},
    {"with no clear code first, the first code adds no entry, as after a clear", 2, {1, 6, 5}, 3, 1, {1, 1, 1}, 1},
    {"with no clear code first, a first code beyond the roots is taken as 0", 2, {7, 6, 5}, 3, 1, {0, 0, 0}, 1},
    // 7 is read as 6 (1 1), and 6 is then the previous code: 2 makes entry 7 = 1 1 2.
    {"after a code beyond the table, the entry it made is the previous code", 2, {4, 1, 7, 2, 7, 5}, 7, 1,
     {1, 1, 1, 2, 1, 1, 2}, 1},
    {"the first code after a clear that names no entry is taken as 0", 2, {4, 7, 5}, 1, 1, {0}, 1},
    {"the next free code itself right after a clear is taken as 0", 2, {4, 6, 5}, 1, 1, {0}, 1},
    {"roots above 255 give their low 8 bits", 9, {512, 300, 511, 513}, 2, 1, {44, 255}, 1},
    // 6 was 1 1 before the clear; after it, 6 is the entry about to be made: 2 2.
    {"entries made before a clear code are forgotten", 2, {4, 1, 1, 4, 2, 6, 5}, 5, 1, {1, 1, 2, 2, 2}, 1},
    // 1, then 6 = 1 1, 7 = 1 1 1, 8 = 1 1 1 1, 9 = 1 1 1 1 1: rows of 3 across strings.
    {"strings run on into the next row", 2, {4, 1, 6, 7, 8, 9, 5}, 3, 5, Bytes(15, 1), 5},
    {"a row still incomplete at the end code is dropped", 2, {4, 1, 6, 7, 8, 9, 5}, 4, 4,
     {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0}, 3},
    {"the end code right after a clear ends with nothing", 2, {4, 5}, 1, 1, {0}, 0},
    {"rows past the image are not stored", 2, {4, 1, 6, 7, 5}, 2, 2, {1, 1, 1, 1}, 2},
};

TEST_F(LzwDecoderTest, CodeStreamsGiveTheirPixels) {
    for (const CodeCase& c : kCodeCases) {
        SCOPED_TRACE(c.what);
        const Decoded decoded = Decode(Stream(c.minimumCodeSize, c.codes), c.width, c.height);
        EXPECT_EQ(decoded.result, kLzwDataEnded);
        EXPECT_EQ(decoded.pixels, c.pixels);
        EXPECT_EQ(decoded.rows, c.rows);
        EXPECT_TRUE(decoded.guardIntact);
    }
}

TEST_F(LzwDecoderTest, CodeWidthGrowsOnceTheNextEntryNeedsIt) {
    // Minimum code size 2, no clear code first. Code 1 makes nothing, 6 makes
    // entry 6 (1 1) and 7 entry 7 (1 1 1), so the table is at 8 and the end
    // code is read with 4 bits.
    EXPECT_EQ(
        Decode(WithCodeSize(2, SubBlocks(CodeWriter().Put(1, 3).Put(6, 3).Put(7, 3).Put(5, 4).bytes())), 6, 1).pixels,
        (Bytes{1, 1, 1, 1, 1, 1}));
    // After a clear: 0 makes nothing, 1 makes entry 6, 2 makes entry 7; 3 and
    // the end code then take 4 bits.
    const Bytes data = CodeWriter().Put(4, 3).Put(0, 3).Put(1, 3).Put(2, 3).Put(3, 4).Put(5, 4).bytes();
    const Decoded decoded = Decode(WithCodeSize(2, SubBlocks(data)), 4, 1);
    EXPECT_EQ(decoded.pixels, (Bytes{0, 1, 2, 3}));
    EXPECT_EQ(decoded.rows, 1u);
}

TEST_F(LzwDecoderTest, AFullTableKeepsTwelveBitCodesUntilAClear) {
    // Minimum code size 2 leaves 4090 entries to make: code 1, then 4090 more
    // codes of 1 fill the table while the widths step up to 12 bits. Codes
    // after that are read at 12 bits and make nothing; a clear code starts
    // again at 3 bits.
    std::vector<uint32_t> codes{4};
    for (int i = 0; i < 4091; ++i) codes.push_back(1 + (i % 3 == 2));
    for (uint32_t code : {4095u, 2u, 3u, 1u}) codes.push_back(code);
    codes.insert(codes.end(), {4, 3, 6, 5});
    CodeWriter writer;
    uint32_t size = 3, nextFree = 6;
    for (size_t i = 0; i < codes.size(); ++i) {
        writer.Put(codes[i], size);
        if (codes[i] == 4) {
            size = 3;
            nextFree = 6;
        } else if (i != 1 && codes[i - 1] != 4 && nextFree < 4096) {
            ++nextFree;
            if (nextFree == (1u << size) && size < 12) ++size;
        }
    }
    Bytes pixels;
    for (int i = 0; i < 4091; ++i) pixels.push_back(static_cast<uint8_t>(1 + (i % 3 == 2)));
    // Entry 4095 was made by the last of those codes: the string of the code
    // before it (1) and its own first pixel (1).
    pixels.insert(pixels.end(), {1, 1, 2, 3, 1, 3, 3, 3});
    const uint32_t width = static_cast<uint32_t>(pixels.size());
    const Decoded decoded = Decode(WithCodeSize(2, SubBlocks(writer.bytes())), width, 1);
    EXPECT_EQ(decoded.rows, 1u);
    EXPECT_EQ(decoded.pixels, pixels);
}

TEST_F(LzwDecoderTest, SubBlockBoundariesDoNotShow) {
    const Bytes pixels = test::gif::TestPixels(37, 23, 256, 3);
    const std::vector<uint32_t> codes = test::gif::LzwEncodeCodes(pixels, 8);
    const Bytes packed = PackCodes(8, codes);
    for (size_t blockSize : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{8}, size_t{9}, size_t{254}, size_t{255}}) {
        SCOPED_TRACE(blockSize);
        const Decoded decoded = Decode(WithCodeSize(8, SubBlocks(packed, blockSize)), 37, 23);
        EXPECT_EQ(decoded.pixels, pixels);
        EXPECT_EQ(decoded.rows, 23u);
    }
}

TEST_F(LzwDecoderTest, DataThatEndEarlyKeepTheWholeRowsDecodedSoFar) {
    // 1 1 1 | 1 1 1 | 1 1 1 | 1 1 1 | 1 1 1 as in the table above, ended early.
    const Bytes codes = PackCodes(2, {4, 1, 6, 7, 8, 9, 5});
    const Bytes packedWithoutEnd = PackCodes(2, {4, 1, 6, 7, 8, 9});
    // A sub-block that announces 3 bytes more than the file holds.
    Bytes cutBlock = WithCodeSize(2, {static_cast<uint8_t>(codes.size() + 3)});
    cutBlock.insert(cutBlock.end(), codes.begin(), codes.end());
    struct Case {
        const char* what;
        Bytes data;
        uint32_t rows;
    } cases[] = {
        {"a block terminator before the end code", WithCodeSize(2, SubBlocks(packedWithoutEnd)), 5},
        {"the end of the file before the end code", WithCodeSize(2, SubBlocks(packedWithoutEnd, 255, false)), 5},
        {"the end of the file inside a sub-block (its bytes are not used)", cutBlock, 0},
        {"a terminator right after a clear code", WithCodeSize(2, SubBlocks(PackCodes(2, {4, 1, 6, 4}))), 1},
        {"the end of the file right after a clear code", WithCodeSize(2, SubBlocks(PackCodes(2, {4, 1, 6, 4}), 255, false)),
         1},
        {"no sub-block at all", WithCodeSize(2, {}), 0},
        {"only the block terminator", WithCodeSize(2, {0}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded decoded = Decode(c.data, 3, 5);
        EXPECT_EQ(decoded.result, kLzwDataEnded);
        EXPECT_EQ(decoded.rows, c.rows);
        for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(decoded.pixels[i], i < 3 * c.rows ? 1 : 0) << i;
    }
}

// Found by the fuzz test: after a sub-block cut by the end of the file, the
// bytes of the sub-block before it were read a second time.
TEST_F(LzwDecoderTest, ASubBlockCutByTheEndOfTheFileLeavesNoOldBytesBehind) {
    const Bytes packed = PackCodes(2, {4, 1, 6, 7, 2, 7, 4, 3, 6, 7, 5});
    Bytes cut = WithCodeSize(2, SubBlocks(Bytes(packed.begin(), packed.begin() + 3), 3, false));
    cut.push_back(3);  // a count byte, and then the file ends
    Bytes terminated = WithCodeSize(2, SubBlocks(Bytes(packed.begin(), packed.begin() + 3), 3));
    const Decoded expected = Decode(terminated, 2, 8);
    const Decoded decoded = Decode(cut, 2, 8);
    EXPECT_EQ(decoded.rows, expected.rows);
    EXPECT_EQ(decoded.pixels, expected.pixels);
}

TEST_F(LzwDecoderTest, AMinimumCodeSizeOutsideTwoToNineOrMissingDecodesNothing) {
    struct Case {
        Bytes data;
        int16_t result;
    } cases[] = {
        {{1, 2, 0x4C, 0x01, 0}, kLzwBadCodeSize},
        {{10, 2, 0x4C, 0x01, 0}, kLzwBadCodeSize},
        {{0}, kLzwBadCodeSize},
        {{255}, kLzwBadCodeSize},
        {{}, kLzwEndOfFile},
    };
    for (const Case& c : cases) {
        const Decoded decoded = Decode(c.data, 1, 1);
        EXPECT_EQ(decoded.result, c.result);
        EXPECT_EQ(decoded.rows, 0u);
        EXPECT_EQ(decoded.pixels, Bytes{0});
    }
    for (uint32_t size = 2; size <= 9; ++size) {
        SCOPED_TRACE(size);
        const Bytes pixels = test::gif::TestPixels(9, 4, 1u << (size < 8 ? size : 8), size);
        EXPECT_EQ(Decode(test::gif::ImageData(pixels, size), 9, 4).pixels, pixels);
    }
}

TEST_F(LzwDecoderTest, EncodedImagesComeBackWithAndWithoutClearsWhenTheTableIsFull) {
    // Big enough to fill the table several times over.
    const Bytes pixels = test::gif::TestPixels(301, 157, 256, 11);
    for (bool clearWhenFull : {true, false}) {
        SCOPED_TRACE(clearWhenFull);
        test::gif::EncodeOptions options;
        options.clearWhenFull = clearWhenFull;
        const Decoded decoded = Decode(test::gif::ImageData(pixels, 8, options), 301, 157);
        EXPECT_EQ(decoded.pixels, pixels);
        EXPECT_EQ(decoded.rows, 157u);
    }
}

// Byte 0 of a .giflzw file is the minimum code size, the rest the data
// without the sub-block lengths.
TEST_F(LzwDecoderCorpus, WuffsRawLzwStreamsDecodeToTheirIndexes) {
    const std::string dir = test::CorpusDir() + "/wuffs/";
    struct Case {
        const char* stream;
        const char* expected;
        uint32_t width;
    } cases[] = {
        {"bricks-dither.indexes.giflzw", "bricks-dither.indexes", 160},
        {"bricks-gray.indexes.giflzw", "bricks-gray.indexes", 160},
        {"bricks-nodither.indexes.giflzw", "bricks-nodither.indexes", 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream);
        const Bytes raw = test::ReadWholeFile(dir + c.stream);
        const Bytes expected = test::ReadWholeFile(dir + c.expected);
        ASSERT_GT(raw.size(), 1u);
        const Bytes data = WithCodeSize(raw[0], SubBlocks(Bytes(raw.begin() + 1, raw.end())));
        const uint32_t height = static_cast<uint32_t>(expected.size() / c.width);
        const Decoded decoded = Decode(data, c.width, height);
        EXPECT_EQ(decoded.rows, height);
        EXPECT_TRUE(decoded.pixels == expected);
    }
}

// pi.txt.giflzw does not begin with a clear code: its first code starts
// the table like the first code after a clear.
TEST_F(LzwDecoderCorpus, WuffsPiStreamWithoutALeadingClearCodeDecodes) {
    const std::string dir = test::CorpusDir() + "/wuffs/";
    const Bytes raw = test::ReadWholeFile(dir + "pi.txt.giflzw");
    const Bytes expected = test::ReadWholeFile(dir + "pi.txt");
    ASSERT_GT(raw.size(), 1u);
    ASSERT_EQ(raw[0], 8);
    const uint32_t height = static_cast<uint32_t>(expected.size());
    ASSERT_NE((raw[1] | (raw[2] & 1) << 8), 256) << "the stream begins with a clear code after all";

    const Decoded decoded = Decode(WithCodeSize(8, SubBlocks(Bytes(raw.begin() + 1, raw.end()))), 1, height);
    EXPECT_EQ(decoded.rows, height);
    EXPECT_TRUE(decoded.pixels == expected);
}

TEST_F(LzwDecoderTest, StreamsWithoutALeadingClearCodeDecodeAsWithOne) {
    Bytes pixels(5000);
    uint32_t state = 12345;
    for (uint8_t& pixel : pixels) {
        state = state * 1103515245u + 12345u;
        pixel = static_cast<uint8_t>((state >> 16) % 7);
    }
    for (uint32_t minimumCodeSize : {3u, 8u}) {
        SCOPED_TRACE(minimumCodeSize);
        test::gif::EncodeOptions noClear;
        noClear.clearFirst = false;
        const Decoded with = Decode(test::gif::ImageData(pixels, minimumCodeSize), 100, 50);
        const Decoded without = Decode(test::gif::ImageData(pixels, minimumCodeSize, noClear), 100, 50);
        EXPECT_TRUE(with.pixels == pixels);
        EXPECT_TRUE(without.pixels == pixels);
    }
}

}  // namespace
}  // namespace grafio
