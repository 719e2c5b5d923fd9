// The PNG writer read back by libpng, Pillow and pngcheck: every colour type
// and bit depth, every filter and level, rows from memory either way up or
// made on demand; chunk order and CRCs; animations; and what it refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/tools/png_oracles.h"
#include "tools/png_writer.h"

namespace grafio::cli {
namespace {

using test::Bytes;
using test::png::Chunk;
using test::png::DecodeWithLibpng;
using test::png::DecodeWithPillow;
using test::png::LibpngImage;
using test::png::PillowImage;

uint32_t Mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    return x ^ (x >> 16);
}

struct Shape {
    PngColourType type;
    uint8_t depth;
};

const Shape kShapes[] = {
    {PngColourType::Grey, 1},      {PngColourType::Grey, 2},      {PngColourType::Grey, 4},
    {PngColourType::Grey, 8},      {PngColourType::Grey, 16},     {PngColourType::Rgb, 8},
    {PngColourType::Rgb, 16},      {PngColourType::Indexed, 1},   {PngColourType::Indexed, 2},
    {PngColourType::Indexed, 4},   {PngColourType::Indexed, 8},   {PngColourType::GreyAlpha, 8},
    {PngColourType::GreyAlpha, 16}, {PngColourType::Rgba, 8},     {PngColourType::Rgba, 16},
};

std::string Describe(const PngHeader& header) {
    static const std::map<PngColourType, const char*> kNames = {
        {PngColourType::Grey, "grey"},           {PngColourType::Rgb, "RGB"},   {PngColourType::Indexed, "indexed"},
        {PngColourType::GreyAlpha, "grey+alpha"}, {PngColourType::Rgba, "RGBA"}};
    return std::string(kNames.at(header.colourType)) + " " + std::to_string(header.bitDepth) + "-bit " +
           std::to_string(header.width) + " x " + std::to_string(header.height);
}

PngHeader HeaderFor(const Shape& shape, uint32_t width, uint32_t height) {
    PngHeader header;
    header.width = width;
    header.height = height;
    header.colourType = shape.type;
    header.bitDepth = shape.depth;
    if (shape.type == PngColourType::Indexed) {
        for (uint32_t i = 0; i < (1u << shape.depth); ++i) {
            const uint32_t colour = Mix(i + 99);
            header.palette.push_back(PngColour{static_cast<uint8_t>(colour), static_cast<uint8_t>(colour >> 8),
                                               static_cast<uint8_t>(colour >> 16)});
        }
    }
    return header;
}

size_t RowBytes(const PngHeader& header, uint32_t width) {
    return static_cast<size_t>(PngRowBytes(header, width));
}

// Rows as PNG holds them: smooth with some noise, so that every filter has
// work, and junk in the bits past the last pixel, which the writer clears.
Bytes MakeRows(const PngHeader& header, uint32_t width, uint32_t height, uint32_t seed) {
    const size_t rowBytes = RowBytes(header, width);
    Bytes rows(rowBytes * height);
    for (uint32_t y = 0; y < height; ++y)
        for (size_t i = 0; i < rowBytes; ++i)
            rows[y * rowBytes + i] = static_cast<uint8_t>((i * 3 + y * 5) / 2 + (Mix(seed + y * 7919 + i) & 7));
    return rows;
}

// The rows with the bits past the last pixel cleared: what must come back.
Bytes Cleared(const PngHeader& header, uint32_t width, Bytes rows) {
    const size_t rowBytes = RowBytes(header, width);
    const uint64_t used = static_cast<uint64_t>(width) * header.bitDepth *
                          (header.colourType == PngColourType::Rgb         ? 3
                           : header.colourType == PngColourType::Rgba      ? 4
                           : header.colourType == PngColourType::GreyAlpha ? 2
                                                                            : 1);
    const auto spare = static_cast<uint32_t>(rowBytes * 8 - used);
    for (size_t at = rowBytes - 1; at < rows.size(); at += rowBytes) rows[at] &= static_cast<uint8_t>(0xFF << spare);
    return rows;
}

enum class Source { TopDown, BottomUp, Made };

// The rows given in the way `source` names; `storage` keeps what the rows
// point into.
PngRows RowsFrom(const Bytes& rows, size_t rowBytes, Source source, Bytes& storage) {
    const size_t height = rows.size() / rowBytes;
    switch (source) {
        case Source::TopDown: return PngRows::InMemory(rows.data(), static_cast<ptrdiff_t>(rowBytes));
        case Source::BottomUp:
            storage.clear();
            for (size_t y = height; y-- > 0;)
                storage.insert(storage.end(), rows.begin() + y * rowBytes, rows.begin() + (y + 1) * rowBytes);
            return PngRows::InMemory(storage.data() + (height - 1) * rowBytes, -static_cast<ptrdiff_t>(rowBytes));
        case Source::Made:
            return PngRows::Made([&rows, rowBytes](uint32_t y, uint8_t* row) {
                std::copy_n(rows.begin() + y * rowBytes, rowBytes, row);
            });
    }
    return {};
}

Bytes Encode(const PngHeader& header, const Bytes& rows, Source source = Source::TopDown,
             const PngOptions& options = {}) {
    PngMemorySink sink;
    PngWriter writer(sink, options);
    Bytes storage;
    const bool written = writer.Begin(header) &&
                         writer.WriteImage(RowsFrom(rows, RowBytes(header, header.width), source, storage)) &&
                         writer.Finish();
    EXPECT_TRUE(written) << writer.Error();
    return sink.bytes;
}

size_t PixelBytes(const PngHeader& header) {
    const uint32_t channels = header.colourType == PngColourType::Rgb         ? 3
                              : header.colourType == PngColourType::Rgba      ? 4
                              : header.colourType == PngColourType::GreyAlpha ? 2
                                                                               : 1;
    return std::max<size_t>(1, channels * header.bitDepth / 8);
}

// The file stores the rows exactly, bits past the last pixel cleared.
void ExpectStored(const Bytes& file, const PngHeader& header, const Bytes& rows) {
    const Bytes stored =
        test::png::StoredRows(file, RowBytes(header, header.width), header.height, PixelBytes(header));
    EXPECT_TRUE(stored == Cleared(header, header.width, rows)) << "the stored rows differ";
}

void ExpectSameImage(const LibpngImage& png, const PngHeader& header, const Bytes& rows) {
    ASSERT_TRUE(png.read) << "libpng cannot read it";
    EXPECT_EQ(png.width, header.width);
    EXPECT_EQ(png.height, header.height);
    EXPECT_EQ(png.bitDepth, header.bitDepth);
    EXPECT_EQ(png.colourType, static_cast<int>(header.colourType));
    ASSERT_EQ(png.palette.size(), header.palette.size());
    for (size_t i = 0; i < png.palette.size(); ++i) {
        EXPECT_EQ(png.palette[i].red, header.palette[i].red);
        EXPECT_EQ(png.palette[i].green, header.palette[i].green);
        EXPECT_EQ(png.palette[i].blue, header.palette[i].blue);
    }
    EXPECT_TRUE(png.rows == Cleared(header, header.width, rows)) << "the rows differ";
}

const PngFilterChoice kFilters[] = {PngFilterChoice::Automatic, PngFilterChoice::None,    PngFilterChoice::Sub,
                                    PngFilterChoice::Up,        PngFilterChoice::Average, PngFilterChoice::Paeth,
                                    PngFilterChoice::Adaptive};

// Every colour type and bit depth, at widths that leave 0 to 7 spare bits,
// through every way of giving rows, every filter and the levels from
// stored to smallest: libpng reads back the very rows, the file holds them
// with the bits past the last pixel cleared, and pngcheck finds every file
// valid.
TEST(PngWriter, EveryShapeFilterAndLevelReadsBackExactly) {
    test::TempDir dir;
    std::vector<std::string> checked;
    for (const Shape& shape : kShapes) {
        for (const uint32_t width : {1u, 7u, 33u}) {
            const PngHeader header = HeaderFor(shape, width, 5);
            SCOPED_TRACE(Describe(header));
            const Bytes rows = MakeRows(header, width, 5, width);
            for (const Source source : {Source::TopDown, Source::BottomUp, Source::Made}) {
                SCOPED_TRACE(source == Source::TopDown ? "top-down" : source == Source::BottomUp ? "bottom-up" : "made");
                for (const PngFilterChoice filter : kFilters) {
                    SCOPED_TRACE("filter choice " + std::to_string(static_cast<int>(filter)));
                    PngOptions options;
                    options.filter = filter;
                    const Bytes file = Encode(header, rows, source, options);
                    ExpectSameImage(DecodeWithLibpng(file), header, rows);
                    ExpectStored(file, header, rows);
                    if (width == 33 && source == Source::Made)
                        checked.push_back(dir.Write("f" + std::to_string(checked.size()) + ".png", file));
                }
                for (const int level : {0, 1, 9, 12}) {
                    SCOPED_TRACE("level " + std::to_string(level));
                    PngOptions options;
                    options.level = level;
                    const Bytes file = Encode(header, rows, source, options);
                    ExpectSameImage(DecodeWithLibpng(file), header, rows);
                    ExpectStored(file, header, rows);
                    if (width == 7 && source == Source::TopDown)
                        checked.push_back(dir.Write("l" + std::to_string(checked.size()) + ".png", file));
                }
            }
        }
    }
    if (!test::png::HavePngcheck()) GTEST_SKIP() << "no pngcheck";
    EXPECT_EQ(test::png::PngcheckProblems(checked), "");
}

PngFrame FrameAt(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint16_t numerator, uint16_t denominator,
                 PngDispose dispose, PngBlend blend);

// What Pillow shows for a pixel of the rows, for the shapes of 8 bits or
// fewer per sample: grey scaled to 0..255, palette entries with their alpha.
std::array<uint8_t, 4> ExpectedRgba(const PngHeader& header, const Bytes& rows, uint32_t x, uint32_t y) {
    const size_t rowBytes = RowBytes(header, header.width);
    const uint8_t* row = rows.data() + y * rowBytes;
    const auto sample = [&](uint32_t index) -> uint32_t {
        const uint32_t bit = index * header.bitDepth;
        return (row[bit / 8] >> (8 - header.bitDepth - bit % 8)) & ((1u << header.bitDepth) - 1);
    };
    switch (header.colourType) {
        case PngColourType::Grey: {
            const uint32_t value = sample(x);
            const auto grey = static_cast<uint8_t>(value * 255 / ((1u << header.bitDepth) - 1));
            const bool clear = header.haveColourKey && value == header.keyRed;
            return {grey, grey, grey, static_cast<uint8_t>(clear ? 0 : 255)};
        }
        case PngColourType::Rgb: {
            const uint8_t* p = row + 3 * x;
            const bool clear = header.haveColourKey && p[0] == header.keyRed && p[1] == header.keyGreen &&
                               p[2] == header.keyBlue;
            return {p[0], p[1], p[2], static_cast<uint8_t>(clear ? 0 : 255)};
        }
        case PngColourType::Indexed: {
            const uint32_t index = sample(x);
            const PngColour colour = header.palette[index];
            const uint8_t alpha = index < header.paletteAlpha.size() ? header.paletteAlpha[index] : 255;
            return {colour.red, colour.green, colour.blue, alpha};
        }
        case PngColourType::GreyAlpha: return {row[2 * x], row[2 * x], row[2 * x], row[2 * x + 1]};
        case PngColourType::Rgba: return {row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]};
    }
    return {};
}

