// PNG output of the command-line host: decoded again with libpng, it must
// hold exactly the pixels of the block the library gave, the right way up.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "grafio/grafio.h"
#include "tests/cli/cli_runner.h"
#include "tests/gif/gif_animation_support.h"
#include "tests/pixels/render_support.h"
#include "tests/support/bmp_files.h"
#include "tests/support/dib_view.h"
#include "tests/support/fixtures.h"
#include "tests/support/test_support.h"
#include "tests/tools/png_oracles.h"

namespace grafio {
namespace {

using test::ByteWriter;
using test::Bytes;
using test::CliRun;
using test::Exists;
using test::Grafio;
using test::ShellQuote;

const std::string kSamples = std::string(GRAFIO_SOURCE_DIR) + "/samples/";

uint32_t Le16(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t Le32(const Bytes& b, size_t at) { return Le16(b, at) | (Le16(b, at + 2) << 16); }

// ---- The picture a block holds, as this test reads it -------------------

// Top row first. `rgb` always; `indexes` and `palette` (padded with black to
// 2^bitCount entries) for 1, 4 and 8 bits per pixel.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitCount = 0;
    std::vector<std::array<uint8_t, 3>> palette;
    std::vector<uint8_t> indexes;
    std::vector<uint8_t> rgb;
};

enum class Layout {
    Plain,     // rows PNG output must take
    NotPlain,  // compressed, bit fields, or a bit count PNG output does not take
    Broken,    // header, table or rows do not fit the block
};

// The picture of a DIB as the one DIB view (dib_view.h) reads it. For a
// BMP, `bitsOffset` is the file's bfOffBits, else 0.
Layout DecodeBlock(const Bytes& block, uint32_t bitsOffset, Picture& picture) {
    test::DibView view;
    if (!test::ViewDib(block.data(), block.size(), view, bitsOffset).empty()) return Layout::Broken;
    picture.bitCount = view.bitCount;
    if (!view.plainRows || view.height == 0) return Layout::NotPlain;  // PNG has no empty images
    picture.width = static_cast<uint32_t>(view.width);
    picture.height = static_cast<uint32_t>(view.height);
    const uint32_t bits = picture.bitCount;
    if (bits <= 8) {
        picture.palette.assign(size_t{1} << bits, {0, 0, 0});
        for (uint32_t i = 0; i < view.entries && i < picture.palette.size(); ++i) picture.palette[i] = view.TableColour(i);
    }
    for (uint32_t y = 0; y < picture.height; ++y) {
        for (uint32_t x = 0; x < picture.width; ++x) {
            if (bits <= 8) picture.indexes.push_back(static_cast<uint8_t>(view.Index(x, y)));
            const test::Rgb colour = bits <= 8 ? picture.palette[view.Index(x, y)] : view.Colour(x, y);
            picture.rgb.insert(picture.rgb.end(), colour.begin(), colour.end());
        }
    }
    return Layout::Plain;
}

// ---- PNG files as libpng reads them ---------------------------------------

using test::png::LibpngImage;

LibpngImage ReadPng(const std::string& path) { return test::png::DecodeWithLibpng(test::ReadWholeFile(path)); }

// Any PNG as 8-bit RGB (alpha dropped), through libpng's simplified reader.
bool ReadPngRgb(const std::string& path, uint32_t& width, uint32_t& height, std::vector<uint8_t>& rgb) {
    Bytes rgba;
    if (!test::png::LibpngRgba(path, rgba, &width, &height)) return false;
    rgb.clear();
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
    return true;
}

// The PNG's pixel indexes (indexed PNGs), top row first.
std::vector<uint8_t> PngIndexes(const LibpngImage& png) {
    std::vector<uint8_t> indexes;
    const int bits = png.bitDepth;
    for (uint32_t y = 0; y < png.height; ++y) {
        const uint8_t* row = png.rows.data() + y * png.rowBytes;
        for (uint32_t x = 0; x < png.width; ++x) {
            const uint32_t bit = x * bits;
            indexes.push_back(static_cast<uint8_t>((row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1)));
        }
    }
    return indexes;
}

// Checks the PNG at `path` against the picture: indexed with the same
// indexes and palette for 1, 4 and 8 bits, RGB with the same colours above.
void ExpectPngHolds(const std::string& path, const Picture& picture) {
    const LibpngImage png = ReadPng(path);
    ASSERT_TRUE(png.read) << "libpng cannot read " << path;
    ASSERT_EQ(png.width, picture.width);
    ASSERT_EQ(png.height, picture.height);
    if (picture.bitCount <= 8) {
        ASSERT_EQ(png.colourType, PNG_COLOR_TYPE_PALETTE);
        EXPECT_EQ(png.bitDepth, static_cast<int>(picture.bitCount));
        std::vector<std::array<uint8_t, 3>> palette;
        for (const png_color& entry : png.palette) palette.push_back({entry.red, entry.green, entry.blue});
        EXPECT_EQ(palette, picture.palette) << "palette padded to 2^bits entries";
        EXPECT_TRUE(PngIndexes(png) == picture.indexes) << "pixel indexes differ";
    } else {
        ASSERT_EQ(png.colourType, PNG_COLOR_TYPE_RGB);
        EXPECT_EQ(png.bitDepth, 8);
        EXPECT_TRUE(png.rows == picture.rgb) << "RGB pixels differ";
    }
}

// A GIF's PNG is its first frame as a viewer shows it: the animation
// reader's first canvas, RGBA.
void ExpectGifPngShowsTheFirstFrame(const std::string& path, const std::string& gif) {
    Bytes rgba;
    ASSERT_TRUE(test::png::LibpngRgba(path, rgba)) << "libpng cannot read " << path;
    const test::gif::ReadAnimation frames = test::gif::ReadAllFrames(gif, 1);
    ASSERT_EQ(frames.frames.size(), 1u);
    EXPECT_TRUE(rgba == frames.frames[0].canvas) << "not the first frame as a viewer shows it";
}

// The block the library makes of a file, and the BMP file's bfOffBits.
bool ReadWithLibrary(const std::string& path, Bytes& block, uint32_t& bitsOffset) {
    Bytes head = test::ReadWholeFile(path);
    head.resize(std::min<size_t>(head.size(), 14));
    test::ImageFormat format;
    bitsOffset = 0;
    if (!test::FormatBySignature(head, format)) return false;
    if (format == test::ImageFormat::Bmp && head.size() >= 14) bitsOffset = Le32(head, 10);
    block = test::ReadPath(format, path);
    return !block.empty();
}

// Converts every file in one batch; the outputs are DIR/in<N>.png, through
// links with unique names so that the corpus stays where it is.
struct Batch {
    test::TempDir dir;
    std::vector<std::string> links;
    CliRun run;

