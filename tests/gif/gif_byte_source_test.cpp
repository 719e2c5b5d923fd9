// The GIF byte source: bytes and runs in file order across 32 KiB loads,
// end of file, and its set-up and release.
#include <gtest/gtest.h>

#include "gif/gif_byte_source.h"
#include "platform/kernel_testing.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;
using testing::KernelOp;

Bytes Pattern(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    return bytes;
}

class GifByteSourceTest : public test::KernelCheckedTest {
protected:
    void Open(const Bytes& contents) {
        const std::string path = dir.Write("source.gif", contents);
        ASSERT_TRUE(GifOpenSource(source, path.c_str()));
        open_ = true;
    }
    void TearDown() override {
        if (open_) GifCloseSource(source);
        test::KernelCheckedTest::TearDown();
    }
    test::TempDir dir;
    GifByteSource source{};

private:
    bool open_ = false;
};

TEST_F(GifByteSourceTest, AnEmptyFileEndsAtTheFirstByte) {
    Open({});
    EXPECT_EQ(GifGetByte(source), kGifEndOfFile);
    EXPECT_EQ(GifGetByte(source), kGifEndOfFile);
    uint8_t out[4];
    EXPECT_EQ(GifReadBytes(source, 4, out), kGifEndOfFile);
}

TEST_F(GifByteSourceTest, ByteValuesComeBackWhole) {
    Open({0, 1, 0x7F, 0x80, 0xFE, 0xFF});
    for (int16_t expected : {0, 1, 0x7F, 0x80, 0xFE, 0xFF}) EXPECT_EQ(GifGetByte(source), expected);
    EXPECT_EQ(GifGetByte(source), kGifEndOfFile);
}

TEST_F(GifByteSourceTest, AFileOfOneLoadTakesASecondLoadOnlyAfterItsLastByte) {
    const Bytes file = Pattern(kGifReadBufferSize);
    Open(file);
    // The second load is made to fail; it must be the one after the last byte.
    testing::FailNthCall(KernelOp::Read, 2);
    for (size_t i = 0; i < file.size(); ++i) ASSERT_EQ(GifGetByte(source), file[i]) << i;
    EXPECT_EQ(testing::FaultsFired(), 0u);
    EXPECT_EQ(GifGetByte(source), kGifEndOfFile);
    EXPECT_EQ(testing::FaultsFired(), 1u);
}

// A file shorter than a load comes in one read: the read that finds its
// end is made only when a byte past it is asked for.
TEST_F(GifByteSourceTest, AShortFileIsReadWithOneRead) {
    const Bytes file = Pattern(1000);
    Open(file);
    testing::FailNthCall(KernelOp::Read, 2);
    Bytes out(1000);
    ASSERT_EQ(GifReadBytes(source, 1000, out.data()), 1000);
    EXPECT_EQ(out, file);
    EXPECT_EQ(testing::FaultsFired(), 0u);
    EXPECT_EQ(GifGetByte(source), kGifEndOfFile);
    EXPECT_EQ(testing::FaultsFired(), 1u);
}

TEST_F(GifByteSourceTest, RunsAndSkipsAcrossLoadsKeepFileOrder) {
    const Bytes file = Pattern(4 * kGifReadBufferSize + 1000);
    Open(file);
    size_t at = 0;
    auto expectRun = [&](uint16_t count) {
        Bytes out(count + 2, 0xEE);
        ASSERT_EQ(GifReadBytes(source, count, out.data() + 1), count);
        EXPECT_EQ(out.front(), 0xEE);
        EXPECT_EQ(out.back(), 0xEE);
        EXPECT_TRUE(std::equal(out.begin() + 1, out.end() - 1, file.begin() + static_cast<long>(at))) << at;
        at += count;
    };
    auto skip = [&](uint16_t count) {
        ASSERT_EQ(GifReadBytes(source, count, nullptr), count);
        at += count;
    };
    auto expectByte = [&] { EXPECT_EQ(GifGetByte(source), file[at++]) << at; };
    expectRun(kGifReadBufferSize - 3);  // up to 3 bytes before the end of the first load
    expectRun(10);                      // across it
    expectByte();
    skip(32767);                        // a skip across the next load
    expectByte();
    skip(32767);
    skip(32767);                        // two more loads touched
    expectRun(0);
    expectByte();
    expectRun(static_cast<uint16_t>(file.size() - at));
    EXPECT_EQ(GifGetByte(source), kGifEndOfFile);
}

