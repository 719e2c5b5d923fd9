// READPCXFILE against independent decoders: every PCX file of the public
// corpus, and files of every supported layout written at set-up by
// independent encoders (netpbm, ImageMagick, Pillow).
//
// Palette images are compared as colour indices, taken from pcxtoppm's
// output for a copy of the file whose palettes hold one distinct probe
// colour per index; where our colour table comes from the file, the colours
// are compared as well. Where the table is the fixed 16-colour one (no
// palette in versions 0, 1 and 3, or an all-black one), pcxtoppm uses other
// colours on purpose, and only the indices are compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "grafio/grafio.h"
#include "tests/support/dib_view.h"
#include "tests/pcx/oracle.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;
using test::DibView;
using test::pcx::Picture;
using test::pcx::Quote;
using test::Rgb;

enum class Expect {
    Refused,      // we give 0
    SameColours,  // same indices and same colours as the oracle
    SameIndices,  // same indices; our fixed palette differs on purpose
};

class PcxOracle : public test::KernelCheckedTest {
protected:
    void SetUp() override {
        KernelCheckedTest::SetUp();
        if (!test::pcx::HaveProgram("pcxtoppm")) GTEST_SKIP() << "netpbm's pcxtoppm is not installed";
    }
    test::TempDir dir;
};

// The same against the PCX files of the public suites.
class PcxCorpus : public test::CorpusTest<PcxOracle> {};

std::string Describe(const Rgb& c) {
    return "(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + ")";
}

// Every pixel of ours has the colour pcxtoppm gives it; the caller has
// made sure the oracle's picture is no smaller than ours.
void ExpectSameColours(const DibView& ours, const Picture& oracle) {
    const uint32_t width = static_cast<uint32_t>(ours.width);
    const uint32_t height = static_cast<uint32_t>(ours.height);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (ours.Colour(x, y) != oracle.At(x, y) && wrong++ == 0)
                ADD_FAILURE() << "first colour difference at (" << x << "," << y << "): ours "
                              << Describe(ours.Colour(x, y)) << ", pcxtoppm " << Describe(oracle.At(x, y));
    EXPECT_EQ(wrong, 0u) << "pixels of another colour";
}

// Decodes `path` with READPCXFILE and pcxtoppm and compares every pixel.
void ExpectSameAsPcxtoppm(const std::string& path, Expect expect, const std::string& scratch) {
    DibView ours;
    ASSERT_TRUE(test::TakeDib(READPCXFILE(path.c_str()), ours));
    const uint32_t width = static_cast<uint32_t>(ours.width);
    const uint32_t height = static_cast<uint32_t>(ours.height);

    if (ours.bitCount > 8) {
        Picture oracle;
        ASSERT_TRUE(test::pcx::DecodeWithPcxtoppm(path, oracle)) << "pcxtoppm failed";
        ASSERT_EQ(oracle.width, width);
        ASSERT_EQ(oracle.height, height);
        ExpectSameColours(ours, oracle);
        return;
    }

    std::vector<int> indices;
    uint32_t oracleWidth, oracleHeight;
    ASSERT_TRUE(test::pcx::PcxtoppmIndices(test::ReadWholeFile(path), scratch, indices, oracleWidth, oracleHeight))
        << "pcxtoppm failed on the probe copy";
    ASSERT_EQ(oracleWidth, width);
    ASSERT_EQ(oracleHeight, height);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const int theirs = indices[static_cast<size_t>(y) * width + x];
            if (static_cast<int>(ours.Index(x, y)) != theirs && wrong++ == 0)
                ADD_FAILURE() << "first index difference at (" << x << "," << y << "): ours " << ours.Index(x, y)
                              << ", pcxtoppm " << theirs;
        }
    }
    EXPECT_EQ(wrong, 0u) << "pixels of another index";

    if (expect != Expect::SameColours) return;
    Picture oracle;
    ASSERT_TRUE(test::pcx::DecodeWithPcxtoppm(path, oracle)) << "pcxtoppm failed";
    ExpectSameColours(ours, oracle);
}