    explicit Batch(const std::vector<std::string>& inputs) {
        // Every image the library reads, however large its header says it is.
        std::string args = "convert --to png --max-pixels 0 -j 4 --out-dir " + ShellQuote(dir.File("out"));
        for (size_t i = 0; i < inputs.size(); ++i) {
            const std::string link = dir.File("in" + std::to_string(i) + "." + test::LowerExtension(inputs[i]));
            EXPECT_EQ(::symlink(inputs[i].c_str(), link.c_str()), 0) << link;
            links.push_back(link);
            args += " " + ShellQuote(link);
        }
        run = Grafio(args, dir);
    }
    std::string Output(size_t i) const { return dir.File("out/in" + std::to_string(i) + ".png"); }
};

// The samples, the files the tests make (written into `dir`) and, when
// present, the corpus images.
std::vector<std::string> ImageFiles(const test::TempDir& dir) {
    std::vector<std::string> files = {kSamples + "grafio.bmp", kSamples + "grafio.gif", kSamples + "grafio.pcx"};
    for (test::ImageFormat format : test::kImageFormats)
        for (const test::NamedFile& file : test::GeneratedFixtures(format)) files.push_back(dir.Write(file.name, file.bytes));
    for (const std::string& file : test::CorpusFiles([](const std::string& path) {
             const std::string extension = test::LowerExtension(path);
             return extension == "bmp" || extension == "gif" || extension == "pcx" || extension == "dib";
         }))
        files.push_back(file);
    return files;
}

class PngOutput : public test::KernelCheckedTest {};
class PngOutputCorpus : public test::CorpusTest<> {};

// Every image the library reads: the PNG holds the block's pixels, or, for a
// layout PNG output does not take, the host says so and writes nothing.
// GIF and PCX files join in as soon as their readers give blocks.
TEST_F(PngOutput, EveryReadableImageComesOutAsItsBlock) {
    std::vector<std::string> inputs;
    std::vector<Picture> pictures;
    std::vector<Layout> layouts;
    std::vector<Bytes> blocks;
    std::vector<uint32_t> bitsOffsets;
    std::map<std::string, int> compared;
    std::map<std::string, int> rendered_;
    test::TempDir fixtures;
    for (const std::string& file : ImageFiles(fixtures)) {
        Bytes block;
        uint32_t bitsOffset = 0;
        if (!ReadWithLibrary(file, block, bitsOffset)) continue;  // refused by the library
        Picture picture;
        layouts.push_back(DecodeBlock(block, bitsOffset, picture));
        pictures.push_back(std::move(picture));
        inputs.push_back(file);
        blocks.push_back(std::move(block));
        bitsOffsets.push_back(bitsOffset);
    }
    ASSERT_FALSE(inputs.empty());
    Batch batch(inputs);
    EXPECT_EQ(batch.run.err.find('\r'), std::string::npos) << "no progress bar when stderr is not a terminal";

    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(test::RelativeToCorpus(inputs[i]));
        const std::string output = batch.Output(i);
        const std::string name = "'" + batch.links[i] + "'";
        if (layouts[i] == Layout::Plain) {
            ASSERT_TRUE(Exists(output)) << batch.run.err.substr(0, 2000);
            const Bytes head = test::ReadWholeFile(inputs[i]);
            if (head.size() >= 3 && head[0] == 'G' && head[1] == 'I' && head[2] == 'F')
                ExpectGifPngShowsTheFirstFrame(output, inputs[i]);
            else
                ExpectPngHolds(output, pictures[i]);
            ++compared[test::LowerExtension(inputs[i])];
        } else {
            // Other layouts as the library's renderer draws them, RGB or
            // RGBA; or, when it refuses, its reason and no file.
            const Bytes& block = blocks[i];
            const uint32_t headerSize = block.size() >= 4 ? Le32(block, 0) : 0;
            const size_t fileBits = bitsOffsets[i];
            const size_t bitsOffset =
                fileBits >= 14 + uint64_t{headerSize} && fileBits - 14 <= block.size() ? fileBits - 14 : 0;
            const test::Rendered rendered = test::RenderDib(block.data(), block.size(), bitsOffset);
            if (rendered.result == GRAFIO_OK) {
                ASSERT_TRUE(Exists(output)) << batch.run.err.substr(0, 2000);
                test::Rgba expected = rendered.picture;
                if (!rendered.info.has_alpha)
                    for (size_t p = 3; p < expected.pixels.size(); p += 4) expected.pixels[p] = 255;
                const test::Rgba png = test::ReadPng(output);
                EXPECT_EQ(test::Compare(png, expected).match, test::Match::Exact);
                ++rendered_[test::LowerExtension(inputs[i])];
            } else {
                EXPECT_FALSE(Exists(output));
                EXPECT_NE(batch.run.err.find("cannot convert " + name + " to PNG: " + rendered.info.detail),
                          std::string::npos)
                    << batch.run.err.substr(0, 2000);
            }
        }
    }
    EXPECT_GE(compared["bmp"], 8) << "the sample bitmap and the plain ones the tests make";
    EXPECT_GE(compared["gif"], 10);
    EXPECT_GE(compared["pcx"], 10);
    if (test::HaveCorpus()) {
        EXPECT_GE(compared["bmp"], 60);
    }
    std::printf("[ compared ] %d BMP, %d GIF, %d PCX images; %d BMP rendered\n", compared["bmp"] + compared["dib"],
                compared["gif"], compared["pcx"], rendered_["bmp"] + rendered_["dib"]);
}

// The author's renderings of BMP Suite: an independent view of what each
// plain-row file shows.
TEST_F(PngOutputCorpus, BmpSuiteFilesMatchTheirReferenceRenderings) {
    const std::string suite = test::CorpusDir() + "/bmpsuite-2.8-images/bmpsuite-2.8/";
    const std::string references = test::CorpusDir() + "/bmpsuite/html/";
    std::ifstream map(test::CorpusDir() + "/bmpsuite-2.8-images/REFERENCE-MAP.tsv");
    ASSERT_TRUE(map.good());
    // Where GRAFIO and the reference rendering differ on purpose: the
    // rendering applies the file's embedded colour profile, which swaps red
    // and green back; GRAFIO's PNG carries the stored colours.
    const std::map<std::string, std::string> knownDifferences = {
        {"q/rgb24prof2.bmp", "embedded colour profile not applied"}};

    std::vector<std::string> inputs;
    std::vector<std::vector<std::string>> referenceNames;
    std::string line;
    std::getline(map, line);  // column titles
    while (std::getline(map, line)) {
        std::istringstream fields(line);
        std::string file, refs;
        std::getline(fields, file, '\t');
        std::getline(fields, refs, '\t');
        if (refs == "-" || knownDifferences.count(file) != 0) continue;
        Bytes block;
        uint32_t bitsOffset = 0;
        Picture picture;
        if (!ReadWithLibrary(suite + file, block, bitsOffset)) continue;
        if (DecodeBlock(block, bitsOffset, picture) != Layout::Plain) continue;
        inputs.push_back(suite + file);
        referenceNames.emplace_back();
        std::istringstream names(refs);
        for (std::string name; std::getline(names, name, ',');) referenceNames.back().push_back(name);
    }
    ASSERT_GE(inputs.size(), 25u);
    Batch batch(inputs);
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(test::RelativeToCorpus(inputs[i]));
        uint32_t width = 0, height = 0;
        std::vector<uint8_t> ours;
        ASSERT_TRUE(ReadPngRgb(batch.Output(i), width, height, ours)) << batch.run.err.substr(0, 2000);
        // The first reference of our size (pal8nonsquare has a stretched one too).
        bool found = false;
        for (const std::string& name : referenceNames[i]) {
            uint32_t refWidth = 0, refHeight = 0;
            std::vector<uint8_t> expected;
            if (!ReadPngRgb(references + name, refWidth, refHeight, expected)) continue;
            if (refWidth != width || refHeight != height) continue;
            found = true;
            int worst = 0;
            for (size_t k = 0; k < ours.size(); ++k) worst = std::max(worst, std::abs(ours[k] - expected[k]));
            EXPECT_EQ(worst, 0) << "largest channel difference from " << name;
            break;
        }
        EXPECT_TRUE(found) << "no reference of " << width << " x " << height;
    }
}

