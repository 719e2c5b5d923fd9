// What `grafio convert` writes as PNG, checked by others: pngcheck finds
// every file valid, and Pillow and libpng, which share no code, show the
// same pixels, for the samples, for pictures made here in every layout the
// readers give, and for every image of the corpus; the levels change the
// size and never a pixel.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "tests/gif/gif_test_support.h"
#include "tests/support/pcx_files.h"
#include "tests/cli/cli_runner.h"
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
using test::png::LibpngRgba;

const std::string kSamples = std::string(GRAFIO_SOURCE_DIR) + "/samples/";

// Pillow's RGBA of each file, in one Python process: PATH.rgba beside each.
bool PillowRgbaFiles(const std::vector<std::string>& paths, const test::TempDir& dir) {
    Bytes list;
    for (const std::string& path : paths) {
        list.insert(list.end(), path.begin(), path.end());
        list.push_back('\n');
    }
    const std::string listFile = dir.Write("pillow-list.txt", list);
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "for path in open(sys.argv[1]).read().split('\\n'):\n"
        "    if path:\n"
        "        open(path + '.rgba', 'wb').write(Image.open(path).convert('RGBA').tobytes())\n";
    const std::string scriptFile = dir.Write("pillow.py", Bytes(script.begin(), script.end()));
    return test::png::CommandSucceeds(std::string(test::png::kPython) + " " + ShellQuote(scriptFile) + " " +
                                      ShellQuote(listFile));
}

// ---- Pictures made here ------------------------------------------------------

struct Made {
    std::string name;
    Bytes file;
};

Bytes Bmp(int32_t width, int32_t height, uint16_t bitCount, uint32_t seed, int32_t pelsPerMetre = 0) {
    const uint32_t entries = bitCount <= 8 ? 1u << bitCount : 0;
    const uint32_t absHeight = static_cast<uint32_t>(height < 0 ? -height : height);
    const size_t stride = (static_cast<size_t>(width) * bitCount + 31) / 32 * 4;
    Bytes table, rows(stride * absHeight);
    for (uint32_t i = 0; i < entries; ++i)
        table.insert(table.end(), {static_cast<uint8_t>(i * 37), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 11), 0});
    // Smooth with some noise, junk in the padding.
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<uint8_t>((i % stride) / 3 + (i / stride) * 2 + ((i * 2654435761u + seed) >> 29));
    ByteWriter file;
    file.text("BM").u32(14 + 40 + table.size() + rows.size()).u32(0).u32(14 + 40 + table.size());
    file.u32(40).u32(static_cast<uint32_t>(width)).u32(static_cast<uint32_t>(height)).u16(1).u16(bitCount);
    file.u32(0).u32(rows.size()).u32(pelsPerMetre).u32(pelsPerMetre).u32(0).u32(0);
    return file.raw(table).raw(rows).bytes();
}

Bytes Gif(uint32_t width, uint32_t height, uint32_t colours, bool interlaced) {
    test::gif::GifDescription gif;
    gif.width = width;
    gif.height = height;
    gif.globalTable = test::gif::Palette(colours, colours);
    const Bytes picture = test::gif::TestPixels(width, height, colours);
    gif.interlaced = interlaced;
    gif.pixels = interlaced ? test::gif::Interlace(picture, width, height) : picture;
    gif.minimumCodeSize = test::gif::MinimumCodeSizeFor(colours);
    return test::gif::MakeGif(gif);
}

