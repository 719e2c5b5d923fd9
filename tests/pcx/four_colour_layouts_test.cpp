// The two 4-colour layouts, 2 bits in one plane (CGA) and 1 bit in two
// planes, read as 4-bit DIBs: the index of every pixel against the picture
// the file was made from and against pcxtoppm's, at odd widths, with runs
// across scan lines and fill past the width; every kernel set giving the
// same block; the widening step on its own; the colour table of the
// 2-plane layout; the bytes-per-line rule; files from netpbm's encoder; and
// what `grafio info` says about them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grafio/grafio.h"
#include "pcx/pcx_reader.h"
#include "pcx/pcx_widen.h"
#include "tests/support/dib_view.h"
#include "tests/pcx/four_colour_files.h"
#include "tests/pcx/kernel_sets.h"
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

constexpr FourColourLayout kLayouts[] = {FourColourLayout::TwoBits, FourColourLayout::TwoPlanes};

class PcxFourColour : public test::KernelCheckedTest {
protected:
    test::TempDir dir;
};

std::string Describe(FourColourLayout layout, uint32_t width, uint32_t height, uint32_t bytesPerLine) {
    return std::string(test::pcx::LayoutName(layout)) + ", " + std::to_string(width) + " x " +
           std::to_string(height) + ", bytesPerLine " + std::to_string(bytesPerLine);
}

// Every pixel's index in the block is the picture's.
void ExpectPicture(const DibView& dib, const FourColourPicture& picture) {
    ASSERT_EQ(dib.width, static_cast<int64_t>(picture.width));
    ASSERT_EQ(dib.height, static_cast<int64_t>(picture.height));
    ASSERT_EQ(dib.bitCount, 4);
    ASSERT_EQ(dib.clrUsed, 16u);
    ASSERT_EQ(dib.entries, 16u);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < picture.height; ++y)
        for (uint32_t x = 0; x < picture.width; ++x)
            if (dib.Index(x, y) != picture.At(x, y) && wrong++ == 0)
                ADD_FAILURE() << "first wrong index at (" << x << "," << y << "): " << dib.Index(x, y) << ", not "
                              << int(picture.At(x, y));
    EXPECT_EQ(wrong, 0u);
}

// Runs split at random, literals written as runs of one, empty runs: what
// encoders may legally do.
test::pcx::PacketVariation Varied(test::SeededRandom& random) {
    test::pcx::PacketVariation vary;
    vary.emptyRun = [&random] { return random.Below(30) == 0 ? static_cast<int>(random.Byte()) : -1; };
    vary.splitRun = [&random](size_t run) {
        return random.Below(3) == 0 ? 1 + random.Below(static_cast<uint32_t>(run)) : run;
    };
    vary.literalAsRun = [&random] { return random.Below(6) == 0; };
    return vary;
}

TEST_F(PcxFourColour, IndicesMatchThePictureAndPcxtoppmAtOddWidths) {
    if (!test::pcx::HaveProgram("pcxtoppm")) GTEST_SKIP() << "netpbm's pcxtoppm is not installed";
    const uint32_t widths[] = {1, 2, 3, 4, 5, 7, 8, 9, 11, 13, 15, 16, 17, 31, 33, 63, 65, 127, 129};
    test::SeededRandom random(17);
    PcxFields base;
    base.colourMap = test::pcx::ColourfulMap();
    for (FourColourLayout layout : kLayouts) {
        for (uint32_t width : widths) {
            const uint32_t planeBytes = test::pcx::PlaneBytes(layout, width);
            // The least bytesPerLine, and the even one conforming encoders write (with fill).
            for (uint32_t bytesPerLine : {planeBytes, planeBytes + (planeBytes % 2 != 0 ? 1 : 2)}) {
                const uint32_t height = 1 + width % 4;
                const std::string what = Describe(layout, width, height, bytesPerLine);
                SCOPED_TRACE(what);
                const FourColourPicture picture = test::pcx::RandomPicture(width, height, random);
                const Bytes file = test::pcx::FourColourFile(picture, layout, bytesPerLine, base, Varied(random));
                const std::string path = dir.Write("four.pcx", file);
                DibView ours;
                ASSERT_TRUE(test::TakeDib(READPCXFILE(path.c_str()), ours));
                ExpectPicture(ours, picture);

                std::vector<int> theirs;
                uint32_t theirWidth, theirHeight;
                ASSERT_TRUE(test::pcx::PcxtoppmIndices(file, dir.File("probe.pcx"), theirs, theirWidth, theirHeight));
                ASSERT_EQ(theirWidth, width);
                ASSERT_EQ(theirHeight, height);
                uint32_t wrong = 0;
                for (uint32_t y = 0; y < height; ++y)
                    for (uint32_t x = 0; x < width; ++x)
                        wrong += static_cast<int>(ours.Index(x, y)) != theirs[size_t{y} * width + x];
                EXPECT_EQ(wrong, 0u) << "pixels whose index differs from pcxtoppm's";

                // The 2-plane layout's colours are the header's: pcxtoppm shows the same.
                if (layout != FourColourLayout::TwoPlanes) continue;
                test::pcx::Picture rgb;
                ASSERT_TRUE(test::pcx::DecodeWithPcxtoppm(path, rgb));
                wrong = 0;
                for (uint32_t y = 0; y < height; ++y)
                    for (uint32_t x = 0; x < width; ++x) wrong += ours.Colour(x, y) != rgb.At(x, y);
                EXPECT_EQ(wrong, 0u) << "pixels whose colour differs from pcxtoppm's";
            }
        }
    }
}