// Hand-made bitmaps for the layouts that matter: each written with
// `convert in.bmp out.png` and compared with what the test reads in the file.
struct Fixture {
    const char* name;
    Bytes file;
};

using test::bmp::InfoBmp;

TEST_F(PngOutput, HandMadeLayoutsComeOutExactly) {
    const Bytes blackWhite = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};
    const Fixture fixtures[] = {
        // 24-bit, 2 x 2, top-down (negative height): the first stored row is
        // the top. Rows: blue, green | red, white; 2 bytes of padding each.
        {"top-down 24-bit",
         InfoBmp(2, -2, 24, {}, {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, /**/ 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0})},
        // 1-bit, 11 pixels wide: the last byte of a row holds 3 pixels and 5
        // bits of junk that must not reach the PNG.
        {"1-bit with junk past the width", InfoBmp(11, 2, 1, blackWhite, {0xAA, 0xBF, 0, 0, 0x55, 0x5F, 0, 0})},
        // 4-bit with a 2-entry table whose pixels use index 5: the PNG's
        // palette has 16 entries, 2 to 15 black.
        {"4-bit short table", InfoBmp(3, 1, 4, {0x10, 0x20, 0x30, 0, 0x40, 0x50, 0x60, 0}, {0x01, 0x50, 0, 0}, 2)},
        // 8-bit, 1 x 1, with pixels per metre that become pHYs.
        {"8-bit with resolution", InfoBmp(1, 1, 8, {0x11, 0x22, 0x33, 0}, {0, 0, 0, 0}, 1, 3780)},
        // 16-bit 5-5-5: pure red, green, blue and the brightest white.
        {"16-bit 5-5-5", InfoBmp(4, 1, 16, {}, {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0xFF, 0x7F})},
        // 32-bit: the fourth byte is not alpha and is dropped.
        {"32-bit", InfoBmp(2, 1, 32, {}, {1, 2, 3, 0x00, 4, 5, 6, 0xFF})},
        // 12-byte core header with an RGB-triple table, 4-bit, 2 x 2; the
        // table has room for 2 triples only (bfOffBits = 14 + 12 + 6).
        {"core header 4-bit",
         ByteWriter()
             .text("BM").u32(0).u32(0).u32(14 + 12 + 6)
             .u32(12).u16(2).u16(2).u16(1).u16(4)
             .raw({0xFF, 0, 0, /**/ 0, 0, 0xFF})  // blue, red
             .raw({0x01, 0, 0, 0, /**/ 0x10, 0, 0, 0})
             .bytes()},
    };
    test::TempDir dir;
    for (const Fixture& fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        const std::string input = dir.Write("in.bmp", fixture.file);
        const std::string output = dir.File("out.png");
        ::unlink(output.c_str());
        const CliRun run = Grafio("convert " + ShellQuote(input) + " " + ShellQuote(output), dir);
        ASSERT_EQ(run.status, 0) << run.err;
        Picture picture;
        ASSERT_EQ(DecodeBlock(Bytes(fixture.file.begin() + 14, fixture.file.end()), Le32(fixture.file, 10), picture),
                  Layout::Plain);
        ExpectPngHolds(output, picture);
    }

    // What the fixtures say, spelled out for the two that need it.
    const std::string input = dir.Write("top.bmp", fixtures[0].file);
    ASSERT_EQ(Grafio("convert " + ShellQuote(input) + " " + ShellQuote(dir.File("top.png")), dir).status, 0);
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(ReadPngRgb(dir.File("top.png"), width, height, rgb));
    EXPECT_EQ(rgb, (std::vector<uint8_t>{0, 0, 0xFF, 0, 0xFF, 0, /**/ 0xFF, 0, 0, 0xFF, 0xFF, 0xFF}));
    const std::string sixteen = dir.Write("sixteen.bmp", fixtures[4].file);
    ASSERT_EQ(Grafio("convert " + ShellQuote(sixteen) + " " + ShellQuote(dir.File("sixteen.png")), dir).status, 0);
    ASSERT_TRUE(ReadPngRgb(dir.File("sixteen.png"), width, height, rgb));
    EXPECT_EQ(rgb, (std::vector<uint8_t>{0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    const std::string dense = dir.Write("dense.bmp", fixtures[3].file);
    ASSERT_EQ(Grafio("convert " + ShellQuote(dense) + " " + ShellQuote(dir.File("dense.png")), dir).status, 0);
    const LibpngImage png = ReadPng(dir.File("dense.png"));
    EXPECT_TRUE(png.havePhys);
    EXPECT_EQ(png.xPerMetre, 3780u);
    EXPECT_EQ(png.yPerMetre, 3780u);
}

TEST_F(PngOutput, LayoutsTheRendererRefusesAreRefusedAndNothingIsWritten) {
    test::TempDir dir;
    // A 40-byte header with the given compression and bit count over 4 bytes
    // of "pixels"; the table is left out.
    const auto bitmap = [](uint32_t compression, uint16_t bitCount) {
        // 12 bytes: one colour entry, or three masks.
        return InfoBmp(1, 1, bitCount, Bytes(12, 0), {0, 0, 0, 0}, 1, 0, compression);
    };
    const struct {
        const char* name;
        Bytes file;
        const char* message;
    } cases[] = {
        {"jpeg", bitmap(4, 0), "embedded JPEG data (BI_JPEG)"},
        {"png", bitmap(5, 0), "embedded PNG data (BI_PNG)"},
        {"CMYK", bitmap(11, 32), "CMYK bits (BI_CMYK, BI_CMYKRLE8, BI_CMYKRLE4)"},
        {"no rows", InfoBmp(4, 0, 24, {}, {}), "no pixels (a width or height of 0)"},
        {"cut short", InfoBmp(4, 4, 24, {}, Bytes(30, 0)), "the rows run past the end of the DIB"},
    };
    const std::string output = dir.File("out.png");
    const std::string existing = dir.Write("existing.png", Bytes{1, 2, 3});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = dir.Write(std::string(c.name) + ".bmp", c.file);
        CliRun run = Grafio("convert " + ShellQuote(input) + " " + ShellQuote(output), dir);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "grafio: cannot convert '" + input + "' to PNG: " + c.message + "\n");
        EXPECT_FALSE(Exists(output));
        run = Grafio("convert " + ShellQuote(input) + " " + ShellQuote(existing), dir);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(test::ReadWholeFile(existing), (Bytes{1, 2, 3}));
        // BMP output still takes it: the body unchanged behind a new file header.
        run = Grafio("convert " + ShellQuote(input) + " " + ShellQuote(dir.File("same.bmp")), dir);
        EXPECT_EQ(run.status, 0) << run.err;
        const Bytes same = test::ReadWholeFile(dir.File("same.bmp"));
        EXPECT_TRUE(same.size() == c.file.size() && std::equal(c.file.begin() + 14, c.file.end(), same.begin() + 14));
    }
}

