// The LZW decoder's shortcuts against the plain reader (tests/gif/gif_reference.h)
// on code streams that no encoder writes: seeded random codes of every kind
// (roots, entries, the next free code, codes beyond it, clear and end codes)
// at every minimum code size and in sub-blocks of many sizes, strings as
// long as the table allows, a full table, and tables left by earlier
// images. Both readers must make the same block. (Every truncation of such
// streams is in gif_truncation_test.cpp.)
#include <gtest/gtest.h>

#include <random>

#include "grafio/grafio.h"
#include "tests/gif/gif_reference.h"
#include "tests/gif/gif_test_support.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;
using test::gif::CodeMix;
using test::gif::GifDescription;
using test::gif::GrowingStrings;
using test::gif::RandomCodes;

constexpr uint32_t kBlockLimit = 16u << 20;

class GifFastDecode : public test::AllocationCappedTest<kBlockLimit> {
protected:
    Bytes Ours(const Bytes& file) { return test::ReadBytes(test::ImageFormat::Gif, file); }

    // Ours and the reference's block for `file`; true when they are equal.
    // `decoded` tells whether there was a block at all.
    bool Agree(const Bytes& file, bool* decoded = nullptr) {
        const Bytes ours = Ours(file);
        if (decoded != nullptr) *decoded = !ours.empty();
        return ours == test::reference::ReadGif(file, kBlockLimit);
    }
};

// A file around `imageData` (minimum code size byte and sub-blocks) with a
// colour table that the minimum code size fills; `afterData` follows it.
Bytes FileAround(const Bytes& imageData, uint32_t minimumCodeSize, uint32_t width, uint32_t height,
                 bool interlaced = false, const Bytes& afterData = {0x3B}) {
    GifDescription gif;
    gif.width = width;
    gif.height = height;
    gif.globalTable = test::gif::Palette(1u << (minimumCodeSize < 8 ? minimumCodeSize : 8));
    gif.interlaced = interlaced;
    gif.imageData = imageData;
    gif.afterImage = afterData;
    return test::gif::MakeGif(gif);
}

constexpr size_t kMixedSizes = 0;  // sub-blocks of 1 to 255 bytes, drawn at random

// The minimum code size byte, then `codes` in sub-blocks of `blockSize`
// bytes (the last one shorter) or of mixed sizes, then the terminator.
Bytes ImageData(uint32_t minimumCodeSize, const std::vector<uint32_t>& codes, size_t blockSize = 255) {
    const Bytes packed = test::gif::PackCodes(minimumCodeSize, codes);
    Bytes data{static_cast<uint8_t>(minimumCodeSize)};
    if (blockSize != kMixedSizes) {
        const Bytes blocks = test::gif::SubBlocks(packed, blockSize);
        data.insert(data.end(), blocks.begin(), blocks.end());
        return data;
    }
    std::mt19937 random(static_cast<uint32_t>(packed.size()));
    for (size_t at = 0; at < packed.size();) {
        // Mostly short ones, where several follow each other within 8 bytes.
        const size_t wanted = random() % 4 == 0 ? 1 + random() % 255 : 1 + random() % 9;
        const size_t count = std::min(wanted, packed.size() - at);
        data.push_back(static_cast<uint8_t>(count));
        data.insert(data.end(), packed.begin() + static_cast<long>(at), packed.begin() + static_cast<long>(at + count));
        at += count;
    }
    data.push_back(0);
    return data;
}

TEST_F(GifFastDecode, RandomCodeStreamsGiveTheReferenceBlock) {
    int decodedCount = 0, total = 0;
    for (uint32_t minimumCodeSize = 2; minimumCodeSize <= 9; ++minimumCodeSize) {
        for (size_t blockSize : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{8}, size_t{9}, size_t{254},
                                 size_t{255}, kMixedSizes}) {
            for (uint32_t seed = 1; seed <= 3; ++seed) {
                const uint32_t salt = minimumCodeSize * 1000 + static_cast<uint32_t>(blockSize) * 10 + seed;
                CodeMix mix;
                Bytes after{0x3B};
                if (seed == 3) {
                    // No end code: the data end at the block terminator, and
                    // what looks like more sub-blocks after it is not read.
                    mix.end = 0;
                    after = test::gif::SubBlocks(
                        test::gif::PackCodes(minimumCodeSize, RandomCodes(minimumCodeSize, 200, salt)));
                    after.push_back(0x3B);
                }
                const std::vector<uint32_t> codes = RandomCodes(minimumCodeSize, 3000, salt, mix);
                const uint32_t width = 1 + salt % 97;
                const Bytes file = FileAround(ImageData(minimumCodeSize, codes, blockSize), minimumCodeSize, width,
                                              200000 / width, seed == 2, after);
                bool decoded = false;
                ASSERT_TRUE(Agree(file, &decoded))
                    << "minimum code size " << minimumCodeSize << ", sub-blocks of " << blockSize << ", seed " << seed;
                decodedCount += decoded;
                ++total;
            }
        }
    }
    // Most streams make at least one row (a few end at once).
    EXPECT_GT(decodedCount, total * 3 / 4);
}