// Both layouts go through the row decoders into a line of their own (then
// widened or merged): READPCXFILE and every kernel set give the same block,
// whose pixels are the picture's, for files long and short, whole and cut.
TEST_F(PcxFourColour, EveryKernelSetGivesTheSameBlock) {
    auto take = [](GRAFIO_HGLOBAL block) { return block == 0 ? Bytes{} : test::TakeBlock(block); };
    for (const FourColourLayout layout : kLayouts) {
        test::SeededRandom random(29);
        int accepted = 0, refused = 0;
        for (int round = 0; round < 60; ++round) {
            const uint32_t width = round < 20 ? 1 + random.Below(40) : 40 + random.Below(2400);
            const uint32_t height = 1 + random.Below(6);
            const uint32_t planeBytes = test::pcx::PlaneBytes(layout, width);
            const uint32_t bytesPerLine = planeBytes + random.Below(3) * random.Below(20);
            const std::string what = Describe(layout, width, height, bytesPerLine);
            const FourColourPicture picture = test::pcx::RandomPicture(width, height, random);
            Bytes file = test::pcx::FourColourFile(picture, layout, bytesPerLine, {}, Varied(random));
            const bool cut = round % 3 == 2;
            if (cut) file.resize(128 + random.Below(static_cast<uint32_t>(file.size() - 128)));

            const std::string path = dir.Write("four-colour.pcx", file);
            const Bytes exported = take(READPCXFILE(path.c_str()));
            for (const test::pcx::NamedKernels& set : test::pcx::KernelSetsHere()) {
                const Bytes block = take(ReadPcxFileWith(path.c_str(), set.kernels));
                EXPECT_EQ(block, exported) << what << ": the " << set.name << " kernels and READPCXFILE differ";
            }
            test::ExpectNothingHeld(what);
            if (exported.empty()) {
                EXPECT_TRUE(cut) << what << ": a whole file refused";
                ++refused;
                continue;
            }
            ++accepted;
            DibView view;
            const std::string problem = test::ViewReaderBlock(exported, view);
            ASSERT_TRUE(problem.empty()) << what << ": " << problem;
            SCOPED_TRACE(what);
            ExpectPicture(view, picture);
        }
        EXPECT_GT(accepted, 30);
        EXPECT_GT(refused, 5);
    }
}

TEST(PcxWidening, EachTwoBitPixelGetsANibbleOfItsOwn) {
    Bytes packed(256);
    for (uint32_t v = 0; v < 256; ++v) packed[v] = static_cast<uint8_t>(v);
    Bytes nibbles(512, 0xEE);
    PcxWidenTwoBitPixels(packed.data(), 256, nibbles.data());
    for (uint32_t v = 0; v < 256; ++v) {
        for (uint32_t pixel = 0; pixel < 4; ++pixel) {
            const uint32_t expected = (v >> (6 - 2 * pixel)) & 3;
            const uint32_t byte = nibbles[2 * v + pixel / 2];
            EXPECT_EQ(pixel % 2 ? byte & 15 : byte >> 4, expected) << "byte " << v << ", pixel " << pixel;
        }
    }
    // Every length, so that each way through (several bytes at once, one at
    // a time) meets every start; nothing past 2 x count is written.
    for (uint32_t start = 0; start < 8; ++start) {
        for (uint32_t count = 0; count <= 19; ++count) {
            Bytes out(2 * count + 1, 0xEE);
            PcxWidenTwoBitPixels(packed.data() + 29 * start, count, out.data());
            for (uint32_t i = 0; i < count; ++i) {
                ASSERT_EQ(out[2 * i], nibbles[2 * (29 * start + i)]) << start << ", " << count << ", " << i;
                ASSERT_EQ(out[2 * i + 1], nibbles[2 * (29 * start + i) + 1]) << start << ", " << count << ", " << i;
            }
            EXPECT_EQ(out[2 * count], 0xEE) << "a byte past the end written, count " << count;
        }
    }
}

