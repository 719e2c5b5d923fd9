// The command-line host on PCX input: `grafio convert` writes the picture
// pcxtoppm sees, `grafio info` names the format, a refused file makes no
// output.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/dib_view.h"
#include "tests/pcx/oracle.h"
#include "tests/support/test_support.h"

#ifdef GRAFIO_CLI_PATH

namespace grafio {
namespace {

using test::Bytes;
using test::DibView;
using test::pcx::Picture;
using test::pcx::Quote;

std::string SourceDir() { return GRAFIO_SOURCE_DIR; }

const std::string kCli = GRAFIO_CLI_PATH;

class PcxCli : public ::testing::Test {
protected:
    test::TempDir dir;
};

// A BMP file written by the host: the file header, then a DIB as the
// readers build it, its bits where bfOffBits says.
void ReadBmp(const Bytes& file, DibView& dib) {
    ASSERT_GE(file.size(), 14u);
    ASSERT_EQ(file[0], 'B');
    ASSERT_EQ(file[1], 'M');
    ASSERT_EQ(test::ViewReaderBlock(Bytes(file.begin() + 14, file.end()), dib), "");
    const uint32_t bitsOffset = test::DibLe32(&file[10]);
    EXPECT_EQ(bitsOffset, 14 + 40 + 4 * dib.entries);
}

TEST_F(PcxCli, ConvertsTheBundledSampleToTheSamePixels) {
    const std::string sample = SourceDir() + "/samples/grafio.pcx";
    const std::string out = dir.File("sample.bmp");
    ASSERT_TRUE(test::pcx::Run(Quote(kCli) + " convert " + Quote(sample) + " " + Quote(out)));
    DibView dib;
    ReadBmp(test::ReadWholeFile(out), dib);
    EXPECT_EQ(dib.bitCount, 8);

    if (!test::pcx::HaveProgram("pcxtoppm")) GTEST_SKIP() << "netpbm's pcxtoppm is not installed";
    Picture oracle;
    ASSERT_TRUE(test::pcx::DecodeWithPcxtoppm(sample, oracle));
    ASSERT_EQ(oracle.width, static_cast<uint32_t>(dib.width));
    ASSERT_EQ(oracle.height, static_cast<uint32_t>(dib.height));
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < oracle.height; ++y)
        for (uint32_t x = 0; x < oracle.width; ++x) wrong += dib.Colour(x, y) != oracle.At(x, y);
    EXPECT_EQ(wrong, 0u);
}

TEST_F(PcxCli, InfoReportsPcx) {
    const std::string sample = SourceDir() + "/samples/grafio.pcx";
    Bytes out;
    ASSERT_TRUE(test::pcx::RunCapture(Quote(kCli) + " info " + Quote(sample), out));
    const std::string text(out.begin(), out.end());
    EXPECT_NE(text.find(": PCX, 160 x 96, 8 bits per pixel, 256 colour entries"), std::string::npos) << text;
}

TEST_F(PcxCli, ARefusedFileFailsAndWritesNothing) {
    // A layout no reader takes: 4 bits in 4 planes.
    Bytes file(128 + 16, 0);
    file[0] = 10, file[1] = 5, file[2] = 1, file[3] = 4;
    file[8] = 7;            // xMax
    file[65] = 4, file[66] = 4;  // planes, bytesPerLine
    const std::string in = dir.Write("refused.pcx", file);
    const std::string out = dir.File("refused.bmp");
    EXPECT_FALSE(test::pcx::Run(Quote(kCli) + " convert " + Quote(in) + " " + Quote(out)));
    EXPECT_TRUE(test::ReadWholeFile(out).empty());
}

}  // namespace
}  // namespace grafio

#endif  // GRAFIO_CLI_PATH
