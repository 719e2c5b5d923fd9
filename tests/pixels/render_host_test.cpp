// The command-line host over the renderer: PNG output of layouts that are
// not plain colour-table rows, and what `info --json` says of them.
#include <gtest/gtest.h>

#include <string>

#include "tests/pixels/render_support.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;

// A BMP file around a fixture DIB, bfOffBits where MakeDib put the bits.
Bytes BmpFile(const test::DibRecipe& recipe) {
    const Bytes dib = test::MakeDib(recipe);
    test::ByteWriter file;
    file.text("BM").u32(static_cast<uint32_t>(14 + dib.size())).u32(0).u32(static_cast<uint32_t>(14 + test::BitsOffsetOf(recipe)));
    file.raw(dib);
    return file.bytes();
}

TEST(RenderHost, RunLengthBitsBecomeAnRgbaPngWithTheSkippedPixelsTransparent) {
    test::TempDir dir;
    test::DibRecipe recipe;
    recipe.compression = 1;
    recipe.width = 3;
    recipe.height = 1;
    recipe.clrUsed = 2;
    recipe.colours = {0x102030, 0x405060};
    recipe.bits = {1, 1, 0, 2, 1, 0, 1, 0, 0, 1};  // one pixel, a delta over one, one pixel
    const std::string input = dir.Write("rle.bmp", BmpFile(recipe));
    const test::CliRun run = test::Grafio("convert " + test::ShellQuote(input) + " " + test::ShellQuote(dir.File("out.png")), dir);
    ASSERT_EQ(run.status, 0) << run.err;
    const test::Rgba png = test::ReadPng(dir.File("out.png"));
    ASSERT_EQ(png.width, 3u);
    EXPECT_EQ(png.pixels, (Bytes{0x40, 0x50, 0x60, 255, 0, 0, 0, 0, 0x10, 0x20, 0x30, 255}));
    const test::CliRun info = test::Grafio("info --json " + test::ShellQuote(input), dir);
    EXPECT_NE(info.out.find("\"renders\": true, \"has_alpha\": true"), std::string::npos) << info.out;
}

TEST(RenderHost, BitFieldsWithoutRealAlphaBecomeAnRgbPngAndEmbeddedFilesSayWhy) {
    test::TempDir dir;
    test::DibRecipe recipe;
    recipe.compression = 3;
    recipe.bitCount = 16;
    recipe.width = 2;
    recipe.masks = {0xF800, 0x07E0, 0x001F};
    recipe.bits = {0x00, 0xF8, 0x1F, 0x00};  // red, blue
    const std::string input = dir.Write("565.bmp", BmpFile(recipe));
    ASSERT_EQ(test::Grafio("convert " + test::ShellQuote(input) + " " + test::ShellQuote(dir.File("out.png")), dir).status, 0);
    const Bytes png = test::ReadWholeFile(dir.File("out.png"));
    ASSERT_GT(png.size(), 26u);
    EXPECT_EQ(png[25], 2) << "colour type RGB";
    EXPECT_EQ(test::ReadPng(dir.File("out.png")).pixels, (Bytes{255, 0, 0, 255, 0, 0, 255, 255}));

    recipe = test::DibRecipe{};
    recipe.compression = 5;
    recipe.bitCount = 0;
    recipe.bits = {0x89, 'P', 'N', 'G'};
    const std::string embedded = dir.Write("png.bmp", BmpFile(recipe));
    const test::CliRun info = test::Grafio("info --json " + test::ShellQuote(embedded), dir);
    EXPECT_NE(info.out.find("\"renders\": false, \"render_refusal\": \"embedded PNG data (BI_PNG)\""), std::string::npos)
        << info.out;
}

}  // namespace
}  // namespace grafio
