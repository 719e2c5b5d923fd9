// The animation reader on files made here: compositing (transparency,
// disposal 2 and 3, offsets and clipping, interlace, local tables, a screen
// of 0 x 0), loop counts, the end of an animation (trailer, truncation,
// damage), limits, and the first frame against READGIFFILE. Every fixture
// is also checked against giflib's decode composited by the same rules.
#include <gtest/gtest.h>

#include <array>

#include "grafio/grafio.h"
#include "tests/gif/gif_animation_support.h"
#include "tests/gif/gif_test_support.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::ByteWriter;
using test::Bytes;
using test::gif::AnimationDescription;
using test::gif::FrameDescription;
using test::gif::ReadAllFrames;
using test::gif::ReadAnimation;
using test::gif::Rgb;
using Rgba = std::array<uint8_t, 4>;

const std::vector<Rgb> kPalette = test::gif::Palette(4);

Rgba Colour(uint32_t index) { return {kPalette[index].red, kPalette[index].green, kPalette[index].blue, 255}; }
constexpr Rgba kClear{0, 0, 0, 0};

Rgba Pixel(const ReadAnimation& animation, size_t frame, uint32_t x, uint32_t y) {
    const Bytes& canvas = animation.frames.at(frame).canvas;
    const size_t at = (size_t{y} * animation.width + x) * 4;
    return {canvas[at], canvas[at + 1], canvas[at + 2], canvas[at + 3]};
}

FrameDescription Solid(uint32_t left, uint32_t top, uint32_t width, uint32_t height, uint8_t index) {
    FrameDescription frame;
    frame.left = left;
    frame.top = top;
    frame.width = width;
    frame.height = height;
    frame.pixels.assign(size_t{width} * height, index);
    frame.minimumCodeSize = 2;
    return frame;
}

FrameDescription Controlled(FrameDescription frame, uint32_t disposal, uint32_t delay, int transparent = -1) {
    frame.control = true;
    frame.disposal = disposal;
    frame.delay = delay;
    frame.transparentIndex = transparent;
    return frame;
}

AnimationDescription Screen(uint32_t width, uint32_t height, std::vector<FrameDescription> frames) {
    AnimationDescription gif;
    gif.width = width;
    gif.height = height;
    gif.globalTable = kPalette;
    gif.frames = std::move(frames);
    return gif;
}

class GifAnimation : public test::KernelCheckedTest {
protected:
    // Every frame of `file`, after checking the canvas rules and giflib's
    // reading of the same frames.
    ReadAnimation Read(const Bytes& file) {
        const std::string path = dir.Write("animation.gif", file);
        ReadAnimation ours = ReadAllFrames(path);
        for (size_t f = 0; f < ours.frames.size(); ++f) {
            const Bytes& canvas = ours.frames[f].canvas;
            for (size_t i = 0; i < canvas.size(); i += 4) {
                const bool clear = canvas[i + 3] == 0;
                if (!(clear ? canvas[i] == 0 && canvas[i + 1] == 0 && canvas[i + 2] == 0 : canvas[i + 3] == 255)) {
                    ADD_FAILURE() << "frame " << f << ": pixel " << i / 4 << " neither opaque nor clear";
                    break;
                }
            }
        }
        const test::gif::GiflibAnimation theirs = test::gif::CompositeWithGiflib(path);
        if (theirs.slurped) {
            EXPECT_EQ(ours.frames.size(), theirs.frames.size());
            EXPECT_EQ(ours.width, theirs.width);
            EXPECT_EQ(ours.height, theirs.height);
            for (size_t f = 0; f < ours.frames.size() && f < theirs.frames.size(); ++f) {
                const GRAFIO_GIF_FRAME& info = ours.frames[f].info;
                const test::gif::GiflibFrame& expected = theirs.frames[f];
                EXPECT_EQ(info.left, expected.left) << f;
                EXPECT_EQ(info.top, expected.top) << f;
                EXPECT_EQ(info.width, expected.width) << f;
                EXPECT_EQ(info.height, expected.height) << f;
                EXPECT_EQ(info.delay, expected.delay) << f;
                EXPECT_EQ(info.disposal, expected.disposal) << f;
                EXPECT_EQ(info.transparent_index, expected.transparentIndex) << f;
                EXPECT_EQ(info.interlaced != 0, expected.interlaced) << f;
                EXPECT_TRUE(ours.frames[f].canvas == expected.canvas) << "frame " << f << " differs from giflib's";
            }
        }
        return ours;
    }
    test::TempDir dir;
};

