// Tiny files with huge headers: a GIF of a few dozen bytes that announces
// 65535 x 65535 pixels, PCX extents of 32767 x 32767 in every layout. Each
// may get a zero-filled block of up to 4 GiB (or 0 where the host refuses
// it); none may write outside it, hang, keep anything, or page in memory
// in proportion to the block: the peak resident size grows by little more
// than the pixels the file actually holds.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/block_invariants.h"
#include "tests/support/hostile_inputs.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;
using test::ByteWriter;
using test::ImageFormat;

// Resident memory a call may add: buffers, decoder tables, the rows it
// writes. Far below the smallest huge block here (16 MiB). Not checked in
// sanitized builds, whose shadow memory grows with the block.
constexpr uint64_t kResidentGrowthAllowed = 8u << 20;

// LZW codes where every code after the first literal is the entry being
// defined, so the strings grow by one pixel a code: n codes give n(n+1)/2
// pixels of colour 0 from about n bytes.
Bytes GrowingRunCodes(uint32_t minimumCodeSize, uint32_t codes) {
    const uint32_t clear = 1u << minimumCodeSize;
    uint32_t width = minimumCodeSize + 1, nextFree = clear + 2;
    Bytes data;
    uint32_t bits = 0, count = 0;
    auto put = [&](uint32_t code) {
        bits |= code << count;
        for (count += width; count >= 8; count -= 8, bits >>= 8) data.push_back(bits & 0xFF);
    };
    put(clear);
    put(0);
    for (uint32_t i = 1; i < codes && nextFree < 4096; ++i) {
        put(nextFree);
        if (++nextFree == (1u << width) && width < 12) ++width;
    }
    put(clear + 1);  // end
    if (count > 0) data.push_back(bits & 0xFF);
    ByteWriter blocks;
    blocks.u8(minimumCodeSize);
    for (size_t at = 0; at < data.size(); at += 255) {
        const size_t length = std::min<size_t>(255, data.size() - at);
        blocks.u8(static_cast<uint32_t>(length)).raw(Bytes(data.begin() + at, data.begin() + at + length));
    }
    return blocks.u8(0).bytes();
}

Bytes HugeGif(uint16_t width, uint16_t height, uint32_t sizeCode, uint32_t codes) {
    ByteWriter file;
    file.text("GIF89a").u16(width).u16(height).u8(0x80 | sizeCode).u8(0).u8(0);
    file.fill(3 * (2u << sizeCode), 0x40);
    file.u8(0x2C).u16(0).u16(0).u16(width).u16(height).u8(0);
    file.raw(GrowingRunCodes(std::max<uint32_t>(2, sizeCode + 1), codes));
    return file.u8(0x3B).bytes();
}

// A PCX header with extents xMin..xMax, yMin..yMax, then `data`.
Bytes HugePcx(uint8_t bitsPerPixel, uint8_t planes, int16_t xMin, int16_t xMax, int16_t yMin, int16_t yMax,
              uint16_t bytesPerLine, const Bytes& data) {
    ByteWriter file;
    file.u8(10).u8(5).u8(1).u8(bitsPerPixel);
    file.u16(static_cast<uint16_t>(xMin)).u16(static_cast<uint16_t>(yMin));
    file.u16(static_cast<uint16_t>(xMax)).u16(static_cast<uint16_t>(yMax));
    file.u16(72).u16(72).fill(48, 0x33).u8(0).u8(planes).u16(bytesPerLine).u16(1).fill(58, 0);
    return file.raw(data).bytes();
}

// A few dozen bytes of runs: 0xFF runs of 63 copies of 0x5A.
Bytes Runs(size_t packets) {
    ByteWriter data;
    for (size_t i = 0; i < packets; ++i) data.u8(0xFF).u8(0x5A);
    return data.bytes();
}

// The process's peak resident size in KiB, after resetting it to the
// current size; 0 when the kernel does not offer it.
uint64_t ResetPeakResident() {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    reset.close();
    return reset ? 1 : 0;
}
uint64_t StatusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1));
    return 0;
}