// PCX of `planes` planes of `bits` bits; 8-bit files with a trailing palette.
Bytes Pcx(int width, int height, uint8_t bits, uint8_t planes) {
    const int bytesPerLine = ((width * bits + 7) / 8 + 1) / 2 * 2;
    Bytes decoded;
    for (int y = 0; y < height; ++y)
        for (int plane = 0; plane < planes; ++plane)
            for (int i = 0; i < bytesPerLine; ++i) decoded.push_back(static_cast<uint8_t>((i * 5 + y * 3 + plane) / 4));
    test::pcx::PcxFields fields = test::pcx::Shape(bits, planes, width, height, bytesPerLine);
    for (size_t i = 0; i < fields.colourMap.size(); ++i) fields.colourMap[i] = static_cast<uint8_t>(i * 5);
    std::array<uint8_t, 768> palette{};
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * 7);
    return test::pcx::PcxFile(fields, test::pcx::RunLengthEncode(decoded),
                              bits == 8 ? test::pcx::TrailingBlock(palette) : Bytes{});
}

std::vector<Made> MadePictures() {
    std::vector<Made> made = {
        {"gif1.gif", Gif(37, 23, 2, false)},
        {"gif4.gif", Gif(37, 23, 16, false)},
        {"gif8.gif", Gif(301, 97, 256, false)},
        {"gif8i.gif", Gif(64, 41, 256, true)},
        {"pcx8.pcx", Pcx(77, 31, 8, 1)},
        {"pcx1x4.pcx", Pcx(77, 31, 1, 4)},
        {"pcx1.pcx", Pcx(77, 31, 1, 1)},
        {"top-down.bmp", Bmp(13, -9, 24, 1)},
        {"dense.bmp", Bmp(5, 5, 8, 2, 3780)},
        // Over 4 MiB filtered: the writer's mapped buffers.
        {"photo.bmp", Bmp(1400, 1100, 24, 3)},
    };
    for (const uint16_t bits : {1, 4, 8, 16, 24, 32})
        for (const int32_t width : {1, 13, 37})
            made.push_back({"bmp" + std::to_string(bits) + "-" + std::to_string(width) + ".bmp", Bmp(width, 7, bits, width)});
    return made;
}

// Converts every input in one batch (through links, so that the corpus
// stays where it is); the outputs are DIR/out/in<N>.png.
struct Batch {
    test::TempDir dir;
    CliRun run;

    Batch(const std::vector<std::string>& inputs, const std::string& options) {
        std::string args = "convert --to png " + options + " -j 4 --out-dir " + ShellQuote(dir.File("out"));
        for (size_t i = 0; i < inputs.size(); ++i) {
            const std::string link = dir.File("in" + std::to_string(i) + "." + test::LowerExtension(inputs[i]));
            EXPECT_EQ(::symlink(inputs[i].c_str(), link.c_str()), 0) << link;
            args += " " + ShellQuote(link);
        }
        run = Grafio(args, dir);
    }
    std::string Output(size_t i) const { return dir.File("out/in" + std::to_string(i) + ".png"); }
};

std::vector<std::string> Inputs(const test::TempDir& made) {
    std::vector<std::string> inputs = {kSamples + "grafio.bmp", kSamples + "grafio.gif", kSamples + "grafio.pcx"};
    for (const Made& picture : MadePictures()) inputs.push_back(made.Write(picture.name, picture.file));
    if (test::HaveCorpus()) {
        for (const std::string& file : test::CorpusFiles([](const std::string& path) {
                 const std::string extension = test::LowerExtension(path);
                 return extension == "bmp" || extension == "gif" || extension == "pcx" || extension == "dib";
             }))
            inputs.push_back(file);
    }
    return inputs;
}