TEST_F(GifAnimation, TransparentPixelsLeaveWhatIsBelowAndTheCanvasStartsClear) {
    FrameDescription over = Controlled(Solid(1, 1, 2, 2, 0), 0, 10, 0);
    over.pixels = {0, 2, 2, 0};
    const ReadAnimation read = Read(MakeAnimation(Screen(4, 4, {Solid(0, 0, 3, 3, 1), over})));
    ASSERT_EQ(read.frames.size(), 2u);
    EXPECT_EQ(read.endError, GRAFIO_OK);
    EXPECT_EQ(Pixel(read, 0, 0, 0), Colour(1));
    EXPECT_EQ(Pixel(read, 0, 3, 3), kClear);  // never covered
    EXPECT_EQ(Pixel(read, 1, 1, 1), Colour(1));
    EXPECT_EQ(Pixel(read, 1, 2, 1), Colour(2));
    EXPECT_EQ(Pixel(read, 1, 2, 2), Colour(1));
    EXPECT_EQ(read.frames[1].info.transparent_index, 0);
    EXPECT_EQ(read.frames[0].info.transparent_index, -1);
    EXPECT_EQ(read.frames[1].info.delay, 10u);
}

TEST_F(GifAnimation, DisposalTwoClearsTheRectangleAndThreeRestoresIt) {
    const ReadAnimation read = Read(MakeAnimation(Screen(4, 4,
                                                         {
                                                             Controlled(Solid(0, 0, 4, 4, 1), 0, 5),
                                                             Controlled(Solid(1, 1, 2, 2, 2), 3, 5),
                                                             Controlled(Solid(0, 0, 2, 2, 3), 2, 5),
                                                             Controlled(Solid(3, 3, 1, 1, 2), 1, 5),
                                                             Controlled(Solid(0, 3, 1, 1, 2), 7, 5),
                                                         })));
    ASSERT_EQ(read.frames.size(), 5u);
    EXPECT_EQ(Pixel(read, 1, 1, 1), Colour(2));
    // After frame 1 (disposal 3) its rectangle is as before it: colour 1.
    EXPECT_EQ(Pixel(read, 2, 2, 2), Colour(1));
    EXPECT_EQ(Pixel(read, 2, 0, 0), Colour(3));
    // After frame 2 (disposal 2) its rectangle is clear; frame 3 and 4 leave theirs.
    EXPECT_EQ(Pixel(read, 3, 0, 0), kClear);
    EXPECT_EQ(Pixel(read, 3, 1, 1), kClear);
    EXPECT_EQ(Pixel(read, 3, 2, 2), Colour(1));
    EXPECT_EQ(Pixel(read, 4, 3, 3), Colour(2));
    EXPECT_EQ(Pixel(read, 4, 0, 3), Colour(2));
    EXPECT_EQ(read.frames[4].info.disposal, 7u);
}

TEST_F(GifAnimation, DisposalThreeOnTheFirstFrameRestoresTheClearCanvas) {
    const ReadAnimation read = Read(MakeAnimation(
        Screen(3, 3, {Controlled(Solid(0, 0, 3, 3, 1), 3, 5), Controlled(Solid(2, 2, 1, 1, 2), 0, 5)})));
    ASSERT_EQ(read.frames.size(), 2u);
    EXPECT_EQ(Pixel(read, 1, 0, 0), kClear);
    EXPECT_EQ(Pixel(read, 1, 2, 2), Colour(2));
}

