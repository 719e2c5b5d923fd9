// grafio_read_memory: for any bytes, through any reader, the same block
// byte for byte as the file holding those bytes gives, or 0 with the same
// reason; the bytes only read and never kept. Proven over the corpus, the
// fuzz seeds (samples, fixtures, generated files), copies of them cut
// short, and files made here.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "grafio/grafio.h"
#include "tests/support/simple_images.h"
#include "tests/support/block_invariants.h"
#include "tests/support/hostile_inputs.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;
using test::ByteWriter;
using test::ImageFormat;

constexpr size_t kEveryCutUpTo = 64;  // every length up to here, then spread ones
constexpr size_t kSpreadCuts = 48;
constexpr int kReportedFailures = 20;
const test::CheckOptions kKeep{/*keepBlock=*/true};

class MemoryInput : public test::KernelCheckedTest {
protected:
    // Reads `bytes` from a file and from memory, explicitly and (where the
    // signature says `format`) by detection, and checks all agree. False
    // once enough failures were reported.
    bool ReadsAlike(ImageFormat format, const std::string& what, const uint8_t* data, size_t size) {
        const test::ReadOutcome fromFile = test::CheckedRead(format, file_, data, size, kKeep);
        const test::ReadOutcome fromMemory = test::CheckedMemoryRead(format, data, size, kKeep);
        std::string problem = fromFile.problem.empty() ? fromMemory.problem : fromFile.problem;
        if (problem.empty()) problem = test::CheckSameOutcome(fromFile, fromMemory);
        if (problem.empty() && grafio_detect_format(data, size) == test::FormatCode(format)) {
            GRAFIO_HGLOBAL detected = grafio_read_memory(GRAFIO_FORMAT_AUTO, data, size);
            if ((detected != 0) != fromFile.gotBlock || grafio_last_error() != fromFile.reason ||
                (detected != 0 && test::TakeBlock(detected) != fromFile.block))
                problem = "GRAFIO_FORMAT_AUTO reads otherwise";
        }
        ++reads_;
        blocks_ += fromFile.gotBlock ? 1 : 0;
        if (problem.empty()) return true;
        if (++failures_ <= kReportedFailures)
            ADD_FAILURE() << test::FormatName(format) << " " << what << ": " << problem;
        return failures_ < 10 * kReportedFailures;
    }

    void TearDown() override {
        if (failures_ > kReportedFailures) ADD_FAILURE() << failures_ << " failures in all";
        RecordProperty("reads", reads_);
        RecordProperty("blocks", blocks_);
        test::KernelCheckedTest::TearDown();
    }

    test::MemoryFile file_;
    int failures_ = 0;
    int reads_ = 0;
    int blocks_ = 0;
};

// `count` colour indices below `entries`.
Bytes Indices(size_t count, uint32_t entries, uint32_t seed) {
    Bytes indices = test::PatternBytes(count, seed);
    for (uint8_t& index : indices) index = static_cast<uint8_t>(index % entries);
    return indices;
}

std::vector<size_t> CutPoints(size_t size) {
    std::vector<size_t> cuts;
    for (size_t cut = 0; cut < size && cut <= kEveryCutUpTo; ++cut) cuts.push_back(cut);
    for (size_t i = 1; i < kSpreadCuts && size > kEveryCutUpTo; ++i) {
        const size_t cut = kEveryCutUpTo + i * (size - kEveryCutUpTo) / kSpreadCuts;
        if (cut > cuts.back() && cut < size) cuts.push_back(cut);
    }
    if (size > 0 && cuts.back() != size - 1) cuts.push_back(size - 1);
    return cuts;
}

// The corpus files of the format, the samples, the fixtures and the
// generated files: whole, and cut short.
TEST_F(MemoryInput, EveryStartingFileWholeAndCutReadsAsItsFile) {
    for (const ImageFormat format : test::kImageFormats) {
        const auto inputs = test::HostileInputs(format);
        ASSERT_FALSE(inputs.empty());
        for (const test::HostileInput& input : inputs) {
            const Bytes& bytes = input.bytes;
            if (!ReadsAlike(format, input.name, bytes.data(), bytes.size())) return;
            for (const size_t cut : CutPoints(bytes.size()))
                if (!ReadsAlike(format, input.name + " cut to " + std::to_string(cut), bytes.data(), cut)) return;
        }
    }
}

