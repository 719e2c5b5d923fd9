// The command-line host on the bundled GIF sample: converting it gives a
// BMP whose pixels and colours are giflib's decode of the same file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/gif/gif_test_support.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;

#ifdef GRAFIO_CLI_PATH

std::string SamplePath() {
    return std::string(GRAFIO_SOURCE_DIR) + "/samples/grafio.gif";
}

// Runs the host; its exit status, with standard output and error in `output`.
int RunCli(const std::string& arguments, std::string& output) {
    const test::CliRun run = test::RunCommand(test::ShellQuote(GRAFIO_CLI_PATH) + " " + arguments + " 2>&1");
    output = run.out;
    return run.status;
}

TEST(GifCli, ConvertingTheSampleGivesGiflibsPixels) {
    test::TempDir dir;
    const std::string bmp = dir.File("grafio.bmp");
    std::string output;
    ASSERT_EQ(RunCli("convert " + test::ShellQuote(SamplePath()) + " " + test::ShellQuote(bmp), output), 0) << output;
    const Bytes file = test::ReadWholeFile(bmp);
    ASSERT_GT(file.size(), 14u + 40u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    const uint32_t bitsOffset = test::gif::GetLe(file, 10, 4);
    const Bytes block(file.begin() + 14, file.end());
    const test::gif::Picture ours = test::gif::Unpack(block);
    EXPECT_EQ(bitsOffset, 14 + 40 + 4 * ours.colours.size());

    const test::gif::GiflibImage theirs = test::gif::DecodeWithGiflib(SamplePath());
    ASSERT_TRUE(theirs.ok);
    EXPECT_EQ(ours.width, theirs.width);
    EXPECT_EQ(ours.height, theirs.height);
    EXPECT_TRUE(ours.indices == theirs.indices);
    for (size_t i = 0; i < ours.colours.size(); ++i) {
        const test::gif::Rgb expected = i < theirs.colours.size() ? theirs.colours[i] : test::gif::Rgb{0, 0, 0};
        EXPECT_EQ(ours.colours[i], (std::array<uint8_t, 4>{expected.blue, expected.green, expected.red, 0})) << i;
    }
}

TEST(GifCli, InfoReportsTheSample) {
    std::string output;
    ASSERT_EQ(RunCli("info " + test::ShellQuote(SamplePath()), output), 0) << output;
    EXPECT_NE(output.find("GIF, 160 x 96, 8 bits per pixel, 256 colour entries"), std::string::npos) << output;
}

#endif

}  // namespace
}  // namespace grafio