TEST_F(GifByteSourceTest, ACountOfZeroMakesNoLoadEvenAtTheEnd) {
    Open({42});
    testing::FailNthCall(KernelOp::Read, 1);
    EXPECT_EQ(GifReadBytes(source, 0, nullptr), 0);
    EXPECT_EQ(testing::FaultsFired(), 0u);
    testing::ResetFaults();
    EXPECT_EQ(GifGetByte(source), 42);
    EXPECT_EQ(GifReadBytes(source, 0, nullptr), 0);
    EXPECT_EQ(GifGetByte(source), kGifEndOfFile);
    EXPECT_EQ(GifReadBytes(source, 0, nullptr), 0);
}

TEST_F(GifByteSourceTest, ARunCutByTheEndOfTheFileDeliversWhatThereIs) {
    const Bytes file = Pattern(kGifReadBufferSize + 100);
    Open(file);
    ASSERT_EQ(GifReadBytes(source, kGifReadBufferSize - 50, nullptr), kGifReadBufferSize - 50);
    Bytes out(300, 0xEE);
    EXPECT_EQ(GifReadBytes(source, 300, out.data()), kGifEndOfFile);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 150, file.end() - 150));
    EXPECT_TRUE(std::all_of(out.begin() + 150, out.end(), [](uint8_t b) { return b == 0xEE; }));
    EXPECT_EQ(source.bytesLeft, 0u);
    EXPECT_EQ(GifGetByte(source), kGifEndOfFile);
    EXPECT_EQ(GifReadBytes(source, 1, nullptr), kGifEndOfFile);
}

TEST_F(GifByteSourceTest, AReadErrorCountsAsTheEndOfTheFile) {
    const Bytes file = Pattern(kGifReadBufferSize + 10);
    Open(file);
    testing::FailNthCall(KernelOp::Read, 2);
    ASSERT_EQ(GifReadBytes(source, kGifReadBufferSize / 2, nullptr), kGifReadBufferSize / 2);
    ASSERT_EQ(GifReadBytes(source, kGifReadBufferSize / 2, nullptr), kGifReadBufferSize / 2);
    EXPECT_EQ(GifGetByte(source), kGifEndOfFile);
    EXPECT_EQ(testing::FaultsFired(), 1u);
    EXPECT_EQ(source.bytesLeft, 0u);
    // Later loads read on from where the file is.
    EXPECT_EQ(GifGetByte(source), file[kGifReadBufferSize]);
}

TEST_F(GifByteSourceTest, SetUpFailuresLeaveNothingOpenOrHeld) {
    EXPECT_FALSE(GifOpenSource(source, (dir.path() + "/missing.gif").c_str()));
    test::ExpectNothingHeld("after a missing file");
    const std::string path = dir.Write("file.gif", Pattern(10));
    for (KernelOp op : {KernelOp::Alloc, KernelOp::Lock}) {
        testing::FailNthCall(op, 1);
        EXPECT_FALSE(GifOpenSource(source, path.c_str()));
        EXPECT_EQ(testing::FaultsFired(), 1u);
        test::ExpectNothingHeld("after a failed buffer");
        testing::ResetFaults();
    }
    ASSERT_TRUE(GifOpenSource(source, path.c_str()));
    GifCloseSource(source);
    EXPECT_EQ(source.fileHandle, 0);
    EXPECT_EQ(source.bufferHandle, 0);
    EXPECT_EQ(source.buffer, nullptr);
}

}  // namespace
}  // namespace grafio