// Every corpus file, of any kind, through every reader.
using MemoryInputCorpus = test::CorpusTest<MemoryInput>;

TEST_F(MemoryInputCorpus, EveryCorpusFileReadsAsItsFileThroughEveryReader) {
    for (const std::string& path : test::EveryCorpusFile()) {
        const Bytes bytes = test::ReadWholeFile(path);
        for (const ImageFormat format : test::kImageFormats)
            if (!ReadsAlike(format, test::RelativeToCorpus(path), bytes.data(), bytes.size())) return;
    }
}

// Files made here, so that a bare checkout proves it too: each format's
// layouts, damaged copies, and bytes of other formats.
TEST_F(MemoryInput, FilesMadeHereReadAsTheirFiles) {
    std::vector<std::pair<std::string, Bytes>> files;
    for (const ImageFormat format : test::kImageFormats)
        for (test::HostileInput& input : test::HostileInputs(format))
            if (input.name.rfind("generated/", 0) == 0) files.emplace_back(input.name, std::move(input.bytes));
    files.emplace_back("gif 40 x 30", test::EncodeGif({40, 30, 16, false, false}, Indices(1200, 16, 1)));
    Bytes pcxLines(12 * 3);
    for (size_t i = 0; i < pcxLines.size(); ++i) pcxLines[i] = static_cast<uint8_t>(i * 37);
    files.emplace_back("pcx 12 x 3, 8 bits, trailing palette",
                       test::EncodePcx({5, 8, 1, 12, 3, 12}, pcxLines, test::PatternBytes(768, 2)));
    files.emplace_back("bmp", ByteWriter().text("BM").u32(0).u32(0).u32(54).raw(test::PatternBytes(300, 3)).bytes());
    files.emplace_back("bmp, header only", ByteWriter().text("BM").u32(0).u32(0).u32(54).bytes());
    files.emplace_back("text", ByteWriter().text("not an image at all\n").bytes());
    files.emplace_back("empty", Bytes{});
    for (const auto& [name, bytes] : files) {
        for (const ImageFormat format : test::kImageFormats) {
            if (!ReadsAlike(format, name, bytes.data(), bytes.size())) return;
            for (const size_t cut : CutPoints(bytes.size()))
                if (!ReadsAlike(format, name + " cut to " + std::to_string(cut), bytes.data(), cut)) return;
        }
    }
}

TEST_F(MemoryInput, TheBytesAreOnlyReadAndNotKept) {
    const Bytes gif = test::EncodeGif({20, 10, 4, false, true}, Indices(200, 4, 5));
    const Bytes pcx = test::EncodePcx({5, 8, 1, 6, 2, 6}, test::PatternBytes(12, 6), test::PatternBytes(768, 7));
    const Bytes bmp = ByteWriter().text("BM").u32(0).u32(0).u32(54).raw(test::PatternBytes(100, 8)).bytes();
    const long page = ::sysconf(_SC_PAGESIZE);
    for (const auto& [format, bytes] :
         {std::pair{GRAFIO_FORMAT_GIF, gif}, std::pair{GRAFIO_FORMAT_PCX, pcx}, std::pair{GRAFIO_FORMAT_BMP, bmp}}) {
        SCOPED_TRACE(format);
        // Read-only pages: a write into the caller's bytes would fault.
        const size_t length = (bytes.size() + page - 1) / page * page;
        void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        std::memcpy(mapped, bytes.data(), bytes.size());
        ASSERT_EQ(::mprotect(mapped, length, PROT_READ), 0);
        GRAFIO_HGLOBAL block = grafio_read_memory(format, mapped, bytes.size());
        ASSERT_NE(block, 0) << grafio_last_error_text();
        // Gone before the block is looked at: the block owes it nothing.
        ::munmap(mapped, length);
        const Bytes fromMemory = test::TakeBlock(block);
        file_.Assign(bytes.data(), bytes.size());
        GRAFIO_HGLOBAL fromFile = format == GRAFIO_FORMAT_GIF   ? READGIFFILE(file_.Path())
                                  : format == GRAFIO_FORMAT_PCX ? READPCXFILE(file_.Path())
                                                                : READBITMAPFILE(file_.Path());
        EXPECT_EQ(fromMemory, test::TakeBlock(fromFile));
    }
}

