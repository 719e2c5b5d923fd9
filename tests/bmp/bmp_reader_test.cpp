// The BMP reader: the block is the file's bytes after the 14-byte header.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "grafio/grafio.h"
#include "platform/kernel_testing.h"
#include "tests/support/bmp_files.h"
#include "tests/support/hostile_inputs.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;
using test::ByteWriter;

class BmpReader : public test::KernelCheckedTest {
protected:
    test::TempDir dir;
};

using test::bmp::BmpFile;

Bytes Pattern(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
    return bytes;
}

// Every header kind and layout the tests make, the sample and, when
// present, every corpus bitmap.
TEST_F(BmpReader, EveryBitmapComesBackAsItsBody) {
    size_t bitmaps = 0;
    for (const test::HostileInput& file : test::HostileInputs(test::ImageFormat::Bmp)) {
        if (file.bytes.size() < 15) continue;
        SCOPED_TRACE(file.name);
        ++bitmaps;
        const Bytes body = test::ReadBytes(test::ImageFormat::Bmp, file.bytes);
        ASSERT_FALSE(body.empty());
        EXPECT_TRUE(body == Bytes(file.bytes.begin() + 14, file.bytes.end()));
    }
    EXPECT_GT(bitmaps, test::HaveCorpus() ? 150u : 10u);
}

TEST_F(BmpReader, BodyLengthIsTheRealLengthWhateverBfSizeSays) {
    const Bytes body = Pattern(5000);
    for (uint32_t bfSize : {0u, 14u, 5014u, 100u, 0xFFFFFFFFu}) {
        const std::string path = dir.Write("size.bmp", BmpFile(body, bfSize));
        EXPECT_EQ(test::TakeBlock(READBITMAPFILE(path.c_str())), body) << bfSize;
    }
}

TEST_F(BmpReader, ChunkBoundariesDoNotShowInTheBlock) {
    // Bodies around the sizes reads were once split at (16 KiB, then 1 MiB): one byte either side, several and a rest.
    for (size_t size :
         {size_t{1}, size_t{2}, size_t{16383}, size_t{16384}, size_t{16385}, size_t{32768}, size_t{4 * 16384 + 100},
          size_t{1024 * 1024}, size_t{1024 * 1024 + 1}, size_t{2 * 1024 * 1024 + 100}}) {
        const Bytes body = Pattern(size);
        const std::string path = dir.Write("chunks.bmp", BmpFile(body, 0));
        const Bytes got = test::TakeBlock(READBITMAPFILE(path.c_str()));
        ASSERT_EQ(got.size(), size);
        EXPECT_EQ(got.front(), body.front());
        EXPECT_EQ(got.back(), body.back());
        EXPECT_TRUE(got == body) << size;
    }
}

TEST_F(BmpReader, RefusesWhatIsNotABitmapFile) {
    struct Case {
        const char* what;
        Bytes file;
    } cases[] = {
        {"empty", {}},
        {"one byte", {'B'}},
        {"short header", ByteWriter().text("BM").u32(0).u16(0).bytes()},
        {"header only", ByteWriter().text("BM").u32(14).u32(0).u32(54).bytes()},
        {"MB order", BmpFile(Pattern(100), 114)},
        {"lower case", ByteWriter().text("bm").u32(0).u32(0).u32(0).raw(Pattern(10)).bytes()},
        {"GIF", ByteWriter().text("GIF89a").fill(40, 0).bytes()},
    };
    cases[4].file[0] = 'M';
    cases[4].file[1] = 'B';
    for (const Case& c : cases) {
        const std::string path = dir.Write("bad.bmp", c.file);
        EXPECT_EQ(READBITMAPFILE(path.c_str()), 0) << c.what;
        test::ExpectNothingHeld(c.what);
    }
}

TEST_F(BmpReader, TinyBodiesAreKept) {
    const std::string path = dir.Write("two.bmp", ByteWriter().text("BM").u32(0).u32(0).u32(0).u8(7).u8(9).bytes());
    EXPECT_EQ(test::TakeBlock(READBITMAPFILE(path.c_str())), (Bytes{7, 9}));
}

TEST_F(BmpReader, UnseekableInputIsRefused) {
    const std::string fifo = dir.File("fifo.bmp");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        FILE* out = std::fopen(fifo.c_str(), "wb");
        if (out == nullptr) return;
        const Bytes file = BmpFile(Pattern(300), 314);
        std::fwrite(file.data(), 1, file.size(), out);
        std::fclose(out);
    });
    EXPECT_EQ(READBITMAPFILE(fifo.c_str()), 0);
    writer.join();
}

TEST_F(BmpReader, EveryInjectedFailureGivesZeroAndLeavesNothing) {
    const std::string path = dir.Write("faults.bmp", BmpFile(Pattern(3 * 16384 + 5), 0));
    for (testing::KernelOp op : {testing::KernelOp::Alloc, testing::KernelOp::Lock, testing::KernelOp::Read}) {
        for (uint32_t n = 1;; ++n) {
            testing::ResetFaults();
            testing::FailNthCall(op, n);
            GRAFIO_HGLOBAL block = READBITMAPFILE(path.c_str());
            const bool fired = testing::FaultsFired() != 0;
            testing::ResetFaults();
            if (!fired) {
                // The call no longer reaches the n-th such operation.
                EXPECT_NE(block, 0);
                test::TakeBlock(block);
                break;
            }
            EXPECT_EQ(block, 0) << "op " << static_cast<int>(op) << " call " << n;
            test::ExpectNothingHeld("op " + std::to_string(static_cast<int>(op)) + " call " + std::to_string(n));
        }
    }
}

}  // namespace
}  // namespace grafio