Bytes ExpectedRgbaRows(const PngHeader& header, const Bytes& rows) {
    Bytes rgba;
    for (uint32_t y = 0; y < header.height; ++y)
        for (uint32_t x = 0; x < header.width; ++x) {
            const std::array<uint8_t, 4> pixel = ExpectedRgba(header, rows, x, y);
            rgba.insert(rgba.end(), pixel.begin(), pixel.end());
        }
    return rgba;
}

// Pillow, a decoder that shares no code with libpng, shows the pixels the
// rows say, transparency included (a palette's alphas, an 8-bit grey or
// RGB colour key), and takes the physical pixel size.
TEST(PngWriter, PillowShowsThePixelsOfEveryEightBitShape) {
    if (!test::png::HavePillow()) GTEST_SKIP() << "no Pillow";
    test::TempDir dir;
    std::vector<std::pair<PngHeader, Bytes>> cases;
    for (const Shape& shape : kShapes) {
        if (shape.depth == 16) continue;
        PngHeader header = HeaderFor(shape, 13, 6);
        if (shape.type == PngColourType::Indexed) {
            header.paletteAlpha = {0, 128, 255, 7};
            header.paletteAlpha.resize(std::min<size_t>(4, header.palette.size()));
        }
        const Bytes rows = MakeRows(header, 13, 6, 5);
        if ((shape.type == PngColourType::Grey && shape.depth == 8) || shape.type == PngColourType::Rgb) {
            header.haveColourKey = true;  // the first pixel's colour
            header.keyRed = rows[0];
            header.keyGreen = rows[1];
            header.keyBlue = rows[2];
        }
        header.xPixelsPerMetre = 3780;
        header.yPixelsPerMetre = 3780;
        cases.emplace_back(header, Cleared(header, 13, rows));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const PngHeader& header = cases[i].first;
        SCOPED_TRACE(Describe(header));
        const std::string path = dir.Write("p" + std::to_string(i) + ".png", Encode(header, cases[i].second));
        const PillowImage image = DecodeWithPillow(path);
        ASSERT_TRUE(image.read);
        ASSERT_EQ(image.frames, 1);
        EXPECT_EQ(image.shown[0].width, header.width);
        EXPECT_EQ(image.shown[0].height, header.height);
        EXPECT_TRUE(image.shown[0].rgba == ExpectedRgbaRows(header, cases[i].second)) << "Pillow shows other pixels";
        const LibpngImage png = DecodeWithLibpng(test::ReadWholeFile(path));
        EXPECT_TRUE(png.havePhys);
        EXPECT_EQ(png.xPerMetre, 3780u);
        EXPECT_EQ(png.paletteAlpha, header.paletteAlpha);
        EXPECT_EQ(png.haveColourKey, header.haveColourKey);
    }
}

