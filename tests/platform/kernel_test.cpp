// The file and memory services, as the readers rely on them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "platform/kernel_guards.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;

class Files : public test::KernelCheckedTest {
protected:
    test::TempDir dir;
};

TEST_F(Files, ReadCountsAreShortOnlyAtTheEnd) {
    Bytes contents(40000);
    for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<uint8_t>(i * 7);
    const std::string path = dir.Write("data", contents);

    OFSTRUCT info;
    HFILE file = OpenFile(path.c_str(), &info, OF_READ);
    ASSERT_GT(file, 0);
    Bytes buffer(32768);
    EXPECT_EQ(_lread(file, buffer.data(), 32768), 32768);
    EXPECT_EQ(0, std::memcmp(buffer.data(), contents.data(), 32768));
    EXPECT_EQ(_lread(file, buffer.data(), 32768), 40000 - 32768);
    EXPECT_EQ(_lread(file, buffer.data(), 32768), 0);
    EXPECT_EQ(_lread(file, buffer.data(), 1), 0);
    EXPECT_EQ(_lclose(file), 0);
}

TEST_F(Files, SeeksReturnPositionsFromTheStart) {
    const std::string path = dir.Write("data", Bytes(1000, 0x55));
    OFSTRUCT info;
    HFILE file = OpenFile(path.c_str(), &info, OF_READ);
    ASSERT_GT(file, 0);
    EXPECT_EQ(_llseek(file, 0, FILE_END), 1000);
    EXPECT_EQ(_llseek(file, -769, FILE_END), 231);
    EXPECT_EQ(_llseek(file, 128, FILE_BEGIN), 128);
    EXPECT_EQ(_llseek(file, 0, FILE_CURRENT), 128);
    EXPECT_EQ(_llseek(file, -2000, FILE_END), -1) << "before the start";
    EXPECT_EQ(_llseek(file, 0, 3), -1) << "no such origin";
    EXPECT_EQ(_llseek(file, 0, FILE_CURRENT), 128) << "a failed seek moves nothing";
    _lclose(file);
}

TEST_F(Files, ReadsStartWhereTheLastSeekOrReadLeftOff) {
    Bytes contents(1000);
    for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<uint8_t>(i * 13 + i / 256);
    const std::string path = dir.Write("data", contents);
    OFSTRUCT info;
    HFILE file = OpenFile(path.c_str(), &info, OF_READ);
    HFILE other = OpenFile(path.c_str(), &info, OF_READ);
    ASSERT_GT(file, 0);
    ASSERT_GT(other, 0);
    auto expectRead = [&](HFILE handle, uint32_t count, size_t from, int32_t got) {
        Bytes buffer(count);
        ASSERT_EQ(_lread(handle, buffer.data(), count), got) << "from " << from;
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + got, contents.begin() + from)) << "from " << from;
    };
    expectRead(file, 10, 0, 10);
    EXPECT_EQ(_llseek(file, 5, FILE_CURRENT), 15);
    expectRead(file, 3, 15, 3);
    expectRead(other, 4, 0, 4);  // each handle has its own position
    EXPECT_EQ(_llseek(file, -769, FILE_END), 231);
    expectRead(file, 1000, 231, 769);
    EXPECT_EQ(_llseek(file, -5000, FILE_CURRENT), -1);
    EXPECT_EQ(_llseek(file, 0, FILE_CURRENT), 1000) << "a failed seek moves nothing";
    EXPECT_EQ(_llseek(file, 2000, FILE_BEGIN), 2000) << "past the end is a position";
    expectRead(file, 8, 0, 0);
    EXPECT_EQ(_llseek(file, 998, FILE_BEGIN), 998);
    expectRead(file, 8, 998, 2);
    expectRead(other, 6, 4, 6);
    _lclose(file);
    _lclose(other);
}

