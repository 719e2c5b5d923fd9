// The PCX header stage, through READPCXFILE: which headers are read, the DIB
// header and colour table made of them, and which are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

#include "grafio/grafio.h"
#include "tests/support/dib_view.h"
#include "tests/support/pcx_files.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;
using test::DibView;
using test::pcx::PcxFields;
using test::Rgb;
using test::pcx::Shape;

class PcxHeader : public test::KernelCheckedTest {
protected:
    test::TempDir dir;
};

// The fixed palette for files without one, as the format's 16-colour
// fallback defines it.
const Rgb kFixedPalette[16] = {
    {0x00, 0x00, 0x00}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
    {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0x55, 0x55, 0x55}, {0x00, 0xAA, 0x00}, {0x00, 0x00, 0xAA},
    {0xFF, 0xFF, 0x55}, {0xFF, 0x55, 0xFF}, {0x55, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
};

// Distinct, recognisable colours for the header and the trailing block.
Rgb HeaderColour(uint32_t i) { return {uint8_t(10 * i + 1), uint8_t(10 * i + 2), uint8_t(10 * i + 3)}; }
Rgb TrailingColour(uint32_t i) { return {uint8_t(i), uint8_t(i / 2 + 1), uint8_t(255 - i)}; }

std::array<uint8_t, 48> ColourfulMap() {
    std::array<uint8_t, 48> map{};
    for (uint32_t i = 0; i < 16; ++i)
        for (uint32_t k = 0; k < 3; ++k) map[3 * i + k] = HeaderColour(i)[k];
    return map;
}

Bytes Trailing(bool black = false, uint8_t marker = 12) {
    std::array<uint8_t, 768> triples{};
    if (!black)
        for (uint32_t i = 0; i < 256; ++i)
            for (uint32_t k = 0; k < 3; ++k) triples[3 * i + k] = TrailingColour(i)[k];
    Bytes block = test::pcx::TrailingBlock(triples);
    block[0] = marker;
    return block;
}

// A complete file: an all-zero image of the header's shape, then `trailer`.
// (Headers that are refused get a few rows of something.)
Bytes WholeFile(const PcxFields& fields, const Bytes& trailer = {}) {
    const int lineBytes = fields.bytesPerLine > 0 ? fields.bytesPerLine * std::max<int>(fields.planes, 1) : 2;
    const int rows = std::clamp(fields.yMax - fields.yMin + 1, 1, 64);
    const Bytes decoded(static_cast<size_t>(lineBytes) * static_cast<size_t>(rows), 0);
    return test::pcx::PcxFile(fields, test::pcx::RunLengthEncode(decoded), trailer);
}

Bytes FirstBytes(Bytes file, size_t count) {
    file.resize(count);
    return file;
}

PcxFields With(PcxFields fields, const std::function<void(PcxFields&)>& change) {
    change(fields);
    return fields;
}

enum class Palette {
    Header,    // the header's colourMap
    Trailing,  // the 256-colour block at the end
    Fixed,     // the fixed 16-colour fallback
    Black,     // 256 black entries, biClrUsed 0
};

struct HeaderCase {
    const char* what;
    PcxFields fields;
    Bytes trailer;
    // Expected: DIB extents, bit count, biClrUsed, entries carried, stride, table.
    int32_t width, height;
    uint16_t bitCount;
    uint32_t clrUsed, entries, stride;
    Palette palette;
};

TEST_F(PcxHeader, HeadersGiveTheirDibHeaderAndColourTable) {
    const auto colourful = [](PcxFields& f) { f.colourMap = ColourfulMap(); };
    const auto version = [&](uint8_t v) {
        return [=](PcxFields& f) {
            f.colourMap = ColourfulMap();
            f.version = v;
        };
    };
    // A file ending in what looks like a trailing block, though its layout
    // cannot use 256 colours: its image data happen to hold these bytes.
    const Bytes lookalike = Trailing();

    const HeaderCase cases[] = {
        {"1 bit, 33 x 2", With(Shape(1, 1, 33, 2, 6), colourful), {}, 33, 2, 1, 2, 2, 8, Palette::Header},
        {"1 bit, 32 wide", With(Shape(1, 1, 32, 1, 4), colourful), {}, 32, 1, 1, 2, 2, 4, Palette::Header},
        {"1 bit, black header palette", Shape(1, 1, 33, 2, 6), {}, 33, 2, 1, 2, 2, 8, Palette::Fixed},
        {"4 bits, 9 wide", With(Shape(4, 1, 9, 3, 6), colourful), {}, 9, 3, 4, 16, 16, 8, Palette::Header},
        {"1 bit x 3 planes", With(Shape(1, 3, 9, 2, 2), colourful), {}, 9, 2, 4, 16, 16, 8, Palette::Header},
        {"1 bit x 4 planes", With(Shape(1, 4, 16, 2, 2), colourful), {}, 16, 2, 4, 16, 16, 8, Palette::Header},
        {"8 bits, 5 wide, trailing block", Shape(8, 1, 5, 2, 6), Trailing(), 5, 2, 8, 256, 256, 8, Palette::Trailing},
        {"8 bits, no marker at 769 from the end", With(Shape(8, 1, 5, 2, 6), colourful), Trailing(false, 0), 5, 2, 8,
         16, 16, 8, Palette::Header},
        {"8 bits, marker 12 but a black block", Shape(8, 1, 5, 2, 6), Trailing(true), 5, 2, 8, 0, 256, 8,
         Palette::Black},
        {"8 bits, file shorter than a trailing block", With(Shape(8, 1, 5, 2, 6), colourful), {}, 5, 2, 8, 16, 16, 8,
         Palette::Header},
        {"8 bits x 3 planes", Shape(8, 3, 5, 2, 6), {}, 5, 2, 24, 16, 16, 16, Palette::Fixed},
        {"8 bits x 4 planes", With(Shape(8, 4, 5, 2, 6), colourful), {}, 5, 2, 32, 16, 16, 20, Palette::Header},
        // The versions: 0, 1 and 3 carry no palette whatever colourMap holds.
        {"version 0", With(Shape(1, 4, 8, 1, 2), version(0)), {}, 8, 1, 4, 16, 16, 4, Palette::Fixed},
        {"version 1", With(Shape(1, 4, 8, 1, 2), version(1)), {}, 8, 1, 4, 16, 16, 4, Palette::Fixed},
        {"version 2", With(Shape(1, 4, 8, 1, 2), version(2)), {}, 8, 1, 4, 16, 16, 4, Palette::Header},
        {"version 3", With(Shape(1, 4, 8, 1, 2), version(3)), {}, 8, 1, 4, 16, 16, 4, Palette::Fixed},
        {"version 4", With(Shape(1, 4, 8, 1, 2), version(4)), {}, 8, 1, 4, 16, 16, 4, Palette::Header},
        {"version 2, black colourMap", With(Shape(1, 4, 8, 1, 2), [](PcxFields& f) { f.version = 2; }), {}, 8, 1, 4,
         16, 16, 4, Palette::Fixed},
        {"version 3, 8 bits with a trailing block", With(Shape(8, 1, 5, 2, 6), version(3)), Trailing(), 5, 2, 8, 16,
         16, 8, Palette::Fixed},
        {"version 4, 8 bits with a trailing block", With(Shape(8, 1, 5, 2, 6), version(4)), Trailing(), 5, 2, 8, 16,
         16, 8, Palette::Header},
        // Only an 8-bit single-plane image looks for the trailing block.
        {"1 bit ending in a look-alike block", With(Shape(1, 1, 33, 2, 6), colourful), lookalike, 33, 2, 1, 2, 2, 8,
         Palette::Header},
        {"4 bits ending in a look-alike block", With(Shape(4, 1, 9, 3, 6), colourful), lookalike, 9, 3, 4, 16, 16, 8,
         Palette::Header},
        {"4 planes ending in a look-alike block", With(Shape(1, 4, 16, 2, 2), colourful), lookalike, 16, 2, 4, 16,
         16, 8, Palette::Header},
        {"24 bits ending in a look-alike block", With(Shape(8, 3, 5, 2, 6), colourful), lookalike, 5, 2, 24, 16, 16,
         16, Palette::Header},
        // Extents: inclusive edges, anywhere in the signed 16-bit range.
        {"x 10 to 19, y 0 to 0", With(Shape(8, 1, 1, 1, 10), [](PcxFields& f) { f.xMin = 10, f.xMax = 19; }), {}, 10,
         1, 8, 16, 16, 12, Palette::Fixed},
        {"negative edges", With(Shape(1, 1, 1, 1, 2), [](PcxFields& f) { f.xMin = -5, f.xMax = 4, f.yMin = -3, f.yMax = -2; }),
         {}, 10, 2, 1, 2, 2, 4, Palette::Fixed},
        {"32767 wide", With(Shape(1, 1, 1, 1, 4096), [](PcxFields& f) { f.xMin = -16384, f.xMax = 16382; }), {},
         32767, 1, 1, 2, 2, 4096, Palette::Fixed},
        // bytesPerLine may be longer than a row needs, and odd.
        {"8 bits, 5 wide, bytesPerLine 5", Shape(8, 1, 5, 2, 5), Trailing(), 5, 2, 8, 256, 256, 8, Palette::Trailing},
        {"1 bit x 4, 17 wide, bytesPerLine 3", With(Shape(1, 4, 17, 1, 3), colourful), {}, 17, 1, 4, 16, 16, 12,
         Palette::Header},
        {"1 bit, 9 wide, bytesPerLine 40", With(Shape(1, 1, 9, 1, 40), colourful), {}, 9, 1, 1, 2, 2, 4,
         Palette::Header},
        // The encoding byte is not looked at.
        {"encoding 0", With(Shape(8, 1, 5, 2, 6), [](PcxFields& f) { f.encoding = 0; }), Trailing(), 5, 2, 8, 256,
         256, 8, Palette::Trailing},
    };

    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.Write("case.pcx", WholeFile(c.fields, c.trailer));
        DibView dib;
        ASSERT_TRUE(test::TakeDib(READPCXFILE(path.c_str()), dib));
        EXPECT_EQ(dib.width, c.width);
        EXPECT_EQ(dib.height, c.height);
        EXPECT_EQ(dib.bitCount, c.bitCount);
        EXPECT_EQ(dib.clrUsed, c.clrUsed);
        EXPECT_EQ(dib.clrImportant, c.clrUsed);
        EXPECT_EQ(dib.entries, c.entries);
        EXPECT_EQ(dib.stride, c.stride);
        EXPECT_EQ(dib.sizeImage, c.stride * static_cast<uint32_t>(c.height));
        EXPECT_EQ(dib.xPelsPerMeter, 0);
        EXPECT_EQ(dib.yPelsPerMeter, 0);
        for (uint32_t i = 0; i < dib.entries; ++i) {
            Rgb expected{0, 0, 0};
            switch (c.palette) {
                case Palette::Header: expected = HeaderColour(i); break;
                case Palette::Trailing: expected = TrailingColour(i); break;
                case Palette::Fixed: expected = kFixedPalette[i]; break;
                case Palette::Black: break;
            }
            EXPECT_EQ(dib.TableColour(i), expected) << "entry " << i;
            EXPECT_EQ(dib.Table()[4 * i + 3], 0) << "rgbReserved of entry " << i;
        }
    }
}