// The chunks PNG asks for, in its order, each with a good CRC; IHDR as the
// header says; compressed data over 1 MiB split into IDAT chunks of 1 MiB.
TEST(PngWriter, ChunksComeInOrderWithGoodCrcs) {
    PngHeader header = HeaderFor({PngColourType::Indexed, 8}, 300, 200);
    header.paletteAlpha = {0, 0, 9};
    header.xPixelsPerMetre = 2835;
    header.yPixelsPerMetre = 5670;
    std::vector<Chunk> chunks;
    ASSERT_TRUE(test::png::SplitChunks(Encode(header, MakeRows(header, 300, 200, 1)), chunks));
    std::vector<std::string> types;
    for (const Chunk& chunk : chunks) {
        EXPECT_TRUE(chunk.crcGood) << chunk.type;
        types.push_back(chunk.type);
    }
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "pHYs", "IDAT", "IEND"}));
    EXPECT_EQ(chunks[0].data, (Bytes{0, 0, 1, 44, 0, 0, 0, 200, 8, 3, 0, 0, 0}));
    EXPECT_EQ(chunks[1].data.size(), 768u);
    EXPECT_EQ(chunks[2].data, header.paletteAlpha);
    EXPECT_EQ(chunks[3].data, (Bytes{0, 0, 0x0B, 0x13, 0, 0, 0x16, 0x26, 1}));
    EXPECT_TRUE(chunks.back().data.empty());

    // Noise stored without compression: 3 MiB of data in four chunks.
    PngHeader large = HeaderFor({PngColourType::Rgb, 8}, 1024, 1024);
    Bytes noise(3u << 20);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(Mix(static_cast<uint32_t>(i)));
    PngOptions stored;
    stored.level = 0;
    const Bytes file = Encode(large, noise, Source::Made, stored);
    ASSERT_TRUE(test::png::SplitChunks(file, chunks));
    std::vector<size_t> idatSizes;
    for (const Chunk& chunk : chunks) {
        EXPECT_TRUE(chunk.crcGood) << chunk.type;
        if (chunk.type == "IDAT") idatSizes.push_back(chunk.data.size());
    }
    ASSERT_EQ(idatSizes.size(), 4u);
    for (size_t i = 0; i + 1 < idatSizes.size(); ++i) EXPECT_EQ(idatSizes[i], size_t{1} << 20);
    ExpectSameImage(DecodeWithLibpng(file), large, noise);
}

