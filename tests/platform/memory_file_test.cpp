// Memory files: every read and seek on one gives what the same call gives
// on a regular file of the same bytes, whatever the sizes and positions,
// through the same handle table.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <thread>

#include "platform/kernel.h"
#include "platform/memory_file.h"
#include "tests/support/hostile_inputs.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;

class MemoryFiles : public test::KernelCheckedTest {
protected:
    test::TempDir dir;
};

HFILE Open(const char* path) {
    OFSTRUCT info;
    return OpenFile(path, &info, OF_READ);
}

// Both handles answer every call alike. The script is seeded: reads of
// the sizes the readers use and of odd ones, seeks from every origin to
// telling and random places, the end, past it, before the start, beyond 31
// bits and with an unknown origin.
void ExpectSameAnswers(HFILE file, HFILE memory, uint64_t size, uint32_t seed, int steps) {
    test::SeededRandom random(seed);
    Bytes fromFile(1 << 16), fromMemory(1 << 16);
    const int32_t span = size > (1u << 20) ? 1 << 20 : static_cast<int32_t>(size) + 64;
    static constexpr uint32_t kCounts[] = {0, 1, 2, 12, 14, 128, 769, 16384, 32768, 65536};
    for (int step = 0; step < steps; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        if (random.Below(2) == 0) {
            const uint32_t count = kCounts[random.Below(sizeof kCounts / sizeof kCounts[0])];
            std::memset(fromFile.data(), 0xAA, count);
            std::memset(fromMemory.data(), 0x55, count);
            const int32_t got = _lread(file, fromFile.data(), count);
            ASSERT_EQ(_lread(memory, fromMemory.data(), count), got) << "read of " << count;
            if (got > 0) {
                ASSERT_EQ(std::memcmp(fromFile.data(), fromMemory.data(), static_cast<size_t>(got)), 0);
            }
        } else {
            int32_t offset;
            switch (random.Below(6)) {
                case 0: offset = 0; break;
                case 1: offset = -769; break;
                case 2: offset = INT32_MAX; break;
                case 3: offset = INT32_MIN; break;
                default: offset = static_cast<int32_t>(random.Below(2 * static_cast<uint32_t>(span))) - span;
            }
            const int origin = static_cast<int>(random.Below(5)) - 1;  // -1 and 3 are no origin
            ASSERT_EQ(_llseek(memory, offset, origin), _llseek(file, offset, origin))
                << "seek by " << offset << " from " << origin;
        }
    }
}

TEST_F(MemoryFiles, AnswerEveryReadAndSeekAsAFileOfTheSameBytes) {
    for (const size_t size : {size_t{0}, size_t{1}, size_t{14}, size_t{769}, size_t{40000}, size_t{200000}}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const Bytes contents = test::PatternBytes(size, static_cast<uint32_t>(size));
        const std::string path = dir.Write("data", contents);
        const MemoryFileName name(contents.data(), contents.size());
        const HFILE file = Open(path.c_str());
        const HFILE memory = Open(name.Path());
        ASSERT_GT(file, 0);
        ASSERT_GT(memory, 0);
        ASSERT_NE(file, memory);
        ExpectSameAnswers(file, memory, size, static_cast<uint32_t>(size) + 1, 2000);
        EXPECT_EQ(_lclose(memory), 0);
        EXPECT_EQ(_lclose(memory), HFILE_ERROR) << "a closed memory handle is dead";
        EXPECT_EQ(_lread(memory, nullptr, 1), HFILE_ERROR);
        _lclose(file);
    }
}

TEST_F(MemoryFiles, EachOpenHasItsOwnPositionAndTheTableCountsThem) {
    const Bytes contents = test::PatternBytes(100, 7);
    const MemoryFileName name(contents.data(), contents.size());
    const HFILE first = Open(name.Path());
    const HFILE second = Open(name.Path());
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_EQ(testing::CurrentKernelCounts().openFiles, 2u);
    uint8_t byte = 0;
    EXPECT_EQ(_llseek(first, 50, FILE_BEGIN), 50);
    EXPECT_EQ(_lread(second, &byte, 1), 1);
    EXPECT_EQ(byte, contents[0]);
    EXPECT_EQ(_lread(first, &byte, 1), 1);
    EXPECT_EQ(byte, contents[50]);
    _lclose(first);
    _lclose(second);
}

TEST_F(MemoryFiles, ANameOpensOnlyOnItsOwnThreadAndOnlyByItsAddress) {
    const Bytes outerBytes = {1, 2, 3};
    const Bytes innerBytes = {9};
    const MemoryFileName outer(outerBytes.data(), outerBytes.size());
    {
        const MemoryFileName inner(innerBytes.data(), innerBytes.size());
        for (const auto& [name, expected] : {std::pair{&outer, outerBytes}, std::pair{&inner, innerBytes}}) {
            const HFILE file = Open(name->Path());
            ASSERT_GT(file, 0);
            Bytes got(8);
            got.resize(static_cast<size_t>(_lread(file, got.data(), 8)));
            EXPECT_EQ(got, expected) << "an inner name hides no outer one";
            _lclose(file);
        }
    }
    // The same text at another address is a path like any other.
    const std::string copy = outer.Path();
    errno = 0;
    EXPECT_EQ(Open(copy.c_str()), HFILE_ERROR);
    HFILE elsewhere = 0;
    std::thread([&] { elsewhere = Open(outer.Path()); }).join();
    EXPECT_EQ(elsewhere, HFILE_ERROR) << "another thread opens nothing";
}