// ---- The corpus -------------------------------------------------------------

struct CorpusCase {
    const char* file;  // relative to the corpus
    Expect expect;
    const char* why;
};

const CorpusCase kCorpus[] = {
    {"kryptan-pcx/test-data/cga/CGA_BW.PCX", Expect::SameColours,
     "version 5, header palette red and black (its PNG shows black and white)"},
    {"kryptan-pcx/test-data/cga/CGA_FSD.PCX", Expect::SameIndices, "2 bits in 1 plane: CGA colours"},
    {"kryptan-pcx/test-data/cga/CGA_RGBI.PCX", Expect::SameIndices, "2 bits in 1 plane: CGA colours"},
    {"kryptan-pcx/test-data/cga/CGA_TST1.PCX", Expect::SameIndices, "2 bits in 1 plane: CGA colours"},
    {"kryptan-pcx/test-data/gmarbles.pcx", Expect::SameColours, "8 bits, trailing palette"},
    {"kryptan-pcx/test-data/marbles.pcx", Expect::SameColours, "24 bits"},
    {"kryptan-pcx/test-data/tiny.pcx", Expect::SameIndices, "version 3: the fixed 16-colour palette"},
    {"pillow/01r_00.pcx", Expect::Refused, "bytesPerLine 12 for 88 pixels of 8 bits"},
    {"pillow/odd_stride.pcx", Expect::SameColours, "8 bits, odd bytesPerLine"},
    {"pillow/ossfuzz-4836216264589312.pcx", Expect::Refused, "1 bit in 2 planes, bytesPerLine 0"},
    {"pillow/p_4_planes.pcx", Expect::SameIndices, "version 5, all-black header palette: the fixed palette"},
    {"pillow/pcx_overrun.bin", Expect::Refused, "bytesPerLine 52 for 447 pixels of 1 bit"},
    {"pillow/pcx_overrun2.bin", Expect::Refused, "bytesPerLine 2 for 256 pixels of 1 bit in 2 planes"},
    {"pillow/pil184.pcx", Expect::SameColours, "1 bit, header palette black and white"},
    {"sdl_image/sample.pcx", Expect::SameColours, "24 bits"},
    {"zigimg-test-suite/fixtures/pcx/test-bpp1.pcx", Expect::SameColours, "1 bit, header palette"},
    {"zigimg-test-suite/fixtures/pcx/test-bpp24.pcx", Expect::SameColours, "24 bits"},
    {"zigimg-test-suite/fixtures/pcx/test-bpp4.pcx", Expect::SameColours, "4 bits, header palette"},
    {"zigimg-test-suite/fixtures/pcx/test-bpp8.pcx", Expect::SameColours, "8 bits, trailing palette"},
};

bool LooksLikePcxName(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool pcxExtension = name.size() > 4 && name.compare(name.size() - 4, 4, ".pcx") == 0;
    return pcxExtension || name.compare(0, 4, "pcx_") == 0;
}

TEST_F(PcxCorpus, TheCaseTableCoversEveryCorpusPcxFile) {
    std::set<std::string> listed;
    for (const CorpusCase& c : kCorpus) listed.insert(c.file);
    std::set<std::string> found;
    for (const std::string& path : test::CorpusFiles(LooksLikePcxName)) found.insert(test::RelativeToCorpus(path));
    EXPECT_EQ(found, listed);
}

TEST_F(PcxCorpus, EveryCorpusFileWeAcceptMatchesPcxtoppm) {
    for (const CorpusCase& c : kCorpus) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.why);
        const std::string path = test::CorpusDir() + "/" + c.file;
        if (c.expect == Expect::Refused) {
            EXPECT_EQ(READPCXFILE(path.c_str()), 0);
            test::ExpectNothingHeld(c.file);
            continue;
        }
        ExpectSameAsPcxtoppm(path, c.expect, dir.File("probe.pcx"));
    }
}