TEST_F(MemoryInput, ArgumentsAndDetection) {
    const Bytes bmp = ByteWriter().text("BM").u32(0).u32(0).u32(54).raw(test::PatternBytes(40, 9)).bytes();
    EXPECT_EQ(grafio_read_memory(GRAFIO_FORMAT_BMP, nullptr, 10), 0);
    EXPECT_EQ(grafio_last_error(), GRAFIO_ERROR_ARGUMENT);
    for (const int format : {-1, 4, 99}) {
        EXPECT_EQ(grafio_read_memory(format, bmp.data(), bmp.size()), 0);
        EXPECT_EQ(grafio_last_error(), GRAFIO_ERROR_ARGUMENT) << format;
        EXPECT_NE(std::string(grafio_last_error_text()).find(std::to_string(format)), std::string::npos);
    }
    // No bytes at all is an empty file, for every reader.
    for (const ImageFormat format : test::kImageFormats) {
        test::ExpectNothingHeld();
        EXPECT_EQ(grafio_read_memory(test::FormatCode(format), nullptr, 0), 0);
        const int reason = grafio_last_error();
        file_.Assign(nullptr, 0);
        EXPECT_EQ(test::ReadImage(format, file_.Path()), 0);
        EXPECT_EQ(grafio_last_error(), reason) << test::FormatName(format);
    }
    EXPECT_EQ(grafio_read_memory(GRAFIO_FORMAT_AUTO, "P6\n", 3), 0);
    EXPECT_EQ(grafio_last_error(), GRAFIO_ERROR_NOT_THIS_FORMAT);

    const struct {
        const char* what;
        Bytes head;
        int format;
    } signatures[] = {
        {"GIF89a", {'G', 'I', 'F', '8', '9', 'a'}, GRAFIO_FORMAT_GIF},
        {"GIF alone", {'G', 'I', 'F'}, GRAFIO_FORMAT_GIF},
        {"GI", {'G', 'I'}, 0},
        {"BM", {'B', 'M'}, GRAFIO_FORMAT_BMP},
        {"B", {'B'}, 0},
        {"MB", {'M', 'B', 0, 0}, 0},
        {"PCX version 5", {10, 5, 1, 8}, GRAFIO_FORMAT_PCX},
        {"PCX version 0", {10, 0, 1}, GRAFIO_FORMAT_PCX},
        {"PCX version 6", {10, 6, 1}, 0},
        {"PCX not run-length", {10, 5, 0}, 0},
        {"a newline", {10}, 0},
        {"PNG", {0x89, 'P', 'N', 'G'}, 0},
        {"nothing", {}, 0},
    };
    for (const auto& s : signatures) EXPECT_EQ(grafio_detect_format(s.head.data(), s.head.size()), s.format) << s.what;
    EXPECT_EQ(grafio_detect_format(nullptr, 10), 0);
    // What the detection picks, the reader then reads.
    GRAFIO_HGLOBAL block = grafio_read_memory(GRAFIO_FORMAT_AUTO, bmp.data(), bmp.size());
    EXPECT_EQ(test::TakeBlock(block), Bytes(bmp.begin() + 14, bmp.end()));
}