TEST_F(Files, TheEndIsWhereTheFileEndsNow) {
    const std::string path = dir.Write("growing", Bytes(100, 1));
    OFSTRUCT info;
    HFILE file = OpenFile(path.c_str(), &info, OF_READ);
    ASSERT_GT(file, 0);
    EXPECT_EQ(_llseek(file, 0, FILE_END), 100);
    FILE* out = std::fopen(path.c_str(), "ab");
    ASSERT_NE(out, nullptr);
    std::fputs("more", out);
    std::fclose(out);
    EXPECT_EQ(_llseek(file, 0, FILE_END), 104);
    EXPECT_EQ(_llseek(file, 100, FILE_BEGIN), 100);
    char tail[8] = {};
    EXPECT_EQ(_lread(file, tail, sizeof tail), 4);
    EXPECT_EQ(std::string(tail, 4), "more");
    _lclose(file);
}

TEST_F(Files, PositionsBeyond31BitsAreRefusedNotTruncated) {
    const std::string path = dir.File("sparse");
    {
        // A sparse file just over 2 GiB costs no disk space.
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(::ftruncate(::fileno(out), (off_t{1} << 31) + 10), 0);
        std::fclose(out);
    }
    OFSTRUCT info;
    HFILE file = OpenFile(path.c_str(), &info, OF_READ);
    ASSERT_GT(file, 0);
    EXPECT_EQ(_llseek(file, 0, FILE_END), -1);
    _lclose(file);
}

TEST_F(Files, SeeksOnAPipeFail) {
    // Whether the first call on the pipe is a seek or a read, every seek
    // fails and the reads still deliver the bytes in order.
    for (const bool seekFirst : {true, false}) {
        SCOPED_TRACE(seekFirst ? "seek first" : "read first");
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ASSERT_EQ(::write(fds[1], "abcdef", 6), 6);
        ::close(fds[1]);
        const std::string path = "/dev/fd/" + std::to_string(fds[0]);
        OFSTRUCT info;
        HFILE file = OpenFile(path.c_str(), &info, OF_READ);
        ASSERT_GT(file, 0);
        char bytes[8] = {};
        if (seekFirst) {
            EXPECT_EQ(_llseek(file, 0, FILE_END), -1);
        }
        EXPECT_EQ(_lread(file, bytes, 2), 2);
        EXPECT_EQ(_llseek(file, 0, FILE_END), -1);
        EXPECT_EQ(_llseek(file, 0, FILE_BEGIN), -1);
        EXPECT_EQ(_llseek(file, 0, FILE_CURRENT), -1);
        EXPECT_EQ(_lread(file, bytes + 2, 6), 4);
        EXPECT_EQ(std::string(bytes, 6), "abcdef");
        _lclose(file);
        ::close(fds[0]);
    }
}

TEST_F(Files, PipesDeliverWholeCounts) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([fd = fds[1]] {
        // Several small writes: the read must still come back whole.
        for (int i = 0; i < 100; ++i) {
            uint8_t piece[100];
            std::memset(piece, i, sizeof piece);
            ssize_t written = ::write(fd, piece, sizeof piece);
            (void)written;
            std::this_thread::yield();
        }
        ::close(fd);
    });
    const std::string path = "/dev/fd/" + std::to_string(fds[0]);
    OFSTRUCT info;
    HFILE file = OpenFile(path.c_str(), &info, OF_READ);
    ASSERT_GT(file, 0);
    Bytes buffer(6000);
    EXPECT_EQ(_lread(file, buffer.data(), 6000), 6000);
    EXPECT_EQ(_lread(file, buffer.data(), 6000), 4000);
    EXPECT_EQ(_lread(file, buffer.data(), 6000), 0);
    _lclose(file);
    writer.join();
    ::close(fds[0]);
}

