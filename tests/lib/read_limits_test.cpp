// grafio_set_limits: every reader refuses an image of more pixels, or a
// block of more bytes, than the calling thread allows, with
// GRAFIO_ERROR_LIMIT and before it asks for the block; at the limit and
// below it the block is the one an unlimited read gives. Also for tiny GIF
// files that announce huge images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "gif/gif_decoder.h"
#include "grafio/grafio.h"
#include "platform/kernel_testing.h"
#include "tests/support/simple_images.h"
#include "tests/support/block_invariants.h"
#include "tests/support/hostile_inputs.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;
using test::ByteWriter;
using test::ImageFormat;

// The GIF reader's read buffer, which it takes before it knows the image.
constexpr uint32_t kGifReadBuffer = 32768;
// A GIF read's working memory, allocated before any limit is checked: its
// decoder, then the read buffer.
constexpr uint32_t kGifWorkingAllocations = 2;
constexpr uint32_t kGifLargestWorkingAllocation = sizeof(GifDecoder) > kGifReadBuffer ? sizeof(GifDecoder) : kGifReadBuffer;
constexpr int kReportedFailures = 20;

class ReadLimits : public test::KernelCheckedTest {
protected:
    test::MemoryFile file_;
};

uint32_t Le16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }
uint64_t Magnitude(uint32_t field) {
    const int64_t value = static_cast<int32_t>(field);
    return static_cast<uint64_t>(value < 0 ? -value : value);
}

// The pixels a reader counts for its block: the DIB's width x height; for
// BMP what the info header says, 0 when it says nothing the reader knows.
uint64_t PixelsOf(ImageFormat format, const Bytes& block) {
    if (block.size() < 12) return 0;
    const uint32_t headerSize = Le32(block.data());
    if (format == ImageFormat::Bmp && headerSize == 12) return uint64_t{Le16(&block[4])} * Le16(&block[6]);
    if (format == ImageFormat::Bmp && headerSize < 16) return 0;
    return Magnitude(Le32(&block[4])) * Magnitude(Le32(&block[8]));
}

struct LimitedRead {
    Bytes block;  // empty for 0
    int reason;
    std::string text;
    testing::AllocationRecord allocations;
};

// Reads `bytes` with the limits set, from the file or from memory.
LimitedRead ReadLimited(ImageFormat format, const Bytes& bytes, test::MemoryFile* file, uint64_t maxPixels,
                        uint64_t maxBlockBytes) {
    grafio_set_limits(maxPixels, maxBlockBytes);
    testing::ResetAllocationRecord();
    const GRAFIO_HGLOBAL block = file != nullptr ? test::ReadImage(format, file->Path())
                                                 : test::ReadImageFromMemory(format, bytes.data(), bytes.size());
    LimitedRead read{{}, grafio_last_error(), grafio_last_error_text(), testing::CurrentAllocationRecord()};
    grafio_set_limits(0, 0);
    if (block != 0) read.block = test::TakeBlock(block);
    return read;
}

// What a refusal for size may have allocated first: nothing, but the GIF
// reader's read buffer.
std::string CheckRefusedEarly(ImageFormat format, const LimitedRead& read) {
    if (!read.block.empty()) return "a block beyond the limit";
    if (read.reason != GRAFIO_ERROR_LIMIT) return "reason " + std::to_string(read.reason) + ": " + read.text;
    const uint32_t allowedCalls = format == ImageFormat::Gif ? kGifWorkingAllocations : 0;
    if (read.allocations.calls > allowedCalls || read.allocations.largestRequest > kGifLargestWorkingAllocation)
        return std::to_string(read.allocations.calls) + " allocations before the refusal, the largest of " +
               std::to_string(read.allocations.largestRequest) + " bytes";
    return "";
}

