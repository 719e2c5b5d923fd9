// The host on GIFs as a viewer shows them: `convert x.gif out.png` writes
// the first frame on its logical screen with transparency (indexed with
// tRNS where 256 colours hold it), `--all-frames` an animated PNG whose
// frames, delays and loop count Pillow reads back as the animation reader
// gives them, and `info --json` the screen, frame count, loop count and
// transparent index. BMP output stays READGIFFILE's block.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "tests/cli/cli_runner.h"
#include "tests/gif/gif_animation_support.h"
#include "tests/support/test_support.h"
#include "tests/tools/png_oracles.h"

namespace grafio {
namespace {

#ifdef GRAFIO_CLI_PATH

using test::Bytes;
using test::gif::AnimationDescription;
using test::gif::FrameDescription;

FrameDescription Frame(uint32_t left, uint32_t top, uint32_t width, uint32_t height, uint32_t seed) {
    FrameDescription frame;
    frame.left = left;
    frame.top = top;
    frame.width = width;
    frame.height = height;
    frame.pixels = test::gif::TestPixels(width, height, 4, seed);
    frame.minimumCodeSize = 2;
    return frame;
}

FrameDescription Controlled(FrameDescription frame, uint32_t disposal, uint32_t delay, int transparent) {
    frame.control = true;
    frame.disposal = disposal;
    frame.delay = delay;
    frame.transparentIndex = transparent;
    return frame;
}

// Transparency, disposal 2 and 3, offsets, clipping and interlace.
AnimationDescription Busy(int loopCount) {
    AnimationDescription gif;
    gif.width = 12;
    gif.height = 9;
    gif.globalTable = test::gif::Palette(4, 5);
    gif.loopCount = loopCount;
    gif.frames = {Controlled(Frame(2, 1, 6, 5, 1), 0, 10, 3), Controlled(Frame(5, 3, 9, 8, 2), 3, 20, 0),
                  Controlled(Frame(0, 0, 4, 4, 3), 2, 7, -1), Controlled(Frame(1, 2, 10, 6, 4), 1, 0, 2)};
    gif.frames[3].interlaced = true;
    gif.frames[3].pixels = test::gif::Interlace(gif.frames[3].pixels, 10, 6);
    return gif;
}

class GifFramesCli : public test::KernelCheckedTest {
protected:
    test::CliRun Run(const std::string& args) { return test::Grafio(args, dir); }
    test::TempDir dir;
};

TEST_F(GifFramesCli, AllFramesGiveAnAnimatedPngThatPillowPlaysAsTheGifShows) {
    if (!test::png::HavePillow()) GTEST_SKIP() << "no Pillow";
    for (int loop : {-1, 0, 3}) {
        SCOPED_TRACE(loop);
        const std::string gif = dir.Write("busy.gif", MakeAnimation(Busy(loop)));
        const std::string png = dir.File("busy.png");
        const test::CliRun run = Run("convert --all-frames " + test::ShellQuote(gif) + " " + test::ShellQuote(png));
        ASSERT_EQ(run.status, 0) << run.err;
        const test::gif::ReadAnimation ours = test::gif::ReadAllFrames(gif);
        const test::png::PillowImage theirs = test::png::DecodeWithPillow(png);
        ASSERT_TRUE(theirs.read);
        EXPECT_EQ(theirs.loop, loop < 0 ? 1 : loop == 0 ? 0 : loop + 1);  // plays, not repeats
        ASSERT_EQ(theirs.shown.size(), ours.frames.size());
        for (size_t f = 0; f < ours.frames.size(); ++f) {
            EXPECT_EQ(theirs.shown[f].width, ours.width);
            EXPECT_EQ(theirs.shown[f].duration, static_cast<int>(ours.frames[f].info.delay * 10)) << f;
            EXPECT_TRUE(theirs.shown[f].rgba == ours.frames[f].canvas) << "frame " << f;
        }
    }
}

TEST_F(GifFramesCli, TheFirstFrameAsAViewerShowsItIndexedWithTrnsWhereThatHoldsIt) {
    const std::string gif = dir.Write("busy.gif", MakeAnimation(Busy(-1)));
    const std::string png = dir.File("first.png");
    const test::CliRun run = Run("convert " + test::ShellQuote(gif) + " " + test::ShellQuote(png));
    ASSERT_EQ(run.status, 0) << run.err;
    const test::png::LibpngImage stored = test::png::DecodeWithLibpng(test::ReadWholeFile(png));
    ASSERT_TRUE(stored.read);
    EXPECT_EQ(stored.colourType, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(stored.width, 12u);
    EXPECT_EQ(stored.height, 9u);
    EXPECT_EQ(stored.paletteAlpha, (std::vector<uint8_t>{0}));
    if (!test::png::HavePillow()) GTEST_SKIP() << "no Pillow";
    const test::png::PillowImage shown = test::png::DecodeWithPillow(png);
    ASSERT_TRUE(shown.read);
    ASSERT_EQ(shown.shown.size(), 1u);
    EXPECT_TRUE(shown.shown[0].rgba == test::gif::ReadAllFrames(gif).frames.at(0).canvas);
    // The BMP of the same file is still READGIFFILE's block.
    const std::string bmp = dir.File("first.bmp");
    ASSERT_EQ(Run("convert " + test::ShellQuote(gif) + " " + test::ShellQuote(bmp)).status, 0);
    const Bytes file = test::ReadWholeFile(bmp);
    GRAFIO_HGLOBAL block = READGIFFILE(gif.c_str());
    ASSERT_NE(block, 0);
    EXPECT_TRUE(Bytes(file.begin() + 14, file.end()) == test::TakeBlock(block));
}

TEST_F(GifFramesCli, AnOpaqueImageCoveringTheScreenKeepsItsDepthAndTable) {
    // Such a first frame is the block itself: the PNG keeps the block's 1,
    // 4 or 8 bits and the file's table in its order. A frame that leaves
    // pixels clear (offset, or rows missing from a cut file) goes through
    // the canvas; either way the pixels are the frame as a viewer shows it.
    struct Case {
        const char* name;
        uint32_t colours, left;
        bool cut;
        int depth;  // 0: through the canvas (8-bit, first-seen colours)
    };
    const Case cases[] = {{"2 colours", 2, 0, false, 1},  {"16 colours", 16, 0, false, 4},
                          {"256 colours", 256, 0, false, 8}, {"offset", 16, 1, false, 0},
                          {"cut short", 16, 0, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnimationDescription still;
        still.width = 40 + c.left;
        still.height = 30;
        still.globalTable = test::gif::Palette(c.colours, 3);
        FrameDescription frame;
        frame.left = c.left;
        frame.width = 40;
        frame.height = 30;
        frame.pixels = test::gif::TestPixels(40, 30, c.colours, 7);
        frame.minimumCodeSize = test::gif::MinimumCodeSizeFor(c.colours);
        still.frames = {frame};
        Bytes bytes = MakeAnimation(still);
        if (c.cut) bytes.resize(bytes.size() * 2 / 3);
        const std::string gif = dir.Write("still.gif", bytes);
        const std::string png = dir.File("still.png");
        const test::CliRun run = Run("convert " + test::ShellQuote(gif) + " " + test::ShellQuote(png));
        ASSERT_EQ(run.status, 0) << run.err;
        const test::png::LibpngImage stored = test::png::DecodeWithLibpng(test::ReadWholeFile(png));
        ASSERT_TRUE(stored.read);
        ASSERT_EQ(stored.colourType, PNG_COLOR_TYPE_PALETTE);
        if (c.depth != 0) {
            EXPECT_EQ(stored.bitDepth, c.depth);
            ASSERT_GE(stored.palette.size(), c.colours);
            for (uint32_t i = 0; i < c.colours; ++i)
                EXPECT_TRUE(stored.palette[i].red == still.globalTable[i].red &&
                            stored.palette[i].green == still.globalTable[i].green &&
                            stored.palette[i].blue == still.globalTable[i].blue)
                    << "entry " << i;
            EXPECT_TRUE(stored.paletteAlpha.empty());
        } else {
            EXPECT_EQ(stored.paletteAlpha, (std::vector<uint8_t>{0}));
        }
        Bytes rgba;
        ASSERT_TRUE(test::png::LibpngRgba(png, rgba));
        EXPECT_TRUE(rgba == test::gif::ReadAllFrames(gif).frames.at(0).canvas);
    }
}

TEST_F(GifFramesCli, InfoGivesTheScreenFramesLoopCountAndTransparentIndex) {
    const std::string busy = dir.Write("busy.gif", MakeAnimation(Busy(3)));
    AnimationDescription plain;
    plain.width = plain.height = 2;
    plain.globalTable = test::gif::Palette(2);
    plain.frames = {Frame(0, 0, 2, 2, 1)};
    plain.frames[0].pixels = {0, 1, 1, 0};
    const std::string still = dir.Write("still.gif", MakeAnimation(plain));
    const test::CliRun run = Run("info --json " + test::ShellQuote(busy) + " " + test::ShellQuote(still));
    ASSERT_EQ(run.status, 0) << run.err;
    const size_t newline = run.out.find('\n');
    ASSERT_NE(newline, std::string::npos);
    const std::string first = run.out.substr(0, newline), second = run.out.substr(newline + 1);
    for (const char* field : {"\"screen_width\": 12", "\"screen_height\": 9", "\"frames\": 4", "\"loop_count\": 3",
                              "\"transparent_index\": 3"})
        EXPECT_NE(first.find(field), std::string::npos) << field << " in " << first;
    for (const char* field : {"\"frames\": 1", "\"loop_count\": null", "\"transparent_index\": null"})
        EXPECT_NE(second.find(field), std::string::npos) << field << " in " << second;
}

// pygif's first screens: wherever the suite's first frame is the reader's
// first frame, the PNG shows exactly it.
class GifFramesCliCorpus : public test::CorpusTest<GifFramesCli> {};

// The four whose first screen is several images, and the three the suite
// wants refused (see the animation reader's pygif test).
std::string OthersList() {
    return " images-combine images-overlap high-color invalid-code invalid-colors dispose-restore-previous plain-text";
}

TEST_F(GifFramesCliCorpus, PygifFirstScreensAsPng) {
    if (!test::png::HavePillow()) GTEST_SKIP() << "no Pillow";
    const std::string suite = test::CorpusDir() + "/pygif/test-suite/";
    std::ifstream list(suite + "TESTS");
    std::string name;
    size_t compared = 0, asTheSuite = 0;
    std::string others;
    while (list >> name) {
        const std::string gif = suite + name + ".gif";
        // The suite's first screen: the first `pixels = ` of the case.
        std::ifstream conf(suite + name + ".conf");
        std::string line, firstScreen;
        while (firstScreen.empty() && std::getline(conf, line))
            if (line.rfind("pixels = ", 0) == 0) firstScreen = line.substr(9);
        const test::gif::ReadAnimation ours = test::gif::ReadAllFrames(gif, 1);
        if (!ours.opened || ours.frames.empty()) continue;
        const std::string png = dir.File(name + ".png");
        const test::CliRun run = Run("convert " + test::ShellQuote(gif) + " " + test::ShellQuote(png));
        ASSERT_EQ(run.status, 0) << name << ": " << run.err;
        const test::png::PillowImage shown = test::png::DecodeWithPillow(png);
        ASSERT_TRUE(shown.read) << name;
        EXPECT_TRUE(shown.shown.at(0).rgba == ours.frames[0].canvas) << name;
        ++compared;
        if (!firstScreen.empty() && shown.shown[0].rgba == test::ReadWholeFile(suite + firstScreen))
            ++asTheSuite;
        else
            others += " " + name;
    }
    std::printf("pygif: %zu first frames written as PNG, %zu of them the suite's first screen\n", compared, asTheSuite);
    EXPECT_EQ(compared, 73u);
    // The suite's first screen composites several images where later ones
    // have no delay of their own (we give each image as a frame), or it
    // expects no image at all.
    EXPECT_EQ(others, OthersList()) << others;
}

#endif

}  // namespace
}  // namespace grafio