class HostileHugeHeaders : public test::KernelCheckedTest {};

TEST_F(HostileHugeHeaders, TinyFilesAskingForHugeImagesStayInsideTheirBlockAndMemory) {
    const struct Case {
        const char* what;
        ImageFormat format;
        Bytes file;
    } cases[] = {
        {"GIF 65535 x 65535, 2 colours", ImageFormat::Gif, HugeGif(65535, 65535, 0, 40)},
        {"GIF 65535 x 65535, 16 colours", ImageFormat::Gif, HugeGif(65535, 65535, 3, 40)},
        {"GIF 65535 x 65535, 256 colours (a 4 GiB block)", ImageFormat::Gif, HugeGif(65535, 65535, 4, 40)},
        {"GIF 2048 x 65535, 2 colours, first row complete", ImageFormat::Gif, HugeGif(2048, 65535, 0, 70)},
        {"GIF 1 x 65535, 256 colours, many rows complete", ImageFormat::Gif, HugeGif(1, 65535, 4, 60)},
        {"GIF 65535 x 1, 2 colours", ImageFormat::Gif, HugeGif(65535, 1, 0, 60)},
        // bytesPerLine is a signed 16-bit field: 32767 is the most a plane can hold.
        {"PCX 32767 x 32767, 1 bit", ImageFormat::Pcx, HugePcx(1, 1, -16384, 16382, -16384, 16382, 4096, Runs(20))},
        {"PCX 32767 x 32767, 8 bits", ImageFormat::Pcx, HugePcx(8, 1, -16384, 16382, -16384, 16382, 32767, Runs(20))},
        {"PCX 32767 x 32767, 4 planes of 1 bit", ImageFormat::Pcx,
         HugePcx(1, 4, -16384, 16382, -16384, 16382, 4096, Runs(20))},
        {"PCX 32767 x 32767, 24 bits", ImageFormat::Pcx, HugePcx(8, 3, -16384, 16382, -16384, 16382, 32767, Runs(20))},
        {"PCX 32767 x 32767, 32 bits: a 4 GiB block, decoded bytes beyond 32 bits", ImageFormat::Pcx,
         HugePcx(8, 4, 0, 32766, 0, 32766, 32767, Runs(20))},
        {"PCX 32767 x 32767, 8 bits, bytesPerLine 32768 (negative)", ImageFormat::Pcx,
         HugePcx(8, 1, -16384, 16382, -16384, 16382, 32768, Runs(20))},
        {"PCX extents that wrap: 65536 x 1", ImageFormat::Pcx, HugePcx(8, 1, -32768, 32767, 0, 0, 65535, Runs(2))},
        {"PCX 1 x 32767, 8 bits", ImageFormat::Pcx, HugePcx(8, 1, 0, 0, 0, 32766, 2, Runs(40))},
        // 1008 lines of 2 bytes: exactly the 32 runs of 63.
        {"PCX 1 x 1008, 8 bits, complete", ImageFormat::Pcx, HugePcx(8, 1, 0, 0, 0, 1007, 2, Runs(32))},
    };
    test::MemoryFile input;
    const bool havePeak = ResetPeakResident() != 0 && StatusKiB("VmHWM") != 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_LT(c.file.size(), 300u);
        ResetPeakResident();
        const uint64_t before = StatusKiB("VmRSS");
        const test::ReadOutcome outcome = test::CheckedRead(c.format, input, c.file.data(), c.file.size());
        const uint64_t peak = StatusKiB("VmHWM");
        EXPECT_EQ(outcome.problem, "");
        if (havePeak) {
            const uint64_t growth = peak > before ? (peak - before) * 1024 : 0;
            if (!test::kSanitizedBuild) {
                EXPECT_LT(growth, kResidentGrowthAllowed) << "peak resident size grew by " << growth / 1024 << " KiB";
            }
            RecordProperty(c.what,
                           std::to_string(growth / 1024) + " KiB peak growth, " + (outcome.gotBlock ? "a block" : "0"));
        }
    }
}

}  // namespace
}  // namespace grafio