// FileReadSome stops after the first read that delivers: all of a short
// file at once (and 0 after it, with no read in between that finds the
// end), a pipe's pieces as they come; the position moves as with _lread,
// and failures are the same.
TEST_F(Files, ReadSomeTakesWhatOneReadDelivers) {
    Bytes contents(40000);
    for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<uint8_t>(i * 5);
    const std::string path = dir.Write("data", contents);
    OFSTRUCT info;
    HFILE file = OpenFile(path.c_str(), &info, OF_READ);
    ASSERT_GT(file, 0);
    Bytes buffer(65536);
    EXPECT_EQ(FileReadSome(file, buffer.data(), 100), 100);
    EXPECT_EQ(FileReadSome(file, buffer.data() + 100, 65536 - 100), 40000 - 100);
    EXPECT_EQ(0, std::memcmp(buffer.data(), contents.data(), contents.size()));
    EXPECT_EQ(FileReadSome(file, buffer.data(), 65536), 0);
    EXPECT_EQ(_llseek(file, 39990, FILE_BEGIN), 39990);
    EXPECT_EQ(FileReadSome(file, buffer.data(), 65536), 10);
    EXPECT_EQ(_lclose(file), 0);
    uint8_t byte;
    EXPECT_EQ(FileReadSome(file, &byte, 1), HFILE_ERROR);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const Bytes piece(100, 7);
    ASSERT_EQ(::write(fds[1], piece.data(), piece.size()), 100);
    HFILE pipe = OpenFile(("/dev/fd/" + std::to_string(fds[0])).c_str(), &info, OF_READ);
    ASSERT_GT(pipe, 0);
    EXPECT_EQ(FileReadSome(pipe, buffer.data(), 6000), 100);  // what is there, without waiting for more
    ::close(fds[1]);
    EXPECT_EQ(FileReadSome(pipe, buffer.data(), 6000), 0);
    _lclose(pipe);
    ::close(fds[0]);
}

TEST_F(Files, FailuresAreHfileError) {
    OFSTRUCT info;
    EXPECT_EQ(OpenFile(nullptr, &info, OF_READ), HFILE_ERROR);
    EXPECT_EQ(OpenFile(dir.File("absent").c_str(), &info, OF_READ), HFILE_ERROR);
    EXPECT_NE(info.nErrCode, 0);
    uint8_t byte;
    for (HFILE bad : {HFILE{0}, HFILE{-1}, HFILE{1234}}) {
        EXPECT_EQ(_lread(bad, &byte, 1), HFILE_ERROR);
        EXPECT_EQ(_llseek(bad, 0, FILE_BEGIN), -1);
        EXPECT_EQ(_lclose(bad), HFILE_ERROR);
    }
    // A folder opens but does not read.
    HFILE folder = OpenFile(dir.path().c_str(), &info, OF_READ | OF_SHARE_DENY_WRITE);
    ASSERT_GT(folder, 0);
    EXPECT_EQ(_lread(folder, &byte, 1), HFILE_ERROR);
    _lclose(folder);
}

TEST_F(Files, LongPathsOpen) {
    // Far beyond the 128 bytes a fixed path field would hold.
    std::string path = dir.path();
    for (int i = 0; i < 12; ++i) {
        path += "/" + std::string(60, static_cast<char>('a' + i));
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    }
    path += "/image.bmp";
    test::TempDir scratch;
    {
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fputs("BM", out);
        std::fclose(out);
    }
    ASSERT_GT(path.size(), 700u);
    OFSTRUCT info;
    HFILE file = OpenFile(path.c_str(), &info, OF_READ);
    ASSERT_GT(file, 0);
    _lclose(file);
}

TEST_F(Files, ClosedHandlesAreDeadAndComeBackLast) {
    const std::string path = dir.Write("data", Bytes(10, 1));
    OFSTRUCT info;
    HFILE first = OpenFile(path.c_str(), &info, OF_READ);
    HFILE second = OpenFile(path.c_str(), &info, OF_READ);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(_lclose(first), 0);
    uint8_t byte;
    EXPECT_EQ(_lread(first, &byte, 1), HFILE_ERROR) << "stale handle";
    EXPECT_EQ(_lclose(first), HFILE_ERROR) << "closed twice";
    HFILE third = OpenFile(path.c_str(), &info, OF_READ);
    EXPECT_NE(third, first) << "a just-closed handle is not handed out again at once";
    _lclose(second);
    _lclose(third);
}

class Memory : public test::KernelCheckedTest {};

