// The colours of 2-bit (CGA) PCX images. The three CGA files of the corpus
// come with notes by the person who drew them in PC Paintbrush and looked
// at them on a real CGA card; the colours READPCXFILE gives must be what
// the notes say, while pcxtoppm shows the header's bytes as RGB triples and
// the header's control byte, read by its published bits, gives other
// colours again. Then the rule itself on headers made for it, and what the
// other 12 entries of the table hold.
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <string>
#include <vector>

#include "grafio/grafio.h"
#include "tests/support/dib_view.h"
#include "tests/pcx/four_colour_files.h"
#include "tests/pcx/oracle.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;
using test::DibView;
using test::pcx::FourColourLayout;
using test::pcx::FourColourPicture;
using test::pcx::PcxFields;
using test::Rgb;

// The CGA card's colours by number (intensity, red, green, blue bits).
const Rgb kCga[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};
enum : uint8_t {
    kBlack, kBlue, kGreen, kCyan, kRed, kMagenta, kBrown, kLightGrey,
    kDarkGrey, kLightBlue, kLightGreen, kLightCyan, kLightRed, kLightMagenta, kYellow, kWhite,
};

struct Four {
    uint8_t numbers[4];  // CGA colour numbers of pixel values 0 to 3
};

std::string Names(const Four& four) {
    static const char* const kNames[16] = {"black",      "blue",        "green",      "cyan",
                                           "red",        "magenta",     "brown",      "light grey",
                                           "dark grey",  "light blue",  "light green", "light cyan",
                                           "light red",  "light magenta", "yellow",   "white"};
    std::string text;
    for (uint8_t n : four.numbers) text += std::string(text.empty() ? "" : ", ") + kNames[n];
    return text;
}

void ExpectCgaEntries(const DibView& dib, const Four& expected, const std::string& what) {
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(dib.TableColour(i), kCga[expected.numbers[i]])
            << what << ": entry " << i << " should be CGA colour " << int(expected.numbers[i]) << " ("
            << Names(expected) << ")";
}

class PcxCgaColours : public test::KernelCheckedTest {
protected:
    test::TempDir dir;
};

struct CorpusFile {
    const char* name;
    const char* notes;  // what cga-pcx.txt says the file shows
    Four shown;         // those colours
    Four controlByte;   // the published bits of colour-map byte 3, with byte 0's background
};

// The files' headers: CGA_FSD has colour-map bytes 00 00 00 00 FF FF, that
// is control byte 0x00 and entry 1 (0, 255, 255); CGA_RGBI 13 13 13 A4 FF
// 67; CGA_TST1 3E 3E 3E F0 00 00. All three are version 5 with paletteInfo
// 1, as PC Paintbrush IV writes them, and its rule on entry 1's green and
// blue gives what the notes say for each.
const CorpusFile kCorpusFiles[] = {
    {"CGA_FSD.PCX", "light cyan, light magenta and white (intensity set) on black",
     {{kBlack, kLightCyan, kLightMagenta, kWhite}}, {{kBlack, kGreen, kRed, kBrown}}},
    {"CGA_RGBI.PCX", "light red, light green and yellow (intensity set) on blue",
     {{kBlue, kLightGreen, kLightRed, kYellow}}, {{kBlue, kLightCyan, kLightRed, kWhite}}},
    // "another palette, intensity not set, another background": the picture
    // itself says cyan, magenta and light grey, and that the text in its box
    // (value 0 on value 1) can be read only by a decoder that is wrong.
    {"CGA_TST1.PCX", "cyan, magenta and light grey (intensity not set) on cyan, the boxed text unreadable",
     {{kCyan, kCyan, kMagenta, kLightGrey}}, {{kCyan, kLightCyan, kLightRed, kWhite}}},
};

using PcxCgaColoursCorpus = test::CorpusTest<PcxCgaColours>;