// The 2-plane layout takes the header's first 16 entries as the other
// 16-colour layouts do: the fixed palette for versions 0, 1 and 3 and for an
// all-black header palette.
TEST_F(PcxFourColour, TwoPlanesTakeTheHeaderPaletteByTheUsualRules) {
    static const Rgb kFixed[4] = {{0, 0, 0}, {0xFF, 0, 0}, {0, 0xFF, 0}, {0xFF, 0xFF, 0}};
    test::SeededRandom random(5);
    const FourColourPicture picture = test::pcx::RandomPicture(10, 3, random);
    const struct {
        uint8_t version;
        bool colourful;
        bool fixed;
    } cases[] = {{5, true, false}, {2, true, false}, {4, true, false}, {0, true, true},
                 {1, true, true},  {3, true, true},  {5, false, true}, {2, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + (c.colourful ? ", colourful" : ", black") + " palette");
        PcxFields base;
        base.version = c.version;
        if (c.colourful) base.colourMap = test::pcx::ColourfulMap();
        const Bytes file = test::pcx::FourColourFile(picture, FourColourLayout::TwoPlanes, 2, base);
        DibView dib;
        ASSERT_TRUE(test::TakeDib(READPCXFILE(dir.Write("planes.pcx", file).c_str()), dib));
        ExpectPicture(dib, picture);
        for (uint32_t i = 0; i < 4; ++i) {
            const Rgb header{base.colourMap[3 * i], base.colourMap[3 * i + 1], base.colourMap[3 * i + 2]};
            EXPECT_EQ(dib.TableColour(i), c.fixed ? kFixed[i] : header) << "entry " << i;
        }
    }
}

TEST_F(PcxFourColour, BytesPerLineMustHoldOnePlaneOfARow) {
    test::SeededRandom random(3);
    const struct {
        FourColourLayout layout;
        uint32_t width, bytesPerLine;
        bool read;
    } cases[] = {
        {FourColourLayout::TwoBits, 4, 1, true},    {FourColourLayout::TwoBits, 5, 1, false},
        {FourColourLayout::TwoBits, 5, 2, true},    {FourColourLayout::TwoBits, 9, 2, false},
        {FourColourLayout::TwoBits, 9, 3, true},    {FourColourLayout::TwoBits, 321, 80, false},
        {FourColourLayout::TwoBits, 321, 81, true}, {FourColourLayout::TwoPlanes, 8, 1, true},
        {FourColourLayout::TwoPlanes, 9, 1, false}, {FourColourLayout::TwoPlanes, 9, 2, true},
        {FourColourLayout::TwoPlanes, 17, 2, false}, {FourColourLayout::TwoPlanes, 17, 3, true},
    };
    for (const auto& c : cases) {
        const std::string what = Describe(c.layout, c.width, 2, c.bytesPerLine);
        const FourColourPicture picture = test::pcx::RandomPicture(c.width, 2, random);
        // The scan lines as long as the picture needs, whatever bytesPerLine says.
        const uint32_t needed = test::pcx::PlaneBytes(c.layout, c.width);
        const Bytes packets = test::pcx::RunLengthEncode(test::pcx::ScanLines(picture, c.layout, needed));
        const Bytes file =
            test::pcx::PcxFile(test::pcx::FourColourHeader(picture, c.layout, c.bytesPerLine), packets);
        const GRAFIO_HGLOBAL block = READPCXFILE(dir.Write("bpl.pcx", file).c_str());
        EXPECT_EQ(block != 0, c.read) << what;
        if (block != 0) {
            DibView dib;
            ASSERT_TRUE(test::TakeDib(block, dib));
            SCOPED_TRACE(what);
            ExpectPicture(dib, picture);
        }
        test::ExpectNothingHeld(what);
    }
}

TEST_F(PcxFourColour, OtherPairsOfTwoStayRefused) {
    const struct {
        uint8_t bits, planes;
    } pairs[] = {{2, 2}, {2, 3}, {2, 4}, {4, 2}, {8, 2}, {2, 0}, {0, 2}, {16, 2}};
    for (const auto& pair : pairs) {
        const std::string what = std::to_string(pair.bits) + " bits x " + std::to_string(pair.planes) + " planes";
        const Bytes file = test::pcx::PcxFile(test::pcx::Shape(pair.bits, pair.planes, 8, 2, 16), Bytes(200, 0));
        EXPECT_EQ(READPCXFILE(dir.Write("pair.pcx", file).c_str()), 0) << what;
        test::ExpectNothingHeld(what);
    }
}

