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
#include "tests/support/gif_files.h"
#include "tests/support/hostile_inputs.h"
#include "tests/support/pcx_files.h"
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

// A GIF whose LZW strings grow by one pixel a code (GrowingStrings): `codes`
// codes give about codes^2 / 2 pixels of colour 0 from about as many bytes.
Bytes HugeGif(uint16_t width, uint16_t height, uint32_t sizeCode, uint32_t codes) {
    const uint32_t minimumCodeSize = std::max<uint32_t>(2, sizeCode + 1);
    const uint32_t clear = 1u << minimumCodeSize;
    std::vector<uint32_t> stream = test::gif::GrowingStrings(minimumCodeSize, 0, std::min<uint32_t>(clear + codes, 4095));
    stream.push_back(clear + 1);  // end
    test::gif::GifDescription gif;
    gif.width = width;
    gif.height = height;
    gif.globalTable.assign(2u << sizeCode, test::gif::Rgb{0x40, 0x40, 0x40});
    gif.imageData = ByteWriter()
                        .u8(minimumCodeSize)
                        .raw(test::gif::SubBlocks(test::gif::PackCodes(minimumCodeSize, stream)))
                        .bytes();
    return test::gif::MakeGif(gif);
}

// A PCX header with extents xMin..xMax, yMin..yMax, then `data`.
Bytes HugePcx(uint8_t bitsPerPixel, uint8_t planes, int16_t xMin, int16_t xMax, int16_t yMin, int16_t yMax,
              uint16_t bytesPerLine, const Bytes& data) {
    test::pcx::PcxFields fields;
    fields.bitsPerPixel = bitsPerPixel;
    fields.planes = planes;
    fields.xMin = xMin;
    fields.xMax = xMax;
    fields.yMin = yMin;
    fields.yMax = yMax;
    fields.bytesPerLine = static_cast<int16_t>(bytesPerLine);
    fields.colourMap.fill(0x33);
    return test::pcx::PcxFile(fields, data);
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