TEST_F(PcxCorpus, PillowsKnownAnswerForFourPlanes) {
    // Pillow's own test: pixel (0, 0) of this 1 x 1 image has index 3.
    const std::string path = test::CorpusDir() + "/pillow/p_4_planes.pcx";
    DibView ours;
    ASSERT_TRUE(test::TakeDib(READPCXFILE(path.c_str()), ours));
    EXPECT_EQ(ours.Index(0, 0), 3u);
}

// ---- Files written by independent encoders ----------------------------------

// Source pictures, written as PPM (or PAM with alpha) for the encoders.
enum class Source { TwoColours, EightColours, SixteenColours, StandardSixteen, ManyColours, Photo, WithAlpha };

struct Sizes {
    uint32_t width, height;
};
constexpr Sizes kSizes[] = {{37, 23}, {64, 5}, {9, 7}};

// The netpbm standard 16-colour palette, as ppmtopcx writes it in a header.
std::vector<Rgb> StandardPalette(const test::TempDir& dir) {
    const std::string black = dir.Write("black.ppm", test::ByteWriter().text("P6\n1 1\n255\n").fill(3, 0).bytes());
    const std::string pcx = dir.File("standard.pcx");
    std::vector<Rgb> colours;
    if (!test::pcx::Run("ppmtopcx -stdpalette " + Quote(black) + " > " + Quote(pcx))) return colours;
    const Bytes file = test::ReadWholeFile(pcx);
    if (file.size() < 64) return colours;
    for (uint32_t i = 0; i < 16; ++i) colours.push_back({file[16 + 3 * i], file[17 + 3 * i], file[18 + 3 * i]});
    return colours;
}

// The source as top-down RGBA samples.
Picture MakeSource(Source source, Sizes size, const std::vector<Rgb>& standard) {
    Picture picture;
    picture.width = size.width;
    picture.height = size.height;
    picture.channels = 4;
    for (uint32_t y = 0; y < size.height; ++y) {
        for (uint32_t x = 0; x < size.width; ++x) {
            const uint32_t mix = x * 7 + y * 13 + (x * y) % 5;
            Rgb c;
            switch (source) {
                case Source::TwoColours: c = ((x / 3 + y) % 2) ? Rgb{255, 255, 255} : Rgb{0, 0, 0}; break;
                case Source::EightColours: c = {uint8_t(mix & 1 ? 255 : 0), uint8_t(mix & 2 ? 200 : 10), uint8_t(mix & 4 ? 90 : 30)}; break;
                case Source::SixteenColours: c = {uint8_t(17 * (mix % 16)), uint8_t(255 - 11 * (mix % 16)), uint8_t((mix % 16) * 53 % 256)}; break;
                case Source::StandardSixteen: c = standard[(x + 3 * y) % 16]; break;
                case Source::ManyColours: c = {uint8_t(mix % 200), uint8_t((mix % 200) * 3 % 256), uint8_t(255 - mix % 200)}; break;
                case Source::Photo:
                case Source::WithAlpha: c = {uint8_t(x * 7 + y), uint8_t(y * 11 + (x ^ y)), uint8_t((x * y * 31) ^ 0x5A)}; break;
            }
            picture.samples.insert(picture.samples.end(), c.begin(), c.end());
            picture.samples.push_back(source == Source::WithAlpha ? uint8_t(x * 5 + y * 3) : 255);
        }
    }
    return picture;
}

std::string WriteSource(const test::TempDir& dir, const Picture& picture, bool alpha) {
    test::ByteWriter out;
    const std::string size = std::to_string(picture.width) + " " + std::to_string(picture.height);
    if (alpha)
        out.text("P7\nWIDTH " + std::to_string(picture.width) + "\nHEIGHT " + std::to_string(picture.height) +
                 "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n");
    else
        out.text("P6\n" + size + "\n255\n");
    for (size_t i = 0; i < picture.samples.size(); i += 4)
        for (size_t k = 0; k < (alpha ? 4u : 3u); ++k) out.u8(picture.samples[i + k]);
    return dir.Write(alpha ? "source.pam" : "source.ppm", out.bytes());
}