// Inputs beyond 31 bits, where no seek reaches the end: each reader gives
// what it gives for a file of that size (a sparse one here), an image
// followed by zeros.
TEST_F(MemoryInput, InputsBeyond31BitsReadAsFilesOfThatSize) {
    if (sizeof(size_t) < 8) GTEST_SKIP() << "a 32-bit address space";
    constexpr uint64_t kSize = (uint64_t{1} << 31) + 4096;
    const Bytes starts[] = {
        test::EncodeGif({20, 10, 4, false, false}, Indices(200, 4, 11)),
        test::EncodePcx({5, 8, 1, 6, 2, 6}, test::PatternBytes(12, 12), test::PatternBytes(768, 13)),
        ByteWriter().text("BM").u32(0).u32(0).u32(54).raw(test::PatternBytes(100, 14)).bytes(),
    };
    test::TempDir dir;
    // Zero-filled, and costs no memory until touched.
    void* mapped = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    const std::unique_ptr<void, std::function<void(void*)>> unmap(mapped, [](void* at) { ::munmap(at, kSize); });
    auto* huge = static_cast<uint8_t*>(mapped);
    for (size_t i = 0; i < 3; ++i) {
        const ImageFormat format = test::kImageFormats[i];
        SCOPED_TRACE(test::FormatName(format));
        std::memset(huge, 0, 4096);
        std::memcpy(huge, starts[i].data(), starts[i].size());
        const std::string path = dir.File("huge");
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(starts[i].data(), 1, starts[i].size(), out);
        ASSERT_EQ(::ftruncate(::fileno(out), static_cast<off_t>(kSize)), 0);
        std::fclose(out);

        const GRAFIO_HGLOBAL fromFile = test::ReadImage(format, path.c_str());
        const int fileReason = grafio_last_error();
        const GRAFIO_HGLOBAL fromMemory = test::ReadImageFromMemory(format, huge, kSize);
        EXPECT_EQ(grafio_last_error(), fileReason);
        if (format == ImageFormat::Bmp) {
            EXPECT_EQ(fromFile, 0) << "a BMP file's length cannot be measured";
            EXPECT_EQ(fromMemory, 0);
            EXPECT_EQ(fileReason, GRAFIO_ERROR_TOO_LARGE);
        } else {
            ASSERT_NE(fromFile, 0);
            ASSERT_NE(fromMemory, 0);
            EXPECT_EQ(test::TakeBlock(fromMemory), test::TakeBlock(fromFile));
        }
    }
}

// Each thread's memory names are its own: threads reading different bytes
// at once each get their own image.
TEST_F(MemoryInput, ThreadsReadTheirOwnBytes) {
    constexpr int kThreads = 8;
    std::vector<Bytes> files;
    for (int i = 0; i < kThreads; ++i) {
        if (i % 3 == 0)
            files.push_back(test::EncodeGif({static_cast<uint16_t>(10 + i), 7, 16, false, false},
                                            Indices(size_t{10} * 7 + 7 * i, 16, i)));
        else if (i % 3 == 1)
            files.push_back(test::EncodePcx({5, 8, 1, static_cast<uint16_t>(4 + i), 3, static_cast<uint16_t>(4 + i)},
                                            test::PatternBytes(static_cast<size_t>(4 + i) * 3, i)));
        else
            files.push_back(ByteWriter()
                                .text("BM")
                                .u32(0)
                                .u32(0)
                                .u32(54)
                                .raw(test::PatternBytes(static_cast<size_t>(100 + i), i))
                                .bytes());
    }
    std::vector<Bytes> expected(kThreads);
    for (int i = 0; i < kThreads; ++i)
        expected[i] = test::TakeBlock(grafio_read_memory(GRAFIO_FORMAT_AUTO, files[i].data(), files[i].size()));
    std::vector<int> matches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 200; ++round) {
                GRAFIO_HGLOBAL block = grafio_read_memory(GRAFIO_FORMAT_AUTO, files[i].data(), files[i].size());
                const auto* bytes = static_cast<const uint8_t*>(grafio_block_lock(block));
                if (bytes != nullptr && grafio_block_size(block) == expected[i].size() &&
                    std::equal(expected[i].begin(), expected[i].end(), bytes))
                    ++matches[i];
                grafio_block_unlock(block);
                grafio_block_free(block);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(matches[i], 200) << "thread " << i;
}

}  // namespace
}  // namespace grafio