TEST_F(PngOutput, FormatFollowsTheExtensionUnlessToSaysOtherwise) {
    test::TempDir dir;
    const std::string input = kSamples + "grafio.bmp";
    const Bytes pngSignature = {0x89, 'P', 'N', 'G'};
    const struct {
        std::string args;
        const char* output;
        bool png;
    } cases[] = {
        {"", "a.png", true},      {"", "b.PNG", true},          {"", "c.bmp", false},
        {"", "d.image", false},   {"--to png ", "e.bmp", true}, {"--to=bmp ", "f.png", false},
        {"--to PNG ", "g", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const CliRun run =
            Grafio("convert " + c.args + ShellQuote(input) + " " + ShellQuote(dir.File(c.output)), dir);
        ASSERT_EQ(run.status, 0) << run.err;
        const Bytes written = test::ReadWholeFile(dir.File(c.output));
        ASSERT_GE(written.size(), 4u);
        EXPECT_EQ(Bytes(written.begin(), written.begin() + 4) == pngSignature, c.png);
        if (!c.png) {
            EXPECT_TRUE(written == test::ReadWholeFile(input));
        }
    }
    const CliRun bad = Grafio("convert --to gif " + ShellQuote(input) + " " + ShellQuote(dir.File("x")), dir);
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("cannot convert to 'gif' (bmp or png)"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace grafio