// Pillow: a palette image built from the source's own colours, so that no
// quantiser changes them.
const char kPillowPalette[] =
    "import sys\n"
    "from PIL import Image\n"
    "im = Image.open(sys.argv[1]).convert('RGB')\n"
    "colours = sorted(set(im.getdata()))\n"
    "index = {c: i for i, c in enumerate(colours)}\n"
    "out = Image.new('P', im.size)\n"
    "out.putpalette([v for c in colours for v in c])\n"
    "out.putdata([index[c] for c in im.getdata()])\n"
    "out.save(sys.argv[2])\n";

struct EncoderCase {
    const char* name;
    Source source;
    std::string command;  // {in} and {out} stand for the files
    uint8_t bitsPerPixel, planes;
    Expect expect;
    bool stripTrailingBlock = false;  // drop the 769-byte block the encoder wrote
    bool everySize = true;            // false: the first size only (a slow encoder)
};

std::vector<EncoderCase> EncoderCases() {
    const std::string pillow = std::string(test::pcx::kPillowPython) + " -c ";
    const std::string magick = test::pcx::kMagick;
    return {
        {"ppmtopcx 2 colours", Source::TwoColours, "ppmtopcx {in} > {out}", 1, 1, Expect::SameColours},
        {"ppmtopcx -packed 16 colours", Source::SixteenColours, "ppmtopcx -packed {in} > {out}", 4, 1, Expect::SameColours},
        {"ppmtopcx -planes=3", Source::EightColours, "ppmtopcx -planes=3 {in} > {out}", 1, 3, Expect::SameColours},
        {"ppmtopcx 16 colours (4 planes)", Source::SixteenColours, "ppmtopcx {in} > {out}", 1, 4, Expect::SameColours},
        {"ppmtopcx -stdpalette", Source::StandardSixteen, "ppmtopcx -stdpalette {in} > {out}", 1, 4, Expect::SameColours},
        {"ppmtopcx -8bit", Source::SixteenColours, "ppmtopcx -8bit {in} > {out}", 8, 1, Expect::SameColours},
        {"ppmtopcx 200 colours", Source::ManyColours, "ppmtopcx {in} > {out}", 8, 1, Expect::SameColours},
        {"ppmtopcx -8bit, trailing block removed", Source::SixteenColours, "ppmtopcx -8bit {in} > {out}", 8, 1,
         Expect::SameIndices, true},
        {"ppmtopcx -24bit", Source::SixteenColours, "ppmtopcx -24bit {in} > {out}", 8, 3, Expect::SameColours},
        {"ppmtopcx -24bit photo", Source::Photo, "ppmtopcx -24bit {in} > {out}", 8, 3, Expect::SameColours},
        // ImageMagick takes a fifth of a second to start: one size each.
        {"ImageMagick palette", Source::SixteenColours, magick + " {in} -type Palette {out}", 8, 1,
         Expect::SameColours, false, false},
        {"ImageMagick photo", Source::Photo, magick + " {in} {out}", 8, 3, Expect::SameColours, false, false},
        {"ImageMagick with alpha", Source::WithAlpha, magick + " {in} {out}", 8, 4, Expect::SameColours, false,
         false},
        // Version 2 with an all-black header palette: our fixed palette.
        {"Pillow 1-bit", Source::TwoColours,
         pillow + "'import sys; from PIL import Image; Image.open(sys.argv[1]).convert(\"1\", dither=0).save(sys.argv[2])' {in} {out}",
         1, 1, Expect::SameIndices},
        {"Pillow palette", Source::ManyColours, pillow + Quote(kPillowPalette) + " {in} {out}", 8, 1, Expect::SameColours},
        {"Pillow RGB", Source::Photo,
         pillow + "'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])' {in} {out}", 8, 3,
         Expect::SameColours},
    };
}