// For a file that reads, at P pixels and B block bytes: limits of P - 1 and
// B - 1 refuse it early; P, P + 1, B and B + 1 give the unlimited block.
// Empty when all holds.
std::string CheckBoundaries(ImageFormat format, const Bytes& bytes, test::MemoryFile* file) {
    const LimitedRead unlimited = ReadLimited(format, bytes, file, 0, 0);
    if (unlimited.block.empty()) return "";
    const uint64_t pixels = PixelsOf(format, unlimited.block);
    const uint64_t blockBytes = unlimited.block.size();
    struct Limit {
        uint64_t maxPixels, maxBlockBytes;
        bool accepted;
    };
    std::vector<Limit> limits = {{0, blockBytes, true}, {0, blockBytes + 1, true}};
    if (blockBytes > 1) limits.push_back({0, blockBytes - 1, false});
    if (pixels != 0) {
        limits.push_back({pixels, 0, true});
        limits.push_back({pixels + 1, 0, true});
        limits.push_back({pixels, blockBytes, true});
        if (pixels > 1) limits.push_back({pixels - 1, 0, false});
    }
    for (const Limit& limit : limits) {
        const LimitedRead read = ReadLimited(format, bytes, file, limit.maxPixels, limit.maxBlockBytes);
        const std::string at = " with limits of " + std::to_string(limit.maxPixels) + " pixels and " +
                               std::to_string(limit.maxBlockBytes) + " bytes (the image has " + std::to_string(pixels) +
                               " and " + std::to_string(blockBytes) + ")";
        if (limit.accepted && read.block != unlimited.block) return "not the unlimited block" + at + ": " + read.text;
        if (!limit.accepted) {
            const std::string problem = CheckRefusedEarly(format, read);
            if (!problem.empty()) return problem + at;
        }
    }
    return "";
}

TEST_F(ReadLimits, EachReaderAtJustBelowAndJustAboveTheBoundary) {
    int failures = 0, checked = 0;
    for (const ImageFormat format : test::kImageFormats) {
        for (const test::HostileInput& input : test::HostileInputs(format)) {
            ASSERT_TRUE(file_.Assign(input.bytes.data(), input.bytes.size()));
            for (test::MemoryFile* from : {&file_, static_cast<test::MemoryFile*>(nullptr)}) {
                const std::string problem = CheckBoundaries(format, input.bytes, from);
                ++checked;
                if (!problem.empty() && ++failures <= kReportedFailures)
                    ADD_FAILURE() << test::FormatName(format) << " " << input.name << (from ? " (file)" : " (memory)")
                                  << ": " << problem;
            }
        }
    }
    RecordProperty("files", checked);
}

