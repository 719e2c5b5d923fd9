// The construction of the result block, in two stages and in one.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dib/dib_builder.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

struct KernelOpAndCall {
    testing::KernelOp op;
    uint32_t n;
};

class DibBlock : public test::KernelCheckedTest {};

BITMAPINFOHEADER HeaderOf(const test::Bytes& block) {
    BITMAPINFOHEADER header{};
    if (block.size() >= sizeof header) std::memcpy(&header, block.data(), sizeof header);
    return header;
}

TEST(DibStride, RowsAreWholeWords) {
    struct Case {
        uint32_t width, bits, stride;
    } cases[] = {
        {1, 1, 4},        {32, 1, 4},
        {33, 1, 8},       {9, 4, 8},
        {8, 4, 4},        {5, 8, 8},
        {1, 8, 4},        {33, 8, 36},
        {33, 4, 20},      {10, 24, 32},
        {3, 32, 12},      {65535, 8, 65536},
        {65535, 1, 8192}, {0xFFFFFFFFu, 1, 0x20000000u},
    };
    for (const Case& c : cases) {
        auto stride = DibStride(c.width, c.bits);
        ASSERT_TRUE(stride.has_value());
        EXPECT_EQ(*stride, c.stride) << c.width << "x" << c.bits;
    }
    EXPECT_FALSE(DibStride(0xFFFFFFFFu, 32).has_value());
}

TEST(DibColourEntries, FollowTheHeader) {
    BITMAPINFOHEADER header{};
    header.biBitCount = 8;
    header.biClrUsed = 0;
    EXPECT_EQ(DibColourEntries(header, 256), 256u);
    EXPECT_EQ(DibColourEntries(header, 16), 16u) << "never more than supplied";
    header.biClrUsed = 16;
    EXPECT_EQ(DibColourEntries(header, 256), 16u);
    header.biBitCount = 24;
    header.biClrUsed = 0;
    EXPECT_EQ(DibColourEntries(header, 16), 0u);
    header.biClrUsed = 16;
    EXPECT_EQ(DibColourEntries(header, 16), 16u);
    header.biBitCount = 1;
    header.biClrUsed = 0;
    EXPECT_EQ(DibColourEntries(header, 2), 2u);
}

TEST_F(DibBlock, PixelAreaFollowsTheTable) {
    struct Case {
        uint32_t colours;
        uint16_t bits;
        uint32_t pixelOffset;
    } cases[] = {{2, 1, 48}, {16, 4, 104}, {256, 8, 1064}};
    for (const Case& c : cases) {
        DibBuilder builder;
        ASSERT_TRUE(builder.Begin(33, 3, c.bits, c.colours));
        EXPECT_EQ(testing::CurrentKernelCounts().liveBlocks, 1u) << "only the first block so far";
        for (uint32_t i = 0; i < c.colours; ++i)
            builder.SetColour(i, static_cast<uint8_t>(i), static_cast<uint8_t>(i + 1), static_cast<uint8_t>(i + 2));
        uint8_t* pixels = builder.Finish();
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(testing::CurrentKernelCounts().liveBlocks, 1u) << "the first block is gone";
        const uint32_t stride = builder.Stride();
        std::memset(pixels, 0x77, builder.PixelAreaSize());
        test::Bytes block = test::TakeBlock(builder.Release());
        ASSERT_EQ(block.size(), c.pixelOffset + stride * 3);
        BITMAPINFOHEADER header = HeaderOf(block);
        EXPECT_EQ(header.biSize, 40u);
        EXPECT_EQ(header.biWidth, 33);
        EXPECT_EQ(header.biHeight, 3);
        EXPECT_EQ(header.biPlanes, 1);
        EXPECT_EQ(header.biBitCount, c.bits);
        EXPECT_EQ(header.biCompression, 0u);
        EXPECT_EQ(header.biSizeImage, stride * 3);
        EXPECT_EQ(header.biXPelsPerMeter, 0);
        EXPECT_EQ(header.biYPelsPerMeter, 0);
        EXPECT_EQ(header.biClrUsed, c.colours);
        EXPECT_EQ(header.biClrImportant, c.colours);
        for (uint32_t i = 0; i < c.colours; ++i) {
            const uint8_t* entry = &block[40 + 4 * i];
            EXPECT_EQ(entry[0], static_cast<uint8_t>(i + 2)) << "blue first";
            EXPECT_EQ(entry[1], static_cast<uint8_t>(i + 1));
            EXPECT_EQ(entry[2], static_cast<uint8_t>(i));
            EXPECT_EQ(entry[3], 0);
        }
        EXPECT_EQ(block[c.pixelOffset], 0x77);
    }
}