TEST_F(PcxCgaColoursCorpus, TheCorpusFilesShowWhatTheirWriterShowed) {
    for (const CorpusFile& c : kCorpusFiles) {
        const std::string path = test::CorpusDir() + "/kryptan-pcx/test-data/cga/" + c.name;
        SCOPED_TRACE(std::string(c.name) + ": " + c.notes);
        const Bytes file = test::ReadWholeFile(path);
        ASSERT_GE(file.size(), 128u);
        ASSERT_EQ(file[1], 5);
        ASSERT_EQ(file[68] | file[69] << 8, 1);
        DibView ours;
        ASSERT_TRUE(test::TakeDib(READPCXFILE(path.c_str()), ours));
        ExpectCgaEntries(ours, c.shown, c.name);
        EXPECT_EQ(ours.clrUsed, 16u);
        // The other entries are the header's triples, as for any 16-colour image.
        for (uint32_t i = 4; i < 16; ++i)
            EXPECT_EQ(ours.TableColour(i), (Rgb{file[16 + 3 * i], file[17 + 3 * i], file[18 + 3 * i]})) << i;

        // The same bytes read by the control byte's published bits (the
        // file made version 2, which PC Paintbrush IV does not write): other colours.
        Bytes older = file;
        older[1] = 2;
        DibView byControlByte;
        ASSERT_TRUE(test::TakeDib(READPCXFILE(dir.Write("older.pcx", older).c_str()), byControlByte));
        ExpectCgaEntries(byControlByte, c.controlByte, std::string(c.name) + " as version 2");

        if (!test::pcx::HaveProgram("pcxtoppm")) continue;
        // pcxtoppm: the same index for every pixel, each shown as the
        // header's triple for it.
        test::pcx::Picture theirs;
        ASSERT_TRUE(test::pcx::DecodeWithPcxtoppm(path, theirs));
        std::vector<int> indices;
        uint32_t width, height;
        ASSERT_TRUE(test::pcx::PcxtoppmIndices(file, dir.File("probe.pcx"), indices, width, height));
        ASSERT_EQ(width, static_cast<uint32_t>(ours.width));
        ASSERT_EQ(height, static_cast<uint32_t>(ours.height));
        uint32_t wrongIndex = 0, notTriple = 0;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t index = ours.Index(x, y);
                wrongIndex += static_cast<int>(index) != indices[size_t{y} * width + x];
                notTriple += theirs.At(x, y) != Rgb{file[16 + 3 * index], file[17 + 3 * index], file[18 + 3 * index]};
            }
        EXPECT_EQ(wrongIndex, 0u) << "pixels whose index differs from pcxtoppm's";
        EXPECT_EQ(notTriple, 0u) << "pixels pcxtoppm does not show as their header triple";
    }
}

// A small 2-bit image with `map` as its colour map, `version` and `paletteInfo`.
Bytes CgaFile(uint8_t version, uint16_t paletteInfo, const std::array<uint8_t, 48>& map) {
    test::SeededRandom random(version * 7u + paletteInfo);
    const FourColourPicture picture = test::pcx::RandomPicture(7, 2, random);
    PcxFields base;
    base.version = version;
    base.colourMap = map;
    Bytes file = test::pcx::FourColourFile(picture, FourColourLayout::TwoBits, 2, base);
    file[68] = static_cast<uint8_t>(paletteInfo);
    file[69] = static_cast<uint8_t>(paletteInfo >> 8);
    return file;
}

// A colour map with the given first six bytes and the rest colourful.
std::array<uint8_t, 48> Map(std::initializer_list<uint8_t> first) {
    std::array<uint8_t, 48> map = test::pcx::ColourfulMap();
    size_t i = 0;
    for (uint8_t b : first) map[i++] = b;
    return map;
}