// Every PNG the host writes for the samples, the pictures made here and the
// corpus: pngcheck finds it valid, and Pillow shows exactly what libpng
// shows. (The host's PNG tests hold libpng's view to the block's pixels.)
TEST(PngOutputCheck, EveryOutputIsValidAndPillowAgreesWithLibpng) {
    test::TempDir made;
    const std::vector<std::string> inputs = Inputs(made);
    Batch batch(inputs, "");
    std::vector<std::string> outputs;
    for (size_t i = 0; i < inputs.size(); ++i)
        if (Exists(batch.Output(i))) outputs.push_back(batch.Output(i));
    // Some corpus files are refused on purpose; all made here are taken.
    ASSERT_GE(outputs.size(), 3 + MadePictures().size()) << batch.run.err.substr(0, 2000);
    if (test::HaveCorpus()) {
        EXPECT_GE(outputs.size(), 200u);
    }
    std::printf("[ checked  ] %zu PNG files\n", outputs.size());

    if (test::png::HavePngcheck()) {
        for (size_t from = 0; from < outputs.size(); from += 100) {
            const std::vector<std::string> some(outputs.begin() + from,
                                                outputs.begin() + std::min(outputs.size(), from + 100));
            EXPECT_EQ(test::png::PngcheckProblems(some), "");
        }
    } else {
        ADD_FAILURE() << "no pngcheck (scripts/install-deps installs it)";
    }
    if (!test::png::HavePillow()) GTEST_SKIP() << "no Pillow";
    ASSERT_TRUE(PillowRgbaFiles(outputs, batch.dir));
    for (const std::string& output : outputs) {
        SCOPED_TRACE(output);
        Bytes ours;
        ASSERT_TRUE(LibpngRgba(output, ours)) << "libpng cannot read it";
        EXPECT_TRUE(test::ReadWholeFile(output + ".rgba") == ours) << "Pillow shows other pixels than libpng";
    }
}

// The pictures made here at every level: the same rows whatever the level,
// stored output the largest and level 12 no larger than the default.
TEST(PngOutputCheck, LevelsChangeTheSizeAndNeverAPixel) {
    test::TempDir made;
    std::vector<std::string> inputs = {kSamples + "grafio.gif"};
    for (const Made& picture : MadePictures())
        if (picture.name == "gif8.gif" || picture.name == "pcx1x4.pcx" || picture.name == "bmp24-37.bmp" ||
            picture.name == "bmp16-13.bmp")
            inputs.push_back(made.Write(picture.name, picture.file));
    Batch reference(inputs, "");
    std::vector<Bytes> expected(inputs.size());
    std::vector<size_t> defaultSizes(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        ASSERT_TRUE(LibpngRgba(reference.Output(i), expected[i])) << reference.run.err;
        defaultSizes[i] = test::ReadWholeFile(reference.Output(i)).size();
    }
    for (int level = 0; level <= 12; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        Batch batch(inputs, "--png-level " + std::to_string(level));
        ASSERT_EQ(batch.run.status, 0) << batch.run.err;
        for (size_t i = 0; i < inputs.size(); ++i) {
            SCOPED_TRACE(inputs[i]);
            Bytes rgba;
            ASSERT_TRUE(LibpngRgba(batch.Output(i), rgba));
            EXPECT_TRUE(rgba == expected[i]) << "the pixels differ";
            const size_t size = test::ReadWholeFile(batch.Output(i)).size();
            if (level == 0) {
                EXPECT_GT(size, defaultSizes[i]);
            }
            if (level == 12) {
                EXPECT_LE(size, defaultSizes[i]);
            }
        }
    }
}

TEST(PngOutputCheck, LevelOutsideZeroToTwelveIsAUsageError) {
    test::TempDir dir;
    for (const std::string level : {"13", "-1", "x", "", "1.5", "007"}) {
        SCOPED_TRACE("'" + level + "'");
        const CliRun run = Grafio("convert --png-level " + ShellQuote(level) + " " + ShellQuote(kSamples + "grafio.gif") +
                                      " " + ShellQuote(dir.File("out.png")),
                                  dir);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("--png-level takes a level from 0 (fastest) to 12 (smallest)"), std::string::npos)
            << run.err;
        EXPECT_FALSE(Exists(dir.File("out.png")));
    }
    // Given for BMP output, it changes nothing.
    const CliRun run =
        Grafio("convert --png-level=3 " + ShellQuote(kSamples + "grafio.gif") + " " + ShellQuote(dir.File("out.bmp")), dir);
    EXPECT_EQ(run.status, 0) << run.err;
}

}  // namespace
}  // namespace grafio