TEST_F(Memory, ZeroInitBlocksAreZeroAndContiguous) {
    // Past 64 KB, and either side of the size where blocks stop coming from
    // the heap. Each size twice, so a block that reuses freed memory must
    // still come back zeroed.
    for (const uint32_t size : {3u * 65536 + 17, (8u << 20) - 1, 12u << 20, 32u << 20, (48u << 20) + 17}) {
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(::testing::Message() << size << " bytes, round " << round);
            HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
            ASSERT_NE(block, 0);
            EXPECT_EQ(GlobalSize(block), size);
            auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
            ASSERT_NE(bytes, nullptr);
            ASSERT_EQ(std::count(bytes, bytes + size, 0), static_cast<std::ptrdiff_t>(size));
            std::memset(bytes, 0xA5, size);
            EXPECT_FALSE(GlobalUnlock(block));
            // Contents survive unlocking.
            bytes = static_cast<uint8_t*>(GlobalLock(block));
            EXPECT_EQ(bytes[0], 0xA5);
            EXPECT_EQ(bytes[size - 1], 0xA5);
            GlobalUnlock(block);
            EXPECT_EQ(GlobalFree(block), 0);
        }
    }
}

TEST_F(Memory, BlocksStartOnACacheLine) {
    // Reads into a block run far slower when it sits a few bytes past the
    // file position modulo 4 KiB; a 64-byte start keeps every reader clear.
    for (const uint32_t size : {1u, 14u, 40u, 32768u, 308264u, (33u << 20) + 5}) {
        for (const uint16_t flags : {GMEM_MOVEABLE, static_cast<uint16_t>(GMEM_MOVEABLE | GMEM_ZEROINIT)}) {
            HGLOBAL block = GlobalAlloc(flags, size);
            ASSERT_NE(block, 0);
            void* bytes = GlobalLock(block);
            ASSERT_NE(bytes, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % 64, 0u) << size << " bytes, flags " << flags;
            GlobalUnlock(block);
            GlobalFree(block);
        }
    }
}

TEST_F(Memory, LargeBlocksWithoutZeroInitHoldEveryByte) {
    const uint32_t size = (40u << 20) + 3;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    ASSERT_NE(block, 0);
    auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
    ASSERT_NE(bytes, nullptr);
    for (uint32_t i = 0; i < size; i += 4093) bytes[i] = static_cast<uint8_t>(i);
    bytes[size - 1] = 0x5A;
    for (uint32_t i = 0; i < size; i += 4093) ASSERT_EQ(bytes[i], static_cast<uint8_t>(i)) << i;
    EXPECT_EQ(bytes[size - 1], 0x5A);
    GlobalUnlock(block);
    EXPECT_EQ(GlobalFree(block), 0);
    EXPECT_EQ(GlobalFree(block), block) << "a freed block is not freed twice";
}

// A large block freed is kept for the next one filled without zeroing:
// whatever it held, a block asked zeroed is zero, and blocks of any size
// after it hold their own bytes.
TEST_F(Memory, FreedLargeBlocksServeTheNextOnes) {
    const auto fill = [](HGLOBAL block, uint32_t size, uint8_t value) {
        auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
        ASSERT_NE(bytes, nullptr);
        std::memset(bytes, value, size);
        GlobalUnlock(block);
    };
    const auto expectAll = [](HGLOBAL block, uint32_t size, uint8_t value) {
        const auto* bytes = static_cast<const uint8_t*>(GlobalLock(block));
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(std::count(bytes, bytes + size, value), static_cast<std::ptrdiff_t>(size));
        GlobalUnlock(block);
    };
    const uint32_t sizes[] = {(20u << 20) + 5, (16u << 20) + 1, (9u << 20) + 3, 40u << 20, (20u << 20) + 5};
    for (const uint32_t size : sizes) {
        SCOPED_TRACE(::testing::Message() << size << " bytes");
        HGLOBAL reused = GlobalAlloc(GMEM_MOVEABLE, size);
        ASSERT_NE(reused, 0);
        fill(reused, size, 0x3C);
        // Two at once: the spare serves at most one of them.
        HGLOBAL other = GlobalAlloc(GMEM_MOVEABLE, size);
        ASSERT_NE(other, 0);
        fill(other, size, 0xC3);
        expectAll(reused, size, 0x3C);
        EXPECT_EQ(GlobalFree(other), 0);
        EXPECT_EQ(GlobalFree(reused), 0);
        HGLOBAL zeroed = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
        ASSERT_NE(zeroed, 0);
        expectAll(zeroed, size, 0);
        EXPECT_EQ(GlobalFree(zeroed), 0);
    }
}