// A file descriptor and a stdio stream get the very bytes the memory sink
// gets.
TEST(PngWriter, EverySinkWritesTheSameFile) {
    const PngHeader header = HeaderFor({PngColourType::Rgb, 8}, 40, 30);
    const Bytes rows = MakeRows(header, 40, 30, 3);
    const Bytes expected = Encode(header, rows);
    test::TempDir dir;

    const std::string viaFd = dir.File("fd.png");
    const int fd = ::open(viaFd.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    PngFdSink fdSink(fd);
    PngWriter fdWriter(fdSink);
    EXPECT_TRUE(fdWriter.Begin(header) && fdWriter.WriteImage(PngRows::InMemory(rows.data(), 120)) &&
                fdWriter.Finish());
    ::close(fd);
    EXPECT_TRUE(test::ReadWholeFile(viaFd) == expected);

    const std::string viaStdio = dir.File("stdio.png");
    std::FILE* stream = std::fopen(viaStdio.c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    PngStdioSink stdioSink(stream);
    PngWriter stdioWriter(stdioSink);
    EXPECT_TRUE(stdioWriter.Begin(header) && stdioWriter.WriteImage(PngRows::InMemory(rows.data(), 120)) &&
                stdioWriter.Finish());
    std::fclose(stream);
    EXPECT_TRUE(test::ReadWholeFile(viaStdio) == expected);

    PngFdSink closed(-1);
    PngWriter refused(closed);
    EXPECT_FALSE(refused.Begin(header));
    EXPECT_EQ(refused.Error(), "cannot write the PNG");
}

// A picture whose filtered rows could not be held in memory is refused
// before a row is asked for.
TEST(PngWriter, APictureTooLargeToHoldIsRefused) {
    const PngHeader header = HeaderFor({PngColourType::Rgba, 16}, 0x7FFFFFFF, 0x7FFFFFFF);
    PngMemorySink sink;
    PngWriter writer(sink);
    ASSERT_TRUE(writer.Begin(header));
    EXPECT_FALSE(writer.WriteImage(PngRows::Made([](uint32_t, uint8_t*) { ADD_FAILURE() << "a row was asked for"; })));
    EXPECT_EQ(writer.Error(), "too large to hold in memory");
}

// Takes `room` bytes, then fails.
class FullSink : public PngSink {
public:
    explicit FullSink(size_t room) : room_(room) {}
    bool Write(const uint8_t*, size_t count) override {
        if (count > room_) return false;
        room_ -= count;
        return true;
    }

private:
    size_t room_;
};

// Wherever the output fills up, the call that meets it fails, says so, and
// so does every call after it.
TEST(PngWriter, AWriteThatFailsAnywhereFailsTheRest) {
    const PngHeader header = HeaderFor({PngColourType::Indexed, 4}, 20, 10);
    const Bytes rows = MakeRows(header, 20, 10, 2);
    const size_t whole = Encode(header, rows).size();
    for (size_t room = 0; room < whole; ++room) {
        SCOPED_TRACE("room for " + std::to_string(room) + " bytes");
        FullSink sink(room);
        PngWriter writer(sink);
        const bool begun = writer.Begin(header);
        const bool pictured = begun && writer.WriteImage(PngRows::InMemory(rows.data(), 10));
        const bool finished = pictured && writer.Finish();
        EXPECT_FALSE(finished);
        EXPECT_EQ(writer.Error(), "cannot write the PNG");
        EXPECT_FALSE(writer.WriteImage(PngRows::InMemory(rows.data(), 10)));
        EXPECT_FALSE(writer.Finish());
        EXPECT_EQ(writer.Error(), "cannot write the PNG") << "the first failure's reason stays";
    }
}

TEST(PngWriter, RefusesHeadersPngDoesNotAllow) {
    const auto with = [](const std::function<void(PngHeader&)>& change) {
        PngHeader header = HeaderFor({PngColourType::Rgb, 8}, 4, 4);
        change(header);
        return header;
    };
    const struct {
        const char* name;
        PngHeader header;
        const char* error;
    } cases[] = {
        {"no width", with([](PngHeader& h) { h.width = 0; }), "a PNG has at least one row and one column"},
        {"no height", with([](PngHeader& h) { h.height = 0; }), "a PNG has at least one row and one column"},
        {"2^31 wide", with([](PngHeader& h) { h.width = 0x80000000u; }), "too large for PNG"},
        {"colour type 1", with([](PngHeader& h) { h.colourType = static_cast<PngColourType>(1); }),
         "no such PNG colour type"},
        {"RGB 4-bit", with([](PngHeader& h) { h.bitDepth = 4; }), "no such PNG bit depth for the colour type"},
        {"indexed 16-bit",
         with([](PngHeader& h) {
             h.colourType = PngColourType::Indexed;
             h.bitDepth = 16;
             h.palette.resize(2);
         }),
         "no such PNG bit depth for the colour type"},
        {"grey 3-bit",
         with([](PngHeader& h) {
             h.colourType = PngColourType::Grey;
             h.bitDepth = 3;
         }),
         "no such PNG bit depth for the colour type"},
        {"indexed without a palette", with([](PngHeader& h) { h.colourType = PngColourType::Indexed; }),
         "a palette is for an indexed picture, and it needs one"},
        {"RGB with a palette", with([](PngHeader& h) { h.palette.resize(4); }),
         "a palette is for an indexed picture, and it needs one"},
        {"17 entries for 4 bits",
         with([](PngHeader& h) {
             h.colourType = PngColourType::Indexed;
             h.bitDepth = 4;
             h.palette.resize(17);
         }),
         "more palette entries than the bit depth can reach"},
        {"more alphas than entries",
         with([](PngHeader& h) {
             h.colourType = PngColourType::Indexed;
             h.palette.resize(2);
             h.paletteAlpha.resize(3);
         }),
         "more palette alphas than palette entries"},
        {"RGBA with a colour key", with([](PngHeader& h) {
             h.colourType = PngColourType::Rgba;
             h.haveColourKey = true;
         }),
         "a transparent colour is for grey or RGB pictures"},
        {"key past 8 bits",
         with([](PngHeader& h) {
             h.haveColourKey = true;
             h.keyGreen = 256;
         }),
         "the transparent colour is out of the bit depth's range"},
        {"pHYs past 2^31 - 1", with([](PngHeader& h) { h.xPixelsPerMetre = 0x80000000u; }),
         "pixels per metre too large for PNG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PngMemorySink sink;
        PngWriter writer(sink);
        EXPECT_FALSE(writer.Begin(c.header));
        EXPECT_EQ(writer.Error(), c.error);
        EXPECT_TRUE(sink.bytes.empty()) << "nothing is written for a header PNG does not allow";
    }
    for (const int level : {-2, 13}) {
        PngMemorySink sink;
        PngWriter writer(sink, PngOptions{level, PngFilterChoice::Automatic});
        EXPECT_FALSE(writer.Begin(with([](PngHeader&) {})));
        EXPECT_EQ(writer.Error(), "the compression level is from 0 to 12");
    }
}

// Without a level, a picture or frame of up to 512 KiB of filtered rows is
// compressed at level 6 and a larger one at level 2, each frame of an
// animation by its own size.
TEST(PngWriter, TheDefaultLevelGoesBySize) {
    const auto atLevel = [](const PngHeader& header, const Bytes& rows, int level) {
        PngOptions options;
        options.level = level;
        return Encode(header, rows, Source::TopDown, options);
    };
    const PngHeader small = HeaderFor({PngColourType::Rgb, 8}, 200, 100);  // 60,100 bytes filtered
    const Bytes smallRows = MakeRows(small, 200, 100, 1);
    EXPECT_TRUE(Encode(small, smallRows) == atLevel(small, smallRows, kPngSmallPictureLevel));
    EXPECT_FALSE(Encode(small, smallRows) == atLevel(small, smallRows, kPngLargePictureLevel));
    const PngHeader large = HeaderFor({PngColourType::Rgb, 8}, 600, 300);  // 540,300 bytes filtered
    const Bytes largeRows = MakeRows(large, 600, 300, 2);
    EXPECT_TRUE(Encode(large, largeRows) == atLevel(large, largeRows, kPngLargePictureLevel));
    EXPECT_FALSE(Encode(large, largeRows) == atLevel(large, largeRows, kPngSmallPictureLevel));

    // An animation of the large picture and then the small one as a frame:
    // the frame's data is what the small picture alone compresses to.
    PngMemorySink sink;
    PngWriter writer(sink);
    PngFrame whole = FrameAt(0, 0, 600, 300, 1, 10, PngDispose::None, PngBlend::Source);
    PngFrame part = FrameAt(5, 5, 200, 100, 1, 10, PngDispose::None, PngBlend::Source);
    ASSERT_TRUE(writer.BeginAnimation(large, 2, 0) &&
                writer.WriteFrame(whole, PngRows::InMemory(largeRows.data(), 1800)) &&
                writer.WriteFrame(part, PngRows::InMemory(smallRows.data(), 600)) && writer.Finish())
        << writer.Error();
    std::vector<Chunk> animation, still;
    ASSERT_TRUE(test::png::SplitChunks(sink.bytes, animation));
    ASSERT_TRUE(test::png::SplitChunks(Encode(small, smallRows), still));
    Bytes frameData, stillData;
    for (const Chunk& chunk : animation)
        if (chunk.type == "fdAT") frameData.insert(frameData.end(), chunk.data.begin() + 4, chunk.data.end());
    for (const Chunk& chunk : still)
        if (chunk.type == "IDAT") stillData.insert(stillData.end(), chunk.data.begin(), chunk.data.end());
    EXPECT_TRUE(frameData == stillData);
}

// ---- Animations -------------------------------------------------------------

struct AnimationFrame {
    PngFrame frame;
    Bytes rows;  // frame.width x frame.height, as PNG holds them
};

// The canvas (RGBA, 8 bits) after each frame of an RGBA animation, as the
// APNG rules compose it: a transparent black start, each frame blended onto
// its rectangle, then its dispose operation before the next.
std::vector<Bytes> Compose(uint32_t width, uint32_t height, const std::vector<AnimationFrame>& frames,
                           const std::function<std::array<uint8_t, 4>(const AnimationFrame&, uint32_t, uint32_t)>&
                               pixelOf) {
    Bytes canvas(static_cast<size_t>(width) * height * 4, 0);
    std::vector<Bytes> shown;
    for (const AnimationFrame& f : frames) {
        const Bytes before = canvas;
        for (uint32_t y = 0; y < f.frame.height; ++y)
            for (uint32_t x = 0; x < f.frame.width; ++x) {
                const std::array<uint8_t, 4> pixel = pixelOf(f, x, y);
                uint8_t* at = canvas.data() + ((f.frame.y + y) * width + f.frame.x + x) * 4;
                // Alphas are 0 or 255 here, so "over" is a choice, not a mix.
                if (f.frame.blend == PngBlend::Source || pixel[3] == 255) std::copy(pixel.begin(), pixel.end(), at);
            }
        shown.push_back(canvas);
        for (uint32_t y = 0; y < f.frame.height; ++y)
            for (uint32_t x = 0; x < f.frame.width; ++x) {
                const size_t at = ((f.frame.y + y) * width + f.frame.x + x) * 4;
                if (f.frame.dispose == PngDispose::Background) std::fill_n(canvas.begin() + at, 4, 0);
                if (f.frame.dispose == PngDispose::Previous) std::copy_n(before.begin() + at, 4, canvas.begin() + at);
            }
    }
    return shown;
}

// Rows for a frame with fully transparent and fully opaque pixels only.
Bytes RgbaFrameRows(uint32_t width, uint32_t height, uint32_t seed) {
    Bytes rows;
    for (uint32_t i = 0; i < width * height; ++i) {
        const uint32_t noise = Mix(seed * 1000 + i);
        const bool clear = (noise >> 24) % 3 == 0;
        rows.insert(rows.end(), {static_cast<uint8_t>(noise), static_cast<uint8_t>(noise >> 8),
                                 static_cast<uint8_t>(noise >> 16), static_cast<uint8_t>(clear ? 0 : 255)});
        if (clear) std::fill_n(rows.end() - 4, 3, 0);  // transparent black, as Pillow keeps it
    }
    return rows;
}

PngFrame FrameAt(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint16_t numerator, uint16_t denominator,
                 PngDispose dispose, PngBlend blend) {
    PngFrame frame;
    frame.x = x;
    frame.y = y;
    frame.width = width;
    frame.height = height;
    frame.delayNumerator = numerator;
    frame.delayDenominator = denominator;
    frame.dispose = dispose;
    frame.blend = blend;
    return frame;
}

struct Written {
    Bytes file;
    std::string error;
};

Written WriteAnimation(const PngHeader& header, uint32_t plays, const Bytes* picture,
                       const std::vector<AnimationFrame>& frames) {
    PngMemorySink sink;
    PngWriter writer(sink);
    const size_t pictureRowBytes = RowBytes(header, header.width);
    bool ok = writer.BeginAnimation(header, static_cast<uint32_t>(frames.size()), plays);
    if (ok && picture != nullptr)
        ok = writer.WriteImage(PngRows::InMemory(picture->data(), static_cast<ptrdiff_t>(pictureRowBytes)));
    for (const AnimationFrame& f : frames) {
        const size_t rowBytes = RowBytes(header, f.frame.width);
        ok = ok && writer.WriteFrame(f.frame, PngRows::Made([&f, rowBytes](uint32_t y, uint8_t* row) {
                 std::copy_n(f.rows.begin() + y * rowBytes, rowBytes, row);
             }));
    }
    ok = ok && writer.Finish();
    return {ok ? sink.bytes : Bytes{}, writer.Error()};
}

int DurationMs(const PngFrame& frame) {
    const int denominator = frame.delayDenominator == 0 ? 100 : frame.delayDenominator;
    return frame.delayNumerator * 1000 / denominator;
}

// The fcTL and fdAT chunks are numbered 0, 1, 2, ... in file order; acTL
// comes before the first IDAT and counts the frames.
void ExpectFrameChunksInOrder(const Bytes& file, uint32_t frames, uint32_t plays) {
    std::vector<Chunk> chunks;
    ASSERT_TRUE(test::png::SplitChunks(file, chunks));
    uint32_t next = 0, controls = 0;
    bool seenImageData = false, seenControl = false;
    for (const Chunk& chunk : chunks) {
        EXPECT_TRUE(chunk.crcGood) << chunk.type;
        if (chunk.type == "acTL") {
            EXPECT_FALSE(seenImageData);
            EXPECT_EQ(test::png::Be32(chunk.data.data()), frames);
            EXPECT_EQ(test::png::Be32(chunk.data.data() + 4), plays);
        } else if (chunk.type == "fcTL" || chunk.type == "fdAT") {
            EXPECT_EQ(test::png::Be32(chunk.data.data()), next++) << chunk.type;
            if (chunk.type == "fcTL") ++controls;
            seenControl = true;
        } else if (chunk.type == "IDAT") {
            seenImageData = true;
        }
    }
    EXPECT_TRUE(seenControl);
    EXPECT_EQ(controls, frames);
}

// An RGBA animation whose first frame is the picture: Pillow plays each
// frame onto the canvas as the APNG rules say (both blends, all three
// disposals, delays with a zero denominator), libpng reads the first frame
// as the picture, and pngcheck finds the file valid.
TEST(PngWriter, RgbaAnimationPlaysAsComposed) {
    const PngHeader header = HeaderFor({PngColourType::Rgba, 8}, 9, 7);
    const std::vector<AnimationFrame> frames = {
        {FrameAt(0, 0, 9, 7, 1, 10, PngDispose::None, PngBlend::Source), RgbaFrameRows(9, 7, 1)},
        {FrameAt(2, 1, 4, 3, 25, 100, PngDispose::Background, PngBlend::Over), RgbaFrameRows(4, 3, 2)},
        {FrameAt(5, 3, 4, 4, 3, 0, PngDispose::Previous, PngBlend::Over), RgbaFrameRows(4, 4, 3)},
        {FrameAt(0, 0, 6, 5, 7, 1000, PngDispose::None, PngBlend::Source), RgbaFrameRows(6, 5, 4)},
    };
    const Written written = WriteAnimation(header, 0, nullptr, frames);
    ASSERT_EQ(written.error, "");
    ExpectFrameChunksInOrder(written.file, 4, 0);
    ExpectSameImage(DecodeWithLibpng(written.file), header, frames[0].rows);

    test::TempDir dir;
    const std::string path = dir.Write("rgba.png", written.file);
    if (test::png::HavePngcheck()) {
        EXPECT_EQ(test::png::PngcheckProblems({path}), "");
    }
    if (!test::png::HavePillow()) GTEST_SKIP() << "no Pillow";
    const PillowImage image = DecodeWithPillow(path);
    ASSERT_TRUE(image.read);
    ASSERT_EQ(image.frames, 4);
    EXPECT_EQ(image.loop, 0);
    const std::vector<Bytes> expected =
        Compose(9, 7, frames, [](const AnimationFrame& f, uint32_t x, uint32_t y) {
            const uint8_t* p = f.rows.data() + (y * f.frame.width + x) * 4;
            return std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]};
        });
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(image.shown[i].duration, DurationMs(frames[i].frame));
        EXPECT_EQ(image.shown[i].disposal, static_cast<int>(frames[i].frame.dispose));
        EXPECT_EQ(image.shown[i].blend, static_cast<int>(frames[i].frame.blend));
        EXPECT_TRUE(image.shown[i].rgba == expected[i]) << "the canvas differs";
    }
}