TEST_F(GifFastDecode, StreamsWithoutClearCodesRunOnWithAFullTable) {
    CodeMix mix;
    mix.clear = 0;
    mix.end = 0;
    for (uint32_t minimumCodeSize : {2u, 4u, 8u, 9u}) {
        SCOPED_TRACE(minimumCodeSize);
        // Far more codes than entries: most are read at 12 bits with nothing
        // left to add to the table.
        const std::vector<uint32_t> codes = RandomCodes(minimumCodeSize, 12000, minimumCodeSize, mix);
        EXPECT_TRUE(Agree(FileAround(ImageData(minimumCodeSize, codes), minimumCodeSize, 251, 4000)));
    }
}

TEST_F(GifFastDecode, TheLongestStringsTheTableHoldsComeOutWhole) {
    // Minimum code size 2: entries 6 .. 4095 hold 2 .. 4091 pixels, about
    // 8.4 million in all; then the table is full and codes of the longest
    // entry follow, a clear, a shorter run, and the end code.
    std::vector<uint32_t> codes = GrowingStrings(2, 3, 4095);
    for (int i = 0; i < 20; ++i) codes.push_back(4095 - static_cast<uint32_t>(i % 3));
    const std::vector<uint32_t> again = GrowingStrings(2, 1, 300);
    codes.insert(codes.end(), again.begin(), again.end());
    codes.push_back(5);
    const uint32_t width = 4093;
    const uint32_t height = 2100;
    const Bytes file = FileAround(ImageData(2, codes), 2, width, height);
    bool decoded = false;
    EXPECT_TRUE(Agree(file, &decoded));
    EXPECT_TRUE(decoded);

    // The same at minimum code size 8 into an 8-bit block, up to strings of
    // 1143 pixels, then a code of one of the longest.
    std::vector<uint32_t> wide = GrowingStrings(8, 200, 1400);
    wide.push_back(1399);
    wide.push_back(257);
    EXPECT_TRUE(Agree(FileAround(ImageData(8, wide), 8, 1000, 660)));
}

TEST_F(GifFastDecode, StringsOfEveryLengthEndRowsOfEveryWidth) {
    // Strings of 1 .. 200 pixels, so that strings of every length end at,
    // just before and just past a row end for each width.
    const std::vector<uint32_t> codes = GrowingStrings(8, 7, 258 + 199);
    for (uint32_t width : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 199u, 200u, 201u}) {
        SCOPED_TRACE(width);
        EXPECT_TRUE(Agree(FileAround(ImageData(8, codes), 8, width, 20100 / width + 1)));
    }
}

TEST_F(GifFastDecode, ControlCodesAreKnownWhateverAnEarlierImageLeftInTheTable) {
    // One image fills the table (entries at 256, 257, 512 and 513 hold
    // strings); the next, at another minimum code size, has its clear and
    // end codes there.
    const Bytes fillAtTwo = FileAround(ImageData(2, GrowingStrings(2, 2, 1000)), 2, 500, 1000);
    const Bytes fillAtEight = FileAround(ImageData(8, RandomCodes(8, 5000, 17)), 8, 300, 600);
    for (uint32_t minimumCodeSize : {8u, 9u, 2u, 4u}) {
        SCOPED_TRACE(minimumCodeSize);
        const uint32_t clear = 1u << minimumCodeSize;
        std::vector<uint32_t> codes = RandomCodes(minimumCodeSize, 400, minimumCodeSize + 40);
        codes.insert(codes.end(), {clear, 1, clear + 2, clear, clear, 0, clear + 1, 3, 3, 3});
        const Bytes file = FileAround(ImageData(minimumCodeSize, codes), minimumCodeSize, 37, 300);
        const Bytes fresh = Ours(file);
        for (const Bytes* earlier : {&fillAtTwo, &fillAtEight}) {
            ASSERT_FALSE(Ours(*earlier).empty());
            EXPECT_EQ(Ours(file), fresh);
        }
        EXPECT_EQ(fresh, test::reference::ReadGif(file, kBlockLimit));
    }
}

}  // namespace
}  // namespace grafio