TEST_F(ReadLimits, ABitmapsPixelsComeFromItsInfoHeader) {
    const struct {
        const char* what;
        Bytes body;
        uint64_t pixels;  // 0: judged by its bytes only
    } cases[] = {
        {"40-byte header, bottom-up", ByteWriter().u32(40).u32(300).u32(200).fill(28, 0).bytes(), 60000},
        {"40-byte header, top-down", ByteWriter().u32(40).u32(300).u32(static_cast<uint32_t>(-200)).fill(28, 0).bytes(),
         60000},
        {"124-byte header", ByteWriter().u32(124).u32(65536).u32(65536).fill(112, 0).bytes(), uint64_t{1} << 32},
        {"16-byte OS/2 header", ByteWriter().u32(16).u32(7).u32(9).fill(4, 0).bytes(), 63},
        {"12-byte core header", ByteWriter().u32(12).u16(640).u16(480).u16(1).u16(8).bytes(), 307200},
        {"header size 8", ByteWriter().u32(8).u32(640).u32(480).bytes(), 0},
        {"a body shorter than the fields", ByteWriter().u32(40).u32(640).bytes(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = ByteWriter().text("BM").u32(0).u32(0).u32(54).raw(c.body).bytes();
        if (c.pixels == 0) {
            EXPECT_FALSE(ReadLimited(ImageFormat::Bmp, file, nullptr, 1, 0).block.empty()) << "judged by bytes only";
            continue;
        }
        EXPECT_FALSE(ReadLimited(ImageFormat::Bmp, file, nullptr, c.pixels, 0).block.empty());
        EXPECT_EQ(CheckRefusedEarly(ImageFormat::Bmp, ReadLimited(ImageFormat::Bmp, file, nullptr, c.pixels - 1, 0)),
                  "");
    }
}

TEST_F(ReadLimits, TinyGifsAnnouncingHugeImagesAreRefusedBeforeTheirBlock) {
    const struct {
        const char* what;
        Bytes file;
        size_t atMost;  // bytes
        uint64_t pixels, blockBytes;
    } cases[] = {
        // 65535 x 65535 at 8 bits, a 4 GiB block, from 490 bytes.
        {"65535 x 65535, 32 colours", test::EncodeTinyHugeGif(65535, 65535, 32), 500, 65535ull * 65535,
         65536ull * 65535 + 1064},
        // 8192 x 65535 at 4 bits, a 268 MB block, from 141 bytes.
        {"8192 x 65535, 4 colours", test::EncodeTinyHugeGif(8192, 65535, 4), 160, 8192ull * 65535,
         4096ull * 65535 + 104},
    };
    // Allocations this large fail as real ones do: an accepted image then
    // fails for memory, which shows the limit let it through, and no test
    // pays for a block of gigabytes.
    testing::SetAllocationLimit(64u << 20);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.file.size()) + " bytes");
        EXPECT_LE(c.file.size(), c.atMost);
        ASSERT_TRUE(file_.Assign(c.file.data(), c.file.size()));
        for (test::MemoryFile* from : {&file_, static_cast<test::MemoryFile*>(nullptr)}) {
            SCOPED_TRACE(from != nullptr ? "from a file" : "from memory");
            // The host's default, and one pixel or one byte short.
            for (const auto& [maxPixels, maxBlockBytes] :
                 {std::pair{uint64_t{1} << 28, uint64_t{0}}, std::pair{c.pixels - 1, uint64_t{0}},
                  std::pair{uint64_t{0}, c.blockBytes - 1}}) {
                const LimitedRead read = ReadLimited(ImageFormat::Gif, c.file, from, maxPixels, maxBlockBytes);
                EXPECT_EQ(CheckRefusedEarly(ImageFormat::Gif, read), "") << maxPixels << " " << maxBlockBytes;
            }
            // At the limit, and one above: on to the block.
            for (const auto& [maxPixels, maxBlockBytes] :
                 {std::pair{c.pixels, c.blockBytes}, std::pair{c.pixels + 1, c.blockBytes + 1}}) {
                const LimitedRead read = ReadLimited(ImageFormat::Gif, c.file, from, maxPixels, maxBlockBytes);
                EXPECT_EQ(read.reason, GRAFIO_ERROR_NO_MEMORY) << read.text;
                EXPECT_EQ(read.allocations.largestRequest, c.blockBytes);
            }
        }
        // With room for it the image is read: one row and zeros.
        if (c.blockBytes < (512u << 20) && !test::kSanitizedBuild) {
            testing::SetAllocationLimit(0);
            const LimitedRead read = ReadLimited(ImageFormat::Gif, c.file, nullptr, c.pixels, c.blockBytes);
            EXPECT_EQ(read.block.size(), c.blockBytes) << read.text;
            testing::SetAllocationLimit(64u << 20);
        }
    }
    testing::SetAllocationLimit(0);
}

TEST_F(ReadLimits, AreTheCallingThreadsOwnAndNoneByDefault) {
    uint64_t pixels = 1, bytes = 1;
    grafio_get_limits(&pixels, &bytes);
    EXPECT_EQ(pixels, 0u);
    EXPECT_EQ(bytes, 0u);
    grafio_set_limits(10, 20);
    const Bytes gif = test::EncodeGif({12, 5, 16, false, false}, Bytes(60, 1));
    std::thread([&] {
        grafio_get_limits(&pixels, &bytes);
        GRAFIO_HGLOBAL block = grafio_read_memory(GRAFIO_FORMAT_GIF, gif.data(), gif.size());
        EXPECT_NE(block, 0) << "another thread's limits do not apply";
        test::TakeBlock(block);
        grafio_set_limits(1000, 1000);
    }).join();
    EXPECT_EQ(pixels, 0u);
    EXPECT_EQ(bytes, 0u);
    grafio_get_limits(&pixels, &bytes);
    EXPECT_EQ(pixels, 10u) << "nor do its settings";
    EXPECT_EQ(bytes, 20u);
    EXPECT_EQ(grafio_read_memory(GRAFIO_FORMAT_GIF, gif.data(), gif.size()), 0);
    EXPECT_EQ(grafio_last_error(), GRAFIO_ERROR_LIMIT);
    grafio_get_limits(nullptr, nullptr);  // either may be null
    grafio_set_limits(0, 0);
}

}  // namespace
}  // namespace grafio