TEST_F(MemoryFiles, InjectedReadFailuresHitMemoryFilesToo) {
    const Bytes contents = test::PatternBytes(10, 3);
    const MemoryFileName name(contents.data(), contents.size());
    const HFILE file = Open(name.Path());
    ASSERT_GT(file, 0);
    uint8_t bytes[4];
    testing::FailNthCall(testing::KernelOp::Read, 1);
    EXPECT_EQ(_lread(file, bytes, 4), HFILE_ERROR);
    EXPECT_EQ(grafio_last_error(), GRAFIO_ERROR_READ);
    EXPECT_EQ(grafio_last_system_error(), EIO);
    EXPECT_EQ(_llseek(file, 0, FILE_CURRENT), 0) << "a failed read consumes nothing";
    _lclose(file);
}

// A zero-filled mapping that costs no memory until touched.
class HugeBytes {
public:
    explicit HugeBytes(uint64_t size) : size_(size) {
        void* mapped =
            ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        data_ = mapped == MAP_FAILED ? nullptr : static_cast<uint8_t*>(mapped);
    }
    ~HugeBytes() {
        if (data_ != nullptr) ::munmap(data_, size_);
    }
    HugeBytes(const HugeBytes&) = delete;
    HugeBytes& operator=(const HugeBytes&) = delete;
    uint8_t* data() const { return data_; }

private:
    uint64_t size_;
    uint8_t* data_;
};

// A sparse file of `size` bytes, zero but for `marks` at their offsets.
bool WriteSparse(const std::string& path, uint64_t size, const std::vector<std::pair<uint64_t, Bytes>>& marks) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    bool ok = ::ftruncate(::fileno(out), static_cast<off_t>(size)) == 0;
    for (const auto& [at, bytes] : marks)
        ok = ok && ::pwrite(::fileno(out), bytes.data(), bytes.size(), static_cast<off_t>(at)) ==
                       static_cast<ssize_t>(bytes.size());
    return std::fclose(out) == 0 && ok;
}

TEST_F(MemoryFiles, SizesBeyond31And32BitsAnswerAsAFileOfThatSize) {
    if (sizeof(size_t) < 8) GTEST_SKIP() << "a 32-bit address space";
    for (const uint64_t size : {(uint64_t{1} << 31) + 4096, (uint64_t{1} << 32) + 100}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const HugeBytes huge(size);
        ASSERT_NE(huge.data(), nullptr);
        // Marks where reads from the last 31-bit position go: across 2^31.
        const std::vector<std::pair<uint64_t, Bytes>> marks = {
            {0, test::PatternBytes(100, 1)},
            {uint64_t{INT32_MAX} - 50, test::PatternBytes(300, 2)},
            {size - 10, test::PatternBytes(10, 3)},
        };
        for (const auto& [at, bytes] : marks) std::memcpy(huge.data() + at, bytes.data(), bytes.size());
        const std::string path = dir.File("sparse");
        ASSERT_TRUE(WriteSparse(path, size, marks));
        const MemoryFileName name(huge.data(), size);
        const HFILE file = Open(path.c_str());
        const HFILE memory = Open(name.Path());
        ASSERT_GT(file, 0);
        ASSERT_GT(memory, 0);
        for (const HFILE handle : {file, memory}) {
            EXPECT_EQ(_llseek(handle, 0, FILE_END), -1) << "the end is beyond 31 bits";
            EXPECT_EQ(_llseek(handle, 0, FILE_CURRENT), 0) << "a failed seek moves nothing";
            EXPECT_EQ(_llseek(handle, INT32_MAX - 100, FILE_BEGIN), INT32_MAX - 100);
        }
        ExpectSameAnswers(file, memory, size, 5, 200);
        for (const HFILE handle : {file, memory}) {
            EXPECT_EQ(_llseek(handle, INT32_MAX, FILE_BEGIN), INT32_MAX);
            uint8_t across[64];
            EXPECT_EQ(_lread(handle, across, sizeof across), 64) << "reads go on past 2^31";
            EXPECT_EQ(_llseek(handle, 0, FILE_CURRENT), -1) << "where no seek can say";
            EXPECT_EQ(_llseek(handle, -1, FILE_CURRENT), -1) << "nor reach from there";
            EXPECT_EQ(_llseek(handle, -64, FILE_CURRENT), INT32_MAX) << "unless back in 31 bits";
            EXPECT_EQ(_llseek(handle, 10, FILE_BEGIN), 10);
        }
        ExpectSameAnswers(file, memory, size, 6, 200);
        _lclose(file);
        _lclose(memory);
    }
}

}  // namespace
}  // namespace grafio