TEST_F(PcxHeader, BlackAndWhiteFromTheHeaderOrBlackAndRedWithout) {
    PcxFields fields = Shape(1, 1, 8, 1, 2);
    fields.colourMap[3] = fields.colourMap[4] = fields.colourMap[5] = 255;
    DibView dib;
    ASSERT_TRUE(test::TakeDib(READPCXFILE(dir.Write("bw.pcx", WholeFile(fields)).c_str()), dib));
    EXPECT_EQ(dib.TableColour(0), (Rgb{0, 0, 0}));
    EXPECT_EQ(dib.TableColour(1), (Rgb{255, 255, 255}));

    fields.colourMap = {};
    ASSERT_TRUE(test::TakeDib(READPCXFILE(dir.Write("none.pcx", WholeFile(fields)).c_str()), dib));
    EXPECT_EQ(dib.TableColour(0), (Rgb{0, 0, 0}));
    EXPECT_EQ(dib.TableColour(1), (Rgb{255, 0, 0}));
}

TEST_F(PcxHeader, HeadersThatMakeNoPictureAreRefused) {
    const auto edges = [](int16_t xMin, int16_t xMax, int16_t yMin, int16_t yMax) {
        return With(Shape(1, 1, 1, 1, 4096), [=](PcxFields& f) {
            f.xMin = xMin, f.xMax = xMax, f.yMin = yMin, f.yMax = yMax;
        });
    };
    const auto layout = [](uint8_t bits, uint8_t planes) { return Shape(bits, planes, 8, 2, 8); };
    struct Refusal {
        const char* what;
        Bytes file;
    } cases[] = {
        {"empty file", {}},
        {"127 bytes", FirstBytes(WholeFile(Shape(8, 1, 4, 1, 4)), 127)},
        {"manufacturer 0", WholeFile(With(Shape(8, 1, 4, 1, 4), [](PcxFields& f) { f.manufacturer = 0; }))},
        {"manufacturer 11", WholeFile(With(Shape(8, 1, 4, 1, 4), [](PcxFields& f) { f.manufacturer = 11; }))},
        // Extents below 1, or beyond what 16 bits hold.
        {"xMax below xMin", WholeFile(edges(5, 4, 0, 0))},
        {"yMax below yMin", WholeFile(edges(0, 0, 0, -1))},
        {"width 65536 (wraps to 0)", WholeFile(edges(-32768, 32767, 0, 0))},
        {"width 32768 (wraps negative)", WholeFile(edges(-1, 32766, 0, 0))},
        {"width 65535 (wraps to -1)", WholeFile(edges(-32768, 32766, 0, 0))},
        {"height 32768", WholeFile(edges(0, 0, -32768, -1))},
        // (bitsPerPixel, planes) pairs that make no picture.
        {"8 bits, 2 planes", WholeFile(layout(8, 2))},
        {"4 bits, 4 planes", WholeFile(layout(4, 4))},
        {"2 bits, 4 planes", WholeFile(layout(2, 4))},
        {"4 bits, 3 planes", WholeFile(layout(4, 3))},
        {"1 bit, 0 planes", WholeFile(layout(1, 0))},
        {"8 bits, 0 planes", WholeFile(layout(8, 0))},
        {"1 bit, 5 planes", WholeFile(layout(1, 5))},
        {"8 bits, 5 planes", WholeFile(layout(8, 5))},
        {"8 bits, 255 planes", WholeFile(layout(8, 255))},
        {"0 bits", WholeFile(layout(0, 1))},
        {"3 bits", WholeFile(layout(3, 1))},
        {"16 bits", WholeFile(layout(16, 1))},
        {"24 bits, 1 plane", WholeFile(layout(24, 1))},
        // bytesPerLine 0, negative, or shorter than one plane of a row.
        {"bytesPerLine 0", WholeFile(Shape(8, 1, 4, 2, 0))},
        {"bytesPerLine -2", WholeFile(Shape(8, 1, 4, 2, -2))},
        {"bytesPerLine 0x8000", WholeFile(Shape(8, 1, 4, 2, -32768))},
        {"1 bit, 9 wide, bytesPerLine 1", WholeFile(Shape(1, 1, 9, 2, 1))},
        {"4 bits, 9 wide, bytesPerLine 4", WholeFile(Shape(4, 1, 9, 2, 4))},
        {"8 bits, 5 wide, bytesPerLine 4", WholeFile(Shape(8, 1, 5, 2, 4))},
        {"1 bit x 4, 17 wide, bytesPerLine 2", WholeFile(Shape(1, 4, 17, 2, 2))},
        {"8 bits x 3, 5 wide, bytesPerLine 4", WholeFile(Shape(8, 3, 5, 2, 4))},
        {"8 bits x 4, 300 wide, bytesPerLine 299", WholeFile(Shape(8, 4, 300, 2, 299))},
    };
    for (const Refusal& c : cases) {
        const std::string path = dir.Write("bad.pcx", c.file);
        EXPECT_EQ(READPCXFILE(path.c_str()), 0) << c.what;
        test::ExpectNothingHeld(c.what);
    }
}

}  // namespace
}  // namespace grafio