// An indexed animation with a palette alpha and a picture of its own
// before the frames: viewers that do not animate (libpng) show the picture;
// Pillow shows it, then the frames, composed.
TEST(PngWriter, IndexedAnimationWithItsOwnPicture) {
    PngHeader header = HeaderFor({PngColourType::Indexed, 4}, 11, 6);
    // Entry 0 is transparent black (Pillow clears a disposed frame to it);
    // the rest are opaque.
    header.palette[0] = PngColour{};
    header.paletteAlpha = {0};
    const Bytes picture = Cleared(header, 11, MakeRows(header, 11, 6, 8));
    const auto indexRows = [&](uint32_t width, uint32_t height, uint32_t seed) {
        return Cleared(header, width, MakeRows(header, width, height, seed));
    };
    const std::vector<AnimationFrame> frames = {
        {FrameAt(0, 0, 11, 6, 1, 2, PngDispose::None, PngBlend::Source), indexRows(11, 6, 9)},
        {FrameAt(3, 2, 5, 3, 1, 4, PngDispose::Previous, PngBlend::Source), indexRows(5, 3, 10)},
        {FrameAt(6, 0, 5, 5, 1, 8, PngDispose::Background, PngBlend::Over), indexRows(5, 5, 11)},
    };
    const Written written = WriteAnimation(header, 3, &picture, frames);
    ASSERT_EQ(written.error, "");
    ExpectFrameChunksInOrder(written.file, 3, 3);
    ExpectSameImage(DecodeWithLibpng(written.file), header, picture);

    test::TempDir dir;
    const std::string path = dir.Write("indexed.png", written.file);
    if (test::png::HavePngcheck()) {
        EXPECT_EQ(test::png::PngcheckProblems({path}), "");
    }
    if (!test::png::HavePillow()) GTEST_SKIP() << "no Pillow";
    const PillowImage image = DecodeWithPillow(path);
    ASSERT_TRUE(image.read);
    ASSERT_EQ(image.frames, 4) << "the picture, then the three frames";
    EXPECT_EQ(image.loop, 3);
    EXPECT_TRUE(image.shown[0].rgba == ExpectedRgbaRows(header, picture));
    const std::vector<Bytes> expected =
        Compose(11, 6, frames, [&](const AnimationFrame& f, uint32_t x, uint32_t y) {
            PngHeader frameHeader = header;
            frameHeader.width = f.frame.width;
            frameHeader.height = f.frame.height;
            return ExpectedRgba(frameHeader, f.rows, x, y);
        });
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(image.shown[i + 1].duration, DurationMs(frames[i].frame));
        EXPECT_TRUE(image.shown[i + 1].rgba == expected[i]) << "the canvas differs";
    }
}