TEST_F(GifAnimation, FramesAreClippedToTheScreen) {
    FrameDescription edge = Solid(2, 2, 3, 3, 2);
    edge.pixels = {2, 2, 3, 2, 2, 3, 3, 3, 3};
    const ReadAnimation read = Read(MakeAnimation(Screen(4, 4, {Solid(0, 0, 4, 4, 1), edge, Solid(9, 9, 2, 2, 3)})));
    ASSERT_EQ(read.frames.size(), 3u);
    EXPECT_EQ(Pixel(read, 1, 2, 2), Colour(2));
    EXPECT_EQ(Pixel(read, 1, 3, 3), Colour(2));
    EXPECT_EQ(Pixel(read, 1, 1, 1), Colour(1));
    EXPECT_TRUE(read.frames[2].canvas == read.frames[1].canvas);  // wholly outside: nothing drawn
    EXPECT_EQ(read.frames[2].info.left, 9u);
}

TEST_F(GifAnimation, AScreenOfNoSizeTakesTheFirstImagesEdges) {
    const ReadAnimation read = Read(MakeAnimation(Screen(0, 0, {Solid(1, 2, 3, 2, 1), Solid(0, 0, 9, 9, 2)})));
    ASSERT_TRUE(read.opened);
    EXPECT_EQ(read.width, 4u);
    EXPECT_EQ(read.height, 4u);
    EXPECT_EQ(Pixel(read, 0, 0, 0), kClear);
    EXPECT_EQ(Pixel(read, 0, 3, 3), Colour(1));
    EXPECT_EQ(Pixel(read, 1, 0, 0), Colour(2));
}

TEST_F(GifAnimation, InterlacedFramesAndLocalTables) {
    const Bytes picture = test::gif::TestPixels(5, 11, 4, 3);
    FrameDescription interlaced = Solid(0, 0, 5, 11, 0);
    interlaced.pixels = test::gif::Interlace(picture, 5, 11);
    interlaced.interlaced = true;
    FrameDescription local = Solid(1, 1, 2, 2, 1);
    local.localTable = test::gif::Palette(2, 40);
    AnimationDescription gif = Screen(5, 11, {interlaced, local});
    const ReadAnimation read = Read(MakeAnimation(gif));
    ASSERT_EQ(read.frames.size(), 2u);
    EXPECT_EQ(read.frames[0].info.interlaced, 1);
    for (uint32_t y = 0; y < 11; ++y)
        for (uint32_t x = 0; x < 5; ++x) ASSERT_EQ(Pixel(read, 0, x, y), Colour(picture[y * 5 + x])) << x << "," << y;
    const Rgb localColour = gif.frames[1].localTable[1];
    EXPECT_EQ(Pixel(read, 1, 1, 1), (Rgba{localColour.red, localColour.green, localColour.blue, 255}));
    EXPECT_EQ(Pixel(read, 1, 0, 0), Colour(picture[0]));
}

TEST_F(GifAnimation, LoopCountsAndTheBackgroundIndex) {
    for (int loop : {-1, 0, 1, 65535}) {
        SCOPED_TRACE(loop);
        AnimationDescription gif = Screen(1, 1, {Solid(0, 0, 1, 1, 1)});
        gif.loopCount = loop;
        gif.backgroundIndex = 3;
        const ReadAnimation read = Read(MakeAnimation(gif));
        EXPECT_EQ(read.loopCount, loop);
        EXPECT_EQ(read.backgroundIndex, 3);
    }
    // ANIMEXTS1.0 is the same extension under another name.
    AnimationDescription gif = Screen(1, 1, {Solid(0, 0, 1, 1, 1)});
    const Bytes plain = MakeAnimation(gif);
    Bytes animexts(plain.begin(), plain.begin() + 13 + 12);
    const Bytes loop = ByteWriter().u8(0x21).u8(0xFF).u8(11).text("ANIMEXTS1.0").u8(3).u8(1).u16(7).u8(0).bytes();
    animexts.insert(animexts.end(), loop.begin(), loop.end());
    animexts.insert(animexts.end(), plain.begin() + 13 + 12, plain.end());
    EXPECT_EQ(Read(animexts).loopCount, 7);
}