TEST_F(PcxCgaColours, TheRuleOnHeadersMadeForIt) {
    const struct {
        const char* what;
        uint8_t version;
        uint16_t paletteInfo;
        std::initializer_list<uint8_t> first;  // colour-map bytes 0 to 5
        Four expected;
    } cases[] = {
        // No palette information: black and the bright cyan-magenta-white palette.
        {"version 0", 0, 1, {0x30, 0, 0, 0x20, 0xFF, 0}, {{kBlack, kLightCyan, kLightMagenta, kWhite}}},
        {"version 1", 1, 1, {0x30, 0, 0, 0x20, 0xFF, 0}, {{kBlack, kLightCyan, kLightMagenta, kWhite}}},
        {"version 3", 3, 0, {0x30, 0, 0, 0x00, 0xFF, 0}, {{kBlack, kLightCyan, kLightMagenta, kWhite}}},
        // PC Paintbrush IV: entry 1's green against its blue, either above 200 bright.
        {"IV, green above blue, bright", 5, 1, {0x00, 0, 0, 0x00, 0xFF, 0x00}, {{kBlack, kLightGreen, kLightRed, kYellow}}},
        {"IV, green above blue, dim", 5, 1, {0x10, 0, 0, 0xFF, 0x80, 0x10}, {{kBlue, kGreen, kRed, kBrown}}},
        {"IV, green 200 is not bright", 5, 1, {0x20, 0, 0, 0, 200, 0}, {{kGreen, kGreen, kRed, kBrown}}},
        {"IV, green 201 is", 5, 1, {0x20, 0, 0, 0, 201, 0}, {{kGreen, kLightGreen, kLightRed, kYellow}}},
        {"IV, green equal to blue", 5, 1, {0x40, 0, 0, 0, 0x55, 0x55}, {{kRed, kCyan, kMagenta, kLightGrey}}},
        {"IV, blue above green, bright by blue", 5, 1, {0xF0, 0, 0, 0, 0x10, 0xC9}, {{kWhite, kLightCyan, kLightMagenta, kWhite}}},
        {"IV, all zero", 5, 1, {0, 0, 0, 0, 0, 0}, {{kBlack, kCyan, kMagenta, kLightGrey}}},
        {"IV, background from the high bits only", 5, 1, {0x7F, 0xFF, 0xFF, 0, 0xFF, 0xFF}, {{kLightGrey, kLightCyan, kLightMagenta, kWhite}}},
        // Everything else: the control byte's bits 7 (colour burst off), 6 and 5.
        {"control 0x00", 5, 0, {0x00, 0, 0, 0x00, 0xFF, 0}, {{kBlack, kGreen, kRed, kBrown}}},
        {"control 0x20", 5, 0, {0x00, 0, 0, 0x20, 0xFF, 0}, {{kBlack, kLightGreen, kLightRed, kYellow}}},
        {"control 0x40", 5, 2, {0x00, 0, 0, 0x40, 0xFF, 0}, {{kBlack, kCyan, kMagenta, kLightGrey}}},
        {"control 0x60", 2, 1, {0x90, 0, 0, 0x60, 0xFF, 0}, {{kLightBlue, kLightCyan, kLightMagenta, kWhite}}},
        {"control 0x80", 4, 1, {0x00, 0, 0, 0x80, 0xFF, 0}, {{kBlack, kCyan, kRed, kLightGrey}}},
        {"control 0xA0", 5, 0, {0x00, 0, 0, 0xA0, 0, 0xFF}, {{kBlack, kLightCyan, kLightRed, kWhite}}},
        {"control 0xC0 (burst off wins)", 2, 0, {0x00, 0, 0, 0xC0, 0, 0}, {{kBlack, kCyan, kRed, kLightGrey}}},
        {"control, low bits ignored", 2, 0, {0x0F, 0, 0, 0x1F, 0, 0}, {{kBlack, kGreen, kRed, kBrown}}},
        {"version 6", 6, 1, {0x00, 0, 0, 0x20, 0, 0xFF}, {{kBlack, kLightGreen, kLightRed, kYellow}}},
    };
    for (const auto& c : cases) {
        const Bytes file = CgaFile(c.version, c.paletteInfo, Map(c.first));
        DibView dib;
        ASSERT_TRUE(test::TakeDib(READPCXFILE(dir.Write("cga.pcx", file).c_str()), dib)) << c.what;
        ExpectCgaEntries(dib, c.expected, c.what);
        EXPECT_EQ(dib.clrUsed, 16u) << c.what;
    }
}

// Entries 4 to 15 follow the rules of every 16-colour image: the header's
// triples, or the fixed palette for versions 0, 1 and 3 and for an
// all-black header palette (whose CGA bytes still give the first four).
TEST_F(PcxCgaColours, TheOtherEntriesFollowTheUsualRules) {
    static const Rgb kFixed[16] = {
        {0x00, 0x00, 0x00}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
        {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
        {0xFF, 0x55, 0x55}, {0x55, 0x55, 0x55}, {0x00, 0xAA, 0x00}, {0x00, 0x00, 0xAA},
        {0xFF, 0xFF, 0x55}, {0xFF, 0x55, 0xFF}, {0x55, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
    };
    const std::array<uint8_t, 48> colourful = test::pcx::ColourfulMap();
    const struct {
        const char* what;
        uint8_t version;
        std::array<uint8_t, 48> map;
        bool fixed;
        Four first;
    } cases[] = {
        // Entry 1 of this map is (77, 94, 111): green below blue, both dim.
        {"version 5, colourful", 5, colourful, false, {{kBlack, kCyan, kMagenta, kLightGrey}}},
        {"version 3, colourful", 3, colourful, true, {{kBlack, kLightCyan, kLightMagenta, kWhite}}},
        {"version 5, all black", 5, {}, true, {{kBlack, kCyan, kMagenta, kLightGrey}}},
        {"version 2, all black", 2, {}, true, {{kBlack, kGreen, kRed, kBrown}}},
    };
    for (const auto& c : cases) {
        const Bytes file = CgaFile(c.version, 1, c.map);
        DibView dib;
        ASSERT_TRUE(test::TakeDib(READPCXFILE(dir.Write("cga.pcx", file).c_str()), dib)) << c.what;
        ExpectCgaEntries(dib, c.first, c.what);
        for (uint32_t i = 4; i < 16; ++i) {
            const Rgb header{c.map[3 * i], c.map[3 * i + 1], c.map[3 * i + 2]};
            EXPECT_EQ(dib.TableColour(i), c.fixed ? kFixed[i] : header) << c.what << ": entry " << i;
        }
    }
}

}  // namespace
}  // namespace grafio
