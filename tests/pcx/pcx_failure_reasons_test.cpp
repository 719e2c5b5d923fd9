// Why READPCXFILE gave 0: the most specific reason where the reader gives
// up, as grafio_last_error and grafio_last_error_text tell it, one row per
// way a PCX file is refused; and no reason left after a file that reads.
#include <gtest/gtest.h>

#include <string>

#include "grafio/grafio.h"
#include "platform/kernel_testing.h"
#include "tests/pcx/four_colour_files.h"
#include "tests/support/pcx_files.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;
using test::pcx::PcxFields;
using test::pcx::Shape;

class PcxFailureReasons : public test::KernelCheckedTest {
protected:
    test::TempDir dir;
};

// An 8-bit image of `height` rows of 4 bytes, each row a run of one value.
Bytes EightBit(int height, const Bytes& tail = {}) {
    Bytes packets;
    for (int row = 0; row < height; ++row) packets.insert(packets.end(), {0xC4, static_cast<uint8_t>(row)});
    packets.insert(packets.end(), tail.begin(), tail.end());
    return test::pcx::PcxFile(Shape(8, 1, 4, 3, 4), packets);
}

PcxFields With(PcxFields fields, void (*change)(PcxFields&)) {
    change(fields);
    return fields;
}

TEST_F(PcxFailureReasons, EachRefusalSaysWhy) {
    const Bytes whole = EightBit(3);
    const struct {
        const char* what;
        Bytes file;
        int code;
        const char* text;  // part of grafio_last_error_text
    } cases[] = {
        {"empty file", {}, GRAFIO_ERROR_NOT_THIS_FORMAT, "not a PCX file: it is empty"},
        {"a BMP", test::ByteWriter().text("BM").fill(200, 0).bytes(), GRAFIO_ERROR_NOT_THIS_FORMAT,
         "not a PCX file: its first byte is 66, not 10"},
        {"100 bytes of header", Bytes(whole.begin(), whole.begin() + 100), GRAFIO_ERROR_TRUNCATED,
         "PCX file ends after 100 bytes, within its 128-byte header"},
        {"xMax below xMin", test::pcx::PcxFile(With(Shape(8, 1, 4, 3, 4), [](PcxFields& f) { f.xMin = 5, f.xMax = 4; }), {}),
         GRAFIO_ERROR_NO_IMAGE, "PCX extents give no width: 5 to 4"},
        {"yMax below yMin", test::pcx::PcxFile(With(Shape(8, 1, 4, 3, 4), [](PcxFields& f) { f.yMax = -1; }), {}),
         GRAFIO_ERROR_NO_IMAGE, "PCX extents give no height: 0 to -1"},
        {"width 32768",
         test::pcx::PcxFile(With(Shape(8, 1, 4, 3, 4), [](PcxFields& f) { f.xMin = -1, f.xMax = 32766; }), {}),
         GRAFIO_ERROR_TOO_LARGE, "PCX width of 32768 pixels (-1 to 32766) does not fit in 16 bits"},
        {"4 bits in 4 planes", test::pcx::PcxFile(Shape(4, 4, 4, 3, 4), {}), GRAFIO_ERROR_UNSUPPORTED,
         "PCX with 4 bits per pixel in 4 planes is not supported"},
        {"1 bit in 5 planes", test::pcx::PcxFile(Shape(1, 5, 4, 3, 4), {}), GRAFIO_ERROR_UNSUPPORTED,
         "PCX with 1 bit per pixel in 5 planes is not supported"},
        {"2 bits in 2 planes", test::pcx::PcxFile(Shape(2, 2, 4, 3, 4), {}), GRAFIO_ERROR_UNSUPPORTED,
         "PCX with 2 bits per pixel in 2 planes is not supported"},
        {"8 bits in 0 planes", test::pcx::PcxFile(Shape(8, 0, 4, 3, 4), {}), GRAFIO_ERROR_UNSUPPORTED,
         "PCX with 8 bits per pixel in 0 planes is not supported"},
        {"bytesPerLine short of a 2-bit row", test::pcx::PcxFile(Shape(2, 1, 9, 3, 2), {}), GRAFIO_ERROR_CORRUPT,
         "PCX bytes per line 2 is too small: 9 pixels of 2 bits need 3 bytes per plane"},
        {"bytesPerLine short of a plane", test::pcx::PcxFile(Shape(1, 2, 9, 3, 1), {}), GRAFIO_ERROR_CORRUPT,
         "PCX bytes per line 1 is too small: 9 pixels of 1 bit need 2 bytes per plane"},
        {"bytesPerLine 0", test::pcx::PcxFile(Shape(8, 1, 4, 3, 0), {}), GRAFIO_ERROR_CORRUPT,
         "PCX bytes per line 0 is too small"},
        {"data for 1 of 3 rows", EightBit(1), GRAFIO_ERROR_TRUNCATED, "PCX image data ends after 1 of 3 scan lines"},
        {"no data", EightBit(0), GRAFIO_ERROR_TRUNCATED, "PCX image data ends after 0 of 3 scan lines"},
        {"a run past the last row", EightBit(2, {0xC5, 9}), GRAFIO_ERROR_CORRUPT,
         "PCX run-length data reach past the end of the image"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.Write("reason.pcx", c.file);
        EXPECT_EQ(READPCXFILE(path.c_str()), 0) << c.what;
        EXPECT_EQ(grafio_last_error(), c.code) << c.what << ": " << grafio_last_error_text();
        EXPECT_NE(std::string(grafio_last_error_text()).find(c.text), std::string::npos)
            << c.what << ": " << grafio_last_error_text();
        test::ExpectNothingHeld(c.what);
    }

    // A file that reads leaves no reason behind.
    const GRAFIO_HGLOBAL block = READPCXFILE(dir.Write("good.pcx", whole).c_str());
    EXPECT_NE(block, 0);
    EXPECT_EQ(grafio_last_error(), GRAFIO_OK) << grafio_last_error_text();
    grafio_block_free(block);
}

TEST_F(PcxFailureReasons, AFileThatCannotBeOpenedOrReadSaysSo) {
    EXPECT_EQ(READPCXFILE(dir.File("missing.pcx").c_str()), 0);
    EXPECT_EQ(grafio_last_error(), GRAFIO_ERROR_OPEN) << grafio_last_error_text();

    // A 2-bit file: its header is the first read, its image data the second.
    test::SeededRandom random(1);
    const std::string path = dir.Write(
        "cga.pcx", test::pcx::FourColourFile(test::pcx::RandomPicture(9, 3, random),
                                             test::pcx::FourColourLayout::TwoBits, 4));
    for (uint32_t n : {1u, 2u}) {
        testing::FailNthCall(testing::KernelOp::Read, n);
        EXPECT_EQ(READPCXFILE(path.c_str()), 0) << "read " << n;
        EXPECT_EQ(grafio_last_error(), GRAFIO_ERROR_READ) << "read " << n << ": " << grafio_last_error_text();
        testing::ResetFaults();
    }
    // Its blocks: header and table, the final block, the read buffer, the packed line.
    for (uint32_t n : {3u, 4u}) {
        testing::FailNthCall(testing::KernelOp::Alloc, n);
        EXPECT_EQ(READPCXFILE(path.c_str()), 0) << "allocation " << n;
        EXPECT_EQ(grafio_last_error(), GRAFIO_ERROR_NO_MEMORY) << "allocation " << n << ": " << grafio_last_error_text();
        testing::ResetFaults();
    }
    test::ExpectNothingHeld();
}

}  // namespace
}  // namespace grafio
