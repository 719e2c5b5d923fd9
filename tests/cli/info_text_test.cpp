// grafio info's line of text reads as English whatever the counts.
#include <gtest/gtest.h>

#include <string>

#include "tests/cli/cli_fixtures.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::CliRun;
using test::Grafio;
using test::ShellQuote;

// An 8 x 1 BMP at `bitCount` bits per pixel with `entries` colour entries.
test::Bytes TinyBitmap(uint32_t bitCount, uint32_t entries) {
    const uint32_t stride = (8 * bitCount + 31) / 32 * 4;
    const uint32_t bitsOffset = 14 + 40 + 4 * entries;
    test::ByteWriter file;
    file.text("BM").u32(bitsOffset + stride).u32(0).u32(bitsOffset);
    file.u32(40).u32(8).u32(1).u16(1).u16(bitCount).u32(0).u32(stride).u32(0).u32(0).u32(entries).u32(0);
    for (uint32_t i = 0; i < entries; ++i) file.u32(0x00FFFFFF * i);
    file.fill(stride, 0);
    return file.bytes();
}

TEST(InfoText, OneIsSingular) {
    test::TempDir dir;
    const struct {
        uint32_t bitCount, entries;
        const char* says;
    } cases[] = {
        {1, 1, "BMP, 8 x 1, 1 bit per pixel, 1 colour entry, stride 4, block 48 bytes\n"},
        {1, 2, "BMP, 8 x 1, 1 bit per pixel, 2 colour entries, stride 4, block 52 bytes\n"},
        {4, 1, "BMP, 8 x 1, 4 bits per pixel, 1 colour entry, stride 4, block 48 bytes\n"},
        {24, 0, "BMP, 8 x 1, 24 bits per pixel, 0 colour entries, stride 24, block 64 bytes\n"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.Write("tiny.bmp", TinyBitmap(c.bitCount, c.entries));
        const CliRun run = Grafio("info " + ShellQuote(path), dir);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, path + ": " + c.says);
    }
}

}  // namespace
}  // namespace grafio