// One stage makes the same block as two, with one allocation, whether the
// entries come one by one or as triples.
TEST_F(DibBlock, OneStageMakesTheBlockOfTwo) {
    for (uint32_t colours : {2u, 16u, 256u}) {
        const uint16_t bits = colours == 2 ? 1 : colours == 16 ? 4 : 8;
        std::vector<uint8_t> triples(3 * colours);
        for (size_t i = 0; i < triples.size(); ++i) triples[i] = static_cast<uint8_t>(i * 11 + 3);
        test::Bytes blocks[3];
        for (int way = 0; way < 3; ++way) {
            DibBuilder builder;
            if (way == 0) {
                ASSERT_TRUE(builder.Begin(33, 3, bits, colours));
            } else {
                ASSERT_TRUE(builder.BeginWhole(33, 3, bits, colours));
                EXPECT_EQ(testing::CurrentKernelCounts().liveBlocks, 1u) << "the final block at once";
            }
            if (way == 2) {
                builder.SetColours(triples.data(), colours + 5);  // never past the table
            } else {
                for (uint32_t i = 0; i < colours; ++i)
                    builder.SetColour(i, triples[3 * i], triples[3 * i + 1], triples[3 * i + 2]);
            }
            uint8_t* pixels = builder.Finish();
            ASSERT_NE(pixels, nullptr);
            EXPECT_EQ(testing::CurrentKernelCounts().liveBlocks, 1u);
            ASSERT_EQ(builder.PixelAreaSize(), builder.Stride() * 3);
            for (uint32_t i = 0; i < builder.PixelAreaSize(); ++i) ASSERT_EQ(pixels[i], 0);
            std::memset(pixels, 0x5C, builder.PixelAreaSize());
            blocks[way] = test::TakeBlock(builder.Release());
        }
        EXPECT_EQ(blocks[1], blocks[0]) << colours;
        EXPECT_EQ(blocks[2], blocks[0]) << colours;
    }
    for (KernelOpAndCall fault : {KernelOpAndCall{testing::KernelOp::Alloc, 1}, {testing::KernelOp::Lock, 1}}) {
        testing::FailNthCall(fault.op, fault.n);
        {
            DibBuilder builder;
            EXPECT_FALSE(builder.BeginWhole(100, 100, 8, 256));
            EXPECT_EQ(builder.Finish(), nullptr);
        }
        test::ExpectNothingHeld("after a failed one-stage block");
        testing::ResetFaults();
    }
    DibBuilder builder;
    EXPECT_FALSE(builder.BeginWhole(65535, 65535, 24, 16));
    EXPECT_EQ(testing::CurrentKernelCounts().liveBlocks, 0u);
}

TEST_F(DibBlock, ClrUsedZeroCarriesTheFullTable) {
    DibBuilder builder;
    ASSERT_TRUE(builder.Begin(4, 2, 8, 256));
    builder.Header().biClrUsed = 0;
    builder.Header().biClrImportant = 0;
    uint8_t* pixels = builder.Finish();
    ASSERT_NE(pixels, nullptr);
    test::Bytes block = test::TakeBlock(builder.Release());
    EXPECT_EQ(block.size(), 40u + 1024 + 8);
    EXPECT_EQ(HeaderOf(block).biClrUsed, 0u);
}

TEST_F(DibBlock, TrueColourKeepsOnlyTheEntriesTheHeaderNames) {
    DibBuilder builder;
    ASSERT_TRUE(builder.Begin(3, 1, 24, 16));
    ASSERT_NE(builder.Finish(), nullptr);
    test::Bytes block = test::TakeBlock(builder.Release());
    EXPECT_EQ(block.size(), 40u + 64 + 12);
}

TEST_F(DibBlock, PixelAreasBeyond64KAreOneBlock) {
    DibBuilder builder;
    ASSERT_TRUE(builder.Begin(640, 480, 8, 256));
    uint8_t* pixels = builder.Finish();
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(builder.PixelAreaSize(), 640u * 480);
    for (uint32_t i = 0; i < builder.PixelAreaSize(); ++i) ASSERT_EQ(pixels[i], 0);
    pixels[640 * 480 - 1] = 9;
    test::Bytes block = test::TakeBlock(builder.Release());
    ASSERT_EQ(block.size(), 1064u + 640 * 480);
    EXPECT_EQ(block.back(), 9);
}

TEST_F(DibBlock, FailedAllocationsLeaveNothing) {
    for (uint32_t failing : {1u, 2u}) {
        testing::FailNthCall(testing::KernelOp::Alloc, failing);
        {
            DibBuilder builder;
            bool begun = builder.Begin(100, 100, 8, 256);
            uint8_t* pixels = begun ? builder.Finish() : nullptr;
            EXPECT_EQ(pixels, nullptr) << "allocation " << failing;
        }
        test::ExpectNothingHeld("after failing allocation " + std::to_string(failing));
        testing::ResetFaults();
    }
    for (uint32_t failing : {1u, 2u}) {
        testing::FailNthCall(testing::KernelOp::Lock, failing);
        {
            DibBuilder builder;
            bool begun = builder.Begin(100, 100, 8, 256);
            EXPECT_EQ(begun ? builder.Finish() : nullptr, nullptr) << "lock " << failing;
        }
        test::ExpectNothingHeld("after failing lock " + std::to_string(failing));
        testing::ResetFaults();
    }
}

TEST_F(DibBlock, SizesBeyond32BitsAreRefusedBeforeAllocating) {
    DibBuilder builder;
    EXPECT_FALSE(builder.Begin(65535, 65535, 24, 16));
    EXPECT_FALSE(builder.Begin(0x7FFFFFFF, 2, 32, 0));
    EXPECT_FALSE(builder.Begin(0x80000000u, 1, 1, 2)) << "biWidth is signed";
    EXPECT_FALSE(builder.Begin(1, 0x80000000u, 1, 2)) << "biHeight is signed";
    EXPECT_EQ(testing::CurrentKernelCounts().liveBlocks, 0u);
}

TEST(DibBlockSize, LargestEightBitImageJustFits) {
    auto size = DibBlockSize(65535, 65535, 8, 256);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(*size, 4294902824u);
    EXPECT_FALSE(DibBlockSize(65535, 65536, 8, 256).has_value());
    EXPECT_EQ(DibBlockSize(33, 2, 1, 2).value_or(0), 48u + 16);
}

}  // namespace
}  // namespace grafio