// netpbm's ppmtopcx writes a picture of four colours in two planes, and
// with -packed in 2 bits: the indices are pcxtoppm's, and the colours of the
// 2-plane file are the picture's. (The 2-bit file's header triples are RGB
// here, but a 2-bit file is read as CGA: its colours are checked by the
// block rules, not against the picture.)
TEST_F(PcxFourColour, NetpbmsFourColourFilesMatchPcxtoppm) {
    if (!test::pcx::HaveProgram("ppmtopcx") || !test::pcx::HaveProgram("pcxtoppm"))
        GTEST_SKIP() << "netpbm is not installed";
    const Rgb colours[4] = {{200, 10, 10}, {10, 180, 40}, {30, 30, 220}, {250, 250, 250}};
    const struct {
        const char* options;
        FourColourLayout layout;
    } encoders[] = {{"", FourColourLayout::TwoPlanes}, {"-packed", FourColourLayout::TwoBits}};
    const struct {
        uint32_t width, height;
    } sizes[] = {{2, 2}, {3, 2}, {5, 3}, {7, 4}, {9, 5}, {37, 11}, {320, 7}};
    for (const auto& encoder : encoders) {
        for (const auto& size : sizes) {
            const std::string what = std::string("ppmtopcx ") + encoder.options + " at " + std::to_string(size.width) +
                                     " x " + std::to_string(size.height);
            SCOPED_TRACE(what);
            test::ByteWriter ppm;
            ppm.text("P6\n" + std::to_string(size.width) + " " + std::to_string(size.height) + "\n255\n");
            std::vector<Rgb> source;
            for (uint32_t y = 0; y < size.height; ++y)
                for (uint32_t x = 0; x < size.width; ++x) {
                    // Three colours or more in every size, so that the encoder takes a 4-colour layout.
                    const Rgb c = colours[(x * 3 + y * 5 + (x / 4)) % 4];
                    source.push_back(c);
                    ppm.u8(c[0]).u8(c[1]).u8(c[2]);
                }
            const std::string in = dir.Write("source.ppm", ppm.bytes());
            const std::string out = dir.File("encoded.pcx");
            ASSERT_TRUE(test::pcx::Run("ppmtopcx " + std::string(encoder.options) + " " + test::pcx::Quote(in) +
                                       " > " + test::pcx::Quote(out)));
            const Bytes file = test::ReadWholeFile(out);
            ASSERT_GE(file.size(), 128u);
            ASSERT_EQ(file[3], test::pcx::BitsPerPixel(encoder.layout)) << "the encoder chose another layout";
            ASSERT_EQ(file[65], test::pcx::Planes(encoder.layout)) << "the encoder chose another layout";

            DibView ours;
            ASSERT_TRUE(test::TakeDib(READPCXFILE(out.c_str()), ours));
            std::vector<int> theirs;
            uint32_t theirWidth, theirHeight;
            ASSERT_TRUE(test::pcx::PcxtoppmIndices(file, dir.File("probe.pcx"), theirs, theirWidth, theirHeight));
            ASSERT_EQ(theirWidth, size.width);
            ASSERT_EQ(theirHeight, size.height);
            uint32_t wrongIndex = 0, wrongColour = 0;
            for (uint32_t y = 0; y < size.height; ++y)
                for (uint32_t x = 0; x < size.width; ++x) {
                    wrongIndex += static_cast<int>(ours.Index(x, y)) != theirs[size_t{y} * size.width + x];
                    wrongColour += ours.Colour(x, y) != source[size_t{y} * size.width + x];
                }
            EXPECT_EQ(wrongIndex, 0u) << "pixels whose index differs from pcxtoppm's";
            if (encoder.layout == FourColourLayout::TwoPlanes) {
                EXPECT_EQ(wrongColour, 0u) << "pixels of another colour";
            }
        }
    }
}

#ifdef GRAFIO_CLI_PATH
TEST_F(PcxFourColour, InfoAndConvertTakeBothLayouts) {
    test::SeededRandom random(11);
    const FourColourPicture picture = test::pcx::RandomPicture(13, 5, random);
    for (FourColourLayout layout : kLayouts) {
        const std::string what = test::pcx::LayoutName(layout);
        const std::string in = dir.Write("four.pcx", test::pcx::FourColourFile(picture, layout, 4));
        Bytes out;
        ASSERT_TRUE(test::pcx::RunCapture(test::pcx::Quote(GRAFIO_CLI_PATH) + " info " + test::pcx::Quote(in), out))
            << what;
        const std::string text(out.begin(), out.end());
        EXPECT_NE(text.find(": PCX, 13 x 5, 4 bits per pixel, 16 colour entries"), std::string::npos) << what << text;
        const std::string png = dir.File("four.png");
        EXPECT_TRUE(test::pcx::Run(test::pcx::Quote(GRAFIO_CLI_PATH) + " convert " + test::pcx::Quote(in) + " " +
                                   test::pcx::Quote(png)))
            << what;
        EXPECT_FALSE(test::ReadWholeFile(png).empty()) << what;
    }
}
#endif

}  // namespace
}  // namespace grafio