TEST_F(Memory, LocksNestAndAreCounted) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 16);
    void* a = GlobalLock(block);
    void* b = GlobalLock(block);
    EXPECT_EQ(a, b);
    EXPECT_EQ(testing::CurrentKernelCounts().outstandingLocks, 2u);
    EXPECT_TRUE(GlobalUnlock(block));
    EXPECT_FALSE(GlobalUnlock(block));
    EXPECT_FALSE(GlobalUnlock(block)) << "an extra unlock does nothing";
    EXPECT_EQ(testing::CurrentKernelCounts().outstandingLocks, 0u);
    GlobalFree(block);
}

TEST_F(Memory, ZeroSizeBlocksHaveAHandleButNoLock) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 0);
    ASSERT_NE(block, 0);
    EXPECT_EQ(GlobalLock(block), nullptr);
    EXPECT_EQ(GlobalFree(block), 0);
}

TEST_F(Memory, DeadAndUnknownHandlesAreHarmless) {
    EXPECT_EQ(GlobalLock(0), nullptr);
    EXPECT_FALSE(GlobalUnlock(0));
    EXPECT_EQ(GlobalFree(0), 0);
    EXPECT_EQ(GlobalSize(0), 0u);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 8);
    ASSERT_EQ(GlobalFree(block), 0);
    EXPECT_EQ(GlobalLock(block), nullptr);
    EXPECT_FALSE(GlobalUnlock(block));
    EXPECT_EQ(GlobalFree(block), block) << "freed twice";
    EXPECT_EQ(GlobalSize(block), 0u);
    EXPECT_EQ(GlobalLock(60000), nullptr);
}

TEST_F(Memory, AllocationFailuresGiveZero) {
    testing::SetAllocationLimit(1000);
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 1001), 0);
    HGLOBAL fits = GlobalAlloc(GMEM_MOVEABLE, 1000);
    EXPECT_NE(fits, 0);
    GlobalFree(fits);
    testing::SetAllocationLimit(0);
}

TEST_F(Memory, HandleTableHoldsExactly65535BlocksAndNeverReusesALiveHandle) {
    std::vector<HGLOBAL> blocks;
    blocks.reserve(65535);
    for (;;) {
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 1);
        if (block == 0) break;
        blocks.push_back(block);
    }
    EXPECT_EQ(blocks.size(), 65535u);
    std::vector<bool> seen(65536);
    for (HGLOBAL block : blocks) {
        EXPECT_FALSE(seen[block]) << block;
        seen[block] = true;
    }
    EXPECT_FALSE(seen[0]);
    GlobalFree(blocks[100]);
    HGLOBAL again = GlobalAlloc(GMEM_MOVEABLE, 1);
    EXPECT_EQ(again, blocks[100]) << "the only free handle";
    for (HGLOBAL block : blocks) GlobalFree(block);
}

TEST_F(Memory, InjectedFailuresHitTheChosenCall) {
    testing::FailNthCall(testing::KernelOp::Alloc, 2);
    HGLOBAL first = GlobalAlloc(GMEM_MOVEABLE, 4);
    HGLOBAL second = GlobalAlloc(GMEM_MOVEABLE, 4);
    HGLOBAL third = GlobalAlloc(GMEM_MOVEABLE, 4);
    EXPECT_NE(first, 0);
    EXPECT_EQ(second, 0);
    EXPECT_NE(third, 0);
    EXPECT_EQ(testing::FaultsFired(), 1u);
    testing::FailNthCall(testing::KernelOp::Lock, 1);
    EXPECT_EQ(GlobalLock(first), nullptr);
    EXPECT_NE(GlobalLock(first), nullptr);
    GlobalUnlock(first);
    GlobalFree(first);
    GlobalFree(third);
}

TEST_F(Memory, ManyThreadsAllocateAndFreeSafely) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 2000; ++i) {
                HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 64 + t);
                auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
                ASSERT_NE(bytes, nullptr);
                bytes[0] = static_cast<uint8_t>(t);
                GlobalUnlock(block);
                GlobalFree(block);
            }
        });
    }
    for (auto& thread : threads) thread.join();
}

}  // namespace
}  // namespace grafio