std::string Substitute(std::string command, const std::string& in, const std::string& out) {
    for (auto [key, value] : {std::pair<std::string, std::string>{"{in}", Quote(in)}, {"{out}", Quote(out)}}) {
        for (size_t at; (at = command.find(key)) != std::string::npos;) command.replace(at, key.size(), value);
    }
    return command;
}

TEST_F(PcxOracle, EveryLayoutFromIndependentEncodersMatches) {
    const bool haveMagick = test::pcx::Run(std::string(test::pcx::kMagick) + " -version");
    const bool havePillow = test::pcx::HavePillow();
    ASSERT_TRUE(test::pcx::HaveProgram("ppmtopcx"));
    const std::vector<Rgb> standard = StandardPalette(dir);
    ASSERT_EQ(standard.size(), 16u);
    std::set<std::pair<int, int>> layoutsSeen;

    for (const EncoderCase& c : EncoderCases()) {
        if (c.command.find(test::pcx::kMagick) == 0 && !haveMagick) continue;
        if (c.command.find(test::pcx::kPillowPython) == 0 && !havePillow) continue;
        for (const Sizes& size : kSizes) {
            if (!c.everySize && &size != &kSizes[0]) break;
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(size.width) + " x " + std::to_string(size.height));
            const Picture source = MakeSource(c.source, size, standard);
            const std::string in = WriteSource(dir, source, c.source == Source::WithAlpha);
            const std::string out = dir.File("encoded.pcx");
            ASSERT_TRUE(test::pcx::Run(Substitute(c.command, in, out))) << "the encoder failed";
            Bytes file = test::ReadWholeFile(out);
            ASSERT_GE(file.size(), 128u);
            ASSERT_EQ(file[3], c.bitsPerPixel) << "the encoder chose another layout";
            ASSERT_EQ(file[65], c.planes) << "the encoder chose another layout";
            if (c.stripTrailingBlock) {
                ASSERT_GE(file.size(), 128u + 769u);
                ASSERT_EQ(file[file.size() - 769], 12);
                file.resize(file.size() - 769);
                dir.Write("encoded.pcx", file);
            }
            layoutsSeen.insert({file[3], file[65]});

            DibView ours;
            ASSERT_TRUE(test::TakeDib(READPCXFILE(out.c_str()), ours));
            ASSERT_EQ(ours.width, static_cast<int32_t>(size.width));
            ASSERT_EQ(ours.height, static_cast<int32_t>(size.height));

            // Against the picture the encoder was given.
            if (c.expect == Expect::SameColours) {
                uint32_t wrong = 0;
                for (uint32_t y = 0; y < size.height; ++y)
                    for (uint32_t x = 0; x < size.width; ++x)
                        wrong += ours.Colour(x, y) != source.At(x, y);
                EXPECT_EQ(wrong, 0u) << "pixels differ from the source picture";
            }
            if (ours.bitCount == 32) {
                // pcxtoppm reads no fourth plane; ImageMagick does.
                Picture magick;
                ASSERT_TRUE(test::pcx::DecodeWithMagick(out, magick));
                uint32_t wrong = 0;
                for (uint32_t y = 0; y < size.height; ++y)
                    for (uint32_t x = 0; x < size.width; ++x)
                        wrong += ours.Colour(x, y) != magick.At(x, y) || ours.Fourth(x, y) != magick.Alpha(x, y) ||
                                 ours.Fourth(x, y) != source.Alpha(x, y);
                EXPECT_EQ(wrong, 0u) << "pixels differ from ImageMagick's decoding or the source";
                continue;
            }
            ExpectSameAsPcxtoppm(out, c.expect, dir.File("probe.pcx"));
        }
    }
    const std::set<std::pair<int, int>> everyLayout = {{1, 1}, {4, 1}, {8, 1}, {1, 3}, {1, 4}, {8, 3}, {8, 4}};
    if (haveMagick && havePillow) {
        EXPECT_EQ(layoutsSeen, everyLayout);
    }
}

}  // namespace
}  // namespace grafio