TEST(PngWriter, AnimationCallsOutOfOrderAreRefused) {
    const PngHeader header = HeaderFor({PngColourType::Rgba, 8}, 4, 4);
    const Bytes rows(4 * 4 * 4, 0x80);
    const PngRows whole = PngRows::InMemory(rows.data(), 16);
    const PngFrame full = FrameAt(0, 0, 4, 4, 1, 10, PngDispose::None, PngBlend::Source);
    const struct {
        const char* name;
        std::function<bool(PngWriter&)> calls;
        const char* error;
    } cases[] = {
        {"no frames", [&](PngWriter& w) { return w.BeginAnimation(header, 0, 0); },
         "an animation has 1 to 2^31 - 1 frames"},
        {"a frame in a still picture", [&](PngWriter& w) { return w.Begin(header) && w.WriteFrame(full, whole); },
         "frames go between BeginAnimation and Finish"},
        {"a frame before the start", [&](PngWriter& w) { return w.WriteFrame(full, whole); },
         "frames go between BeginAnimation and Finish"},
        {"begun twice", [&](PngWriter& w) { return w.Begin(header) && w.Begin(header); },
         "the PNG is already begun"},
        {"the picture twice",
         [&](PngWriter& w) { return w.Begin(header) && w.WriteImage(whole) && w.WriteImage(whole); },
         "the picture goes after Begin, once, and before any frame"},
        {"the picture after a frame",
         [&](PngWriter& w) {
             return w.BeginAnimation(header, 2, 0) && w.WriteFrame(full, whole) && w.WriteImage(whole);
         },
         "the picture goes after Begin, once, and before any frame"},
        {"one frame too many",
         [&](PngWriter& w) {
             return w.BeginAnimation(header, 1, 0) && w.WriteFrame(full, whole) && w.WriteFrame(full, whole);
         },
         "more frames than the animation was begun with"},
        {"one frame short",
         [&](PngWriter& w) { return w.BeginAnimation(header, 2, 0) && w.WriteFrame(full, whole) && w.Finish(); },
         "fewer frames than the animation was begun with"},
        {"no picture", [&](PngWriter& w) { return w.Begin(header) && w.Finish(); }, "no picture written"},
        {"a first frame short of the canvas",
         [&](PngWriter& w) {
             return w.BeginAnimation(header, 1, 0) &&
                    w.WriteFrame(FrameAt(0, 0, 3, 4, 1, 10, PngDispose::None, PngBlend::Source), whole);
         },
         "the first frame is the picture and must cover the canvas"},
        {"a frame past the canvas",
         [&](PngWriter& w) {
             return w.BeginAnimation(header, 2, 0) && w.WriteImage(whole) &&
                    w.WriteFrame(FrameAt(2, 1, 3, 2, 1, 10, PngDispose::None, PngBlend::Source), whole);
         },
         "the frame does not lie within the canvas"},
        {"an empty frame",
         [&](PngWriter& w) {
             return w.BeginAnimation(header, 2, 0) && w.WriteImage(whole) &&
                    w.WriteFrame(FrameAt(1, 1, 0, 2, 1, 10, PngDispose::None, PngBlend::Source), whole);
         },
         "the frame does not lie within the canvas"},
        {"dispose 3",
         [&](PngWriter& w) {
             return w.BeginAnimation(header, 1, 0) &&
                    w.WriteFrame(FrameAt(0, 0, 4, 4, 1, 10, static_cast<PngDispose>(3), PngBlend::Source), whole);
         },
         "no such dispose or blend operation"},
        {"written after the end",
         [&](PngWriter& w) { return w.Begin(header) && w.WriteImage(whole) && w.Finish() && w.Finish(); },
         "the PNG is already finished"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PngMemorySink sink;
        PngWriter writer(sink);
        EXPECT_FALSE(c.calls(writer));
        EXPECT_EQ(writer.Error(), c.error);
    }
}

}  // namespace
}  // namespace grafio::cli