TEST_F(GifAnimation, TheFirstFrameIsReadgiffilesImage) {
    for (uint32_t colours : {2u, 4u, 16u, 256u}) {
        SCOPED_TRACE(colours);
        test::gif::GifDescription gif;
        gif.width = 13;
        gif.height = 7;
        gif.globalTable = test::gif::Palette(colours);
        gif.minimumCodeSize = test::gif::MinimumCodeSizeFor(colours);
        // Values past the table too: read modulo the DIB colour count.
        gif.pixels = test::gif::TestPixels(13, 7, colours == 2 ? 4 : colours, colours);
        const std::string path = dir.Write("first.gif", MakeGif(gif));
        GRAFIO_HGLOBAL block = READGIFFILE(path.c_str());
        ASSERT_NE(block, 0);
        const test::gif::Picture picture = test::gif::Unpack(test::TakeBlock(block));
        const ReadAnimation read = ReadAllFrames(path);
        ASSERT_EQ(read.frames.size(), 1u);
        for (uint32_t i = 0; i < 13 * 7; ++i) {
            const auto& entry = picture.colours[picture.indices[i]];
            const Rgba expected{entry[2], entry[1], entry[0], 255};
            ASSERT_EQ(Pixel(read, 0, i % 13, i / 13), expected) << i;
        }
    }
}

TEST_F(GifAnimation, ALastFrameCutShortGivesItsRowsThenTheEnd) {
    FrameDescription last = Solid(0, 0, 4, 40, 2);
    last.pixels = test::gif::TestPixels(4, 40, 4, 9);
    last.imageData = test::gif::ImageData(last.pixels, 2, {}, 6);  // short sub-blocks: rows end inside the data
    const Bytes whole = MakeAnimation(Screen(4, 40, {Solid(0, 0, 4, 40, 1), last}));
    const ReadAnimation full = Read(whole);
    ASSERT_EQ(full.frames.size(), 2u);
    size_t partial = 0;
    for (size_t cut = whole.size() - 1; cut > whole.size() - last.imageData.size(); --cut) {
        SCOPED_TRACE(cut);
        const ReadAnimation read = Read(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
        ASSERT_GE(read.frames.size(), 1u);
        EXPECT_EQ(read.endError, GRAFIO_ERROR_TRUNCATED) << read.endText;
        if (read.frames.size() < 2) continue;
        // Rows decoded so far are the whole file's; the rest still show the first frame.
        const Bytes& got = read.frames[1].canvas;
        const Bytes& first = full.frames[0].canvas;
        const Bytes& second = full.frames[1].canvas;
        size_t row = 0;
        while (row < 40 && std::equal(got.begin() + row * 16, got.begin() + row * 16 + 16, second.begin() + row * 16)) ++row;
        if (row < 40) ++partial;
        for (size_t r = row; r < 40; ++r)
            ASSERT_TRUE(std::equal(got.begin() + r * 16, got.begin() + r * 16 + 16, first.begin() + r * 16)) << r;
    }
    EXPECT_GT(partial, 0u);
}

TEST_F(GifAnimation, ADamagedFrameEndsTheAnimationWithTheFramesSoFar) {
    FrameDescription badCodeSize = Solid(0, 0, 2, 2, 1);
    badCodeSize.imageData = {12, 1, 0, 0};
    FrameDescription noRow = Solid(0, 0, 2, 2, 1);
    noRow.imageData = ByteWriter().u8(2).raw(test::gif::SubBlocks(test::gif::PackCodes(2, {4, 1, 5}))).bytes();
    struct Case {
        const char* what;
        Bytes file;
        int code;
    } cases[] = {
        {"a bad minimum code size", MakeAnimation(Screen(2, 2, {Solid(0, 0, 2, 2, 1), badCodeSize})), GRAFIO_ERROR_CORRUPT},
        {"data that end before a row", MakeAnimation(Screen(2, 2, {Solid(0, 0, 2, 2, 1), noRow})), GRAFIO_ERROR_NO_IMAGE},
        {"no colour table for the frame", [] {
             AnimationDescription gif = Screen(2, 2, {Solid(0, 0, 2, 2, 1), Solid(0, 0, 2, 2, 1)});
             gif.globalTable.clear();
             gif.frames[0].localTable = kPalette;
             return MakeAnimation(gif);
         }(),
         GRAFIO_ERROR_NO_IMAGE},
        {"a stray byte between frames",
         [] {
             Bytes file = MakeAnimation(Screen(2, 2, {Solid(0, 0, 2, 2, 1)}));
             file.back() = 0x77;
             return file;
         }(),
         GRAFIO_ERROR_CORRUPT},
        {"no trailer", [] {
             AnimationDescription gif = Screen(2, 2, {Solid(0, 0, 2, 2, 1)});
             gif.trailer = false;
             return MakeAnimation(gif);
         }(),
         GRAFIO_ERROR_TRUNCATED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ReadAnimation read = Read(c.file);
        EXPECT_EQ(read.frames.size(), 1u);
        EXPECT_EQ(read.endError, c.code) << read.endText;
    }
    // Asking again after the end gives the end again, with its reason.
    const std::string path = dir.Write("damaged.gif", cases[0].file);
    grafio_gif* gif = grafio_gif_open(path.c_str());
    ASSERT_NE(gif, nullptr);
    GRAFIO_GIF_FRAME frame;
    EXPECT_EQ(grafio_gif_next_frame(gif, &frame), 1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(grafio_gif_next_frame(gif, &frame), 0);
        EXPECT_EQ(grafio_last_error(), GRAFIO_ERROR_CORRUPT);
    }
    grafio_gif_close(gif);
}

TEST_F(GifAnimation, AnEmptyLaterFrameDrawsNothing) {
    FrameDescription empty = Controlled(Solid(0, 0, 0, 0, 0), 0, 30);
    empty.imageData = {2, 0};
    const ReadAnimation read = Read(MakeAnimation(Screen(2, 2, {Solid(0, 0, 2, 2, 1), empty, Solid(0, 0, 1, 1, 2)})));
    ASSERT_EQ(read.frames.size(), 3u);
    EXPECT_TRUE(read.frames[1].canvas == read.frames[0].canvas);
    EXPECT_EQ(read.frames[1].info.delay, 30u);
    EXPECT_EQ(Pixel(read, 2, 0, 0), Colour(2));
}

TEST_F(GifAnimation, LimitsOnTheScreenTheThreadsLimitsAndThePixelsDecoded) {
    // A screen of more than 2^28 pixels.
    const ReadAnimation large = ReadAllFrames(dir.Write("large.gif", MakeAnimation(Screen(20000, 20000, {Solid(0, 0, 1, 1, 1)}))));
    EXPECT_FALSE(large.opened);
    EXPECT_EQ(large.openError, GRAFIO_ERROR_TOO_LARGE);
    // The thread's limits apply to the canvas.
    grafio_set_limits(15, 0);
    const ReadAnimation limited = ReadAllFrames(dir.Write("limited.gif", MakeAnimation(Screen(4, 4, {Solid(0, 0, 1, 1, 1)}))));
    grafio_set_limits(0, 0);
    EXPECT_FALSE(limited.opened);
    EXPECT_EQ(limited.openError, GRAFIO_ERROR_LIMIT);
    // Images of 65535 x 65535 whose data end after one row: the second
    // would take the pixels decoded past 2^32.
    FrameDescription huge = Solid(0, 0, 1, 1, 0);
    huge.width = huge.height = 65535;
    huge.imageData = test::gif::ImageData(Bytes(65535, 1), 8);
    AnimationDescription gif = Screen(2, 2, {huge, huge, huge});
    const std::string path = dir.Write("huge.gif", MakeAnimation(gif));
    const ReadAnimation read = ReadAllFrames(path);
    EXPECT_EQ(read.frames.size(), 1u);
    EXPECT_EQ(read.endError, GRAFIO_ERROR_LIMIT) << read.endText;
}

TEST_F(GifAnimation, FromMemoryTheSameFramesAsFromTheFile) {
    FrameDescription over = Controlled(Solid(1, 1, 2, 2, 2), 3, 7, 0);
    over.pixels = {0, 2, 2, 0};
    AnimationDescription gif = Screen(4, 4, {Solid(0, 0, 3, 3, 1), over, Solid(2, 0, 2, 4, 3)});
    gif.loopCount = 2;
    const Bytes file = MakeAnimation(gif);
    const ReadAnimation fromFile = Read(file);
    for (size_t size : {file.size(), file.size() - 3, size_t{20}}) {
        SCOPED_TRACE(size);
        const Bytes bytes(file.begin(), file.begin() + static_cast<long>(size));
        const ReadAnimation fromFileCut = ReadAllFrames(dir.Write("cut.gif", bytes));
        grafio_gif* memory = grafio_gif_open_memory(bytes.data(), bytes.size());
        ASSERT_EQ(memory != nullptr, fromFileCut.opened);
        if (memory == nullptr) {
            EXPECT_EQ(grafio_last_error(), fromFileCut.openError);
            continue;
        }
        EXPECT_EQ(grafio_gif_loop_count(memory), fromFileCut.loopCount);
        GRAFIO_GIF_FRAME frame;
        size_t count = 0;
        while (grafio_gif_next_frame(memory, &frame)) {
            ASSERT_LT(count, fromFileCut.frames.size());
            EXPECT_TRUE(Bytes(frame.canvas, frame.canvas + 64) == fromFileCut.frames[count].canvas);
            ++count;
        }
        EXPECT_EQ(grafio_last_error(), fromFileCut.endError);
        EXPECT_EQ(count, fromFileCut.frames.size());
        grafio_gif_close(memory);
    }
    EXPECT_EQ(fromFile.frames.size(), 3u);
    EXPECT_EQ(grafio_gif_open_memory(nullptr, 5), nullptr);
    EXPECT_EQ(grafio_last_error(), GRAFIO_ERROR_ARGUMENT);
}

TEST_F(GifAnimation, FailedAllocationsAndLocksReleaseEverything) {
    const std::string path = dir.Write(
        "alloc.gif", MakeAnimation(Screen(4, 4, {Controlled(Solid(0, 0, 4, 4, 1), 3, 1), Solid(0, 0, 2, 2, 2)})));
    // The animation, the decoder (with its read buffer), the line buffer,
    // the canvas, the saved canvas.
    for (testing::KernelOp op : {testing::KernelOp::Alloc, testing::KernelOp::Lock}) {
        for (uint32_t n = 1; n <= 5; ++n) {
            testing::FailNthCall(op, n);
            const ReadAnimation read = ReadAllFrames(path);
            EXPECT_EQ(testing::FaultsFired(), 1u) << n;
            EXPECT_TRUE(!read.opened || read.endError == GRAFIO_ERROR_NO_MEMORY) << n;
            test::ExpectNothingHeld("after failing call " + std::to_string(n));
            testing::ResetFaults();
        }
    }
}

}  // namespace
}  // namespace grafio
