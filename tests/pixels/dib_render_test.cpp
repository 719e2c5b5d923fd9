// The DIB renderer on DIBs the tests build: each layout's pixels, the
// oddities real files carry, run-length and Huffman codes with every
// escape, refusals with their reasons, the caller's buffer, and seeded
// random DIBs against the plain reference renderer.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "grafio/grafio.h"
#include "pixels/dib_huffman.h"
#include "pixels/dib_kernels.h"
#include "pixels/dib_pixels.h"
#include "tests/pixels/reference_renderer.h"
#include "tests/pixels/render_support.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;
using test::DibRecipe;
using test::MakeDib;
using test::Rendered;
using test::RenderDib;
using test::SeededRandom;

using Pixel = std::array<uint8_t, 4>;
constexpr Pixel kClear = {0, 0, 0, 0};
constexpr Pixel kBlack = {0, 0, 0, 255};

// Colour-table entry i of the fixtures: distinct in every channel.
uint32_t Colour(uint32_t i) { return (10 * i + 5) << 16 | (20 * i + 7) << 8 | (30 * i + 9); }
Pixel PixelOf(uint32_t rgb, uint8_t alpha = 255) {
    return {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb), alpha};
}
std::vector<uint32_t> Table(uint32_t entries) {
    std::vector<uint32_t> table;
    for (uint32_t i = 0; i < entries; ++i) table.push_back(Colour(i));
    return table;
}

Rendered Render(const DibRecipe& recipe, size_t bitsOffset = 0) {
    const Bytes dib = MakeDib(recipe);
    return RenderDib(dib.data(), dib.size(), bitsOffset);
}

Pixel At(const Rendered& r, uint32_t x, uint32_t y) {
    const size_t at = 4 * (static_cast<size_t>(y) * r.picture.width + x);
    return {r.picture.pixels[at], r.picture.pixels[at + 1], r.picture.pixels[at + 2], r.picture.pixels[at + 3]};
}

// Every pixel, top row first.
void ExpectPixels(const Rendered& r, const std::vector<std::vector<Pixel>>& rows) {
    ASSERT_EQ(r.result, GRAFIO_OK) << r.info.detail;
    ASSERT_EQ(r.picture.height, rows.size());
    for (uint32_t y = 0; y < rows.size(); ++y) {
        ASSERT_EQ(r.picture.width, rows[y].size());
        for (uint32_t x = 0; x < rows[y].size(); ++x) {
            const Pixel got = At(r, x, y);
            EXPECT_EQ(got, rows[y][x]) << "pixel " << x << "," << y << ": got " << int(got[0]) << " " << int(got[1])
                                       << " " << int(got[2]) << " " << int(got[3]);
        }
    }
}

// ---- Uncompressed colour-table rows -------------------------------------

struct PaletteCase {
    const char* name;
    uint16_t bitCount;
    int32_t width;
    Bytes row;  // one stored row, padding included
    std::vector<uint32_t> indices;
};

TEST(DibRenderPalette, EveryBitCountReadsItsIndicesLeftmostInTheHighBits) {
    const PaletteCase cases[] = {
        {"1 bit across a byte", 1, 10, {0xA5, 0xC0, 0, 0}, {1, 0, 1, 0, 0, 1, 0, 1, 1, 1}},
        {"2 bits", 2, 5, {0x1B, 0x80, 0, 0}, {0, 1, 2, 3, 2}},
        {"4 bits, odd width", 4, 3, {0x4F, 0x70, 0, 0}, {4, 15, 7}},
        {"8 bits", 8, 3, {200, 0, 255, 0}, {200, 0, 255}},
    };
    for (const PaletteCase& c : cases) {
        SCOPED_TRACE(c.name);
        DibRecipe recipe;
        recipe.bitCount = c.bitCount;
        recipe.width = c.width;
        recipe.height = 1;
        recipe.colours = Table(1u << c.bitCount);
        recipe.bits = c.row;
        std::vector<Pixel> expected;
        for (uint32_t index : c.indices) expected.push_back(PixelOf(Colour(index)));
        ExpectPixels(Render(recipe), {expected});
    }
}

TEST(DibRenderPalette, RowsComeOutTopFirstWhicheverWayTheyAreStored) {
    DibRecipe recipe;
    recipe.width = 2;
    recipe.height = 2;  // bottom-up: the first stored row is the bottom one
    recipe.clrUsed = 4;
    recipe.colours = Table(4);
    recipe.bits = {0, 1, 0, 0, 2, 3, 0, 0};
    ExpectPixels(Render(recipe), {{PixelOf(Colour(2)), PixelOf(Colour(3))}, {PixelOf(Colour(0)), PixelOf(Colour(1))}});
    recipe.height = -2;
    const Rendered topDown = Render(recipe);
    EXPECT_EQ(topDown.info.top_down, 1);
    ExpectPixels(topDown, {{PixelOf(Colour(0)), PixelOf(Colour(1))}, {PixelOf(Colour(2)), PixelOf(Colour(3))}});
}

TEST(DibRenderPalette, IndicesPastAShortTableAreOpaqueBlackAndALongTableIsSkippedWhole) {
    DibRecipe recipe;
    recipe.width = 3;
    recipe.clrUsed = 2;
    recipe.colours = Table(2);
    recipe.bits = {0, 1, 7, 0};
    ExpectPixels(Render(recipe), {{PixelOf(Colour(0)), PixelOf(Colour(1)), kBlack}});
    // 300 entries at 8 bits: the bits follow all of them; 256 are indexable.
    recipe.clrUsed = 300;
    recipe.colours = Table(300);
    recipe.bits = {255, 1, 7, 0};
    const Rendered r = Render(recipe);
    EXPECT_EQ(r.info.colour_entries, 300u);
    ExpectPixels(r, {{PixelOf(Colour(255)), PixelOf(Colour(1)), PixelOf(Colour(7))}});
}

TEST(DibRenderPalette, CoreHeadersHaveRgbTriplesAndMayCarryAShortTable) {
    DibRecipe recipe;
    recipe.headerSize = 12;
    recipe.bitCount = 4;
    recipe.width = 2;
    recipe.colours = Table(16);
    recipe.bits = {0x3C, 0, 0, 0};
    ExpectPixels(Render(recipe), {{PixelOf(Colour(3)), PixelOf(Colour(12))}});
    // A core header cannot say how many entries it has: with 5 of the 16
    // and the rows ending the DIB, the table is what lies before them.
    recipe.colours = Table(5);
    const Rendered shortTable = Render(recipe);
    EXPECT_EQ(shortTable.info.colour_entries, 5u);
    ExpectPixels(shortTable, {{PixelOf(Colour(3)), kBlack}});
}

TEST(DibRenderPalette, Os2HeadersOfAnyLengthFrom16Bytes) {
    for (uint32_t headerSize : {16u, 20u, 36u, 64u}) {
        SCOPED_TRACE(headerSize);
        DibRecipe recipe;
        recipe.headerSize = headerSize;
        recipe.bitCount = 8;
        recipe.width = 2;
        recipe.colours = Table(256);
        recipe.bits = {9, 200, 0, 0};
        ExpectPixels(Render(recipe), {{PixelOf(Colour(9)), PixelOf(Colour(200))}});
    }
}

// ---- Direct rows ---------------------------------------------------------

TEST(DibRenderDirect, TwentyFourBitRowsAreBgrWithPadding) {
    DibRecipe recipe;
    recipe.bitCount = 24;
    recipe.width = 1;
    recipe.height = 2;
    recipe.bits = {1, 2, 3, 0, 4, 5, 6, 0};
    ExpectPixels(Render(recipe), {{Pixel{6, 5, 4, 255}}, {Pixel{3, 2, 1, 255}}});
}

TEST(DibRenderDirect, BiRgbDefaultsIgnoreTheUnusedBits) {
    // 16 bits: 5-5-5 with the top bit unused; 32 bits: BGRX, the fourth
    // byte not alpha.
    DibRecipe recipe;
    recipe.bitCount = 16;
    recipe.width = 2;
    recipe.bits = {0xFF, 0xFF, 0x21, 0x04};  // 0xFFFF (top bit set), 0x0421 = 1,1,1
    ExpectPixels(Render(recipe), {{Pixel{255, 255, 255, 255}, Pixel{8, 8, 8, 255}}});
    recipe.bitCount = 32;
    recipe.bits = {1, 2, 3, 0x80, 4, 5, 6, 0xFF};
    const Rendered r = Render(recipe);
    EXPECT_EQ(r.info.has_alpha, 0);
    ExpectPixels(r, {{Pixel{3, 2, 1, 255}, Pixel{6, 5, 4, 255}}});
}

struct FieldCase {
    const char* name;
    uint32_t headerSize;
    uint32_t compression;
    uint16_t bitCount;
    std::vector<uint32_t> masks;
    Bytes pixel;
    Pixel expected;
};

TEST(DibRenderDirect, BitFieldsInOrAfterTheHeaderScaleEachChannelExactly) {
    const FieldCase cases[] = {
        {"5-6-5 after a 40-byte header", 40, 3, 16, {0xF800, 0x07E0, 0x001F}, {0x10, 0x84}, {132, 130, 132, 255}},
        {"3-3-2: 5 of 7 is 182", 40, 3, 16, {0xE0, 0x1C, 0x03}, {0xB6, 0}, {182, 182, 170, 255}},
        {"8-bit lanes in a strange order", 40, 3, 32, {0xFF, 0xFF00, 0xFF0000}, {1, 2, 3, 4}, {1, 2, 3, 255}},
        {"highest bits used (xBGR)", 40, 3, 32, {0xFF000000, 0xFF0000, 0xFF00}, {0, 3, 2, 1}, {1, 2, 3, 255}},
        {"one 32-bit channel", 40, 3, 32, {0xFFFFFFFF, 0, 0}, {0, 0, 0, 0x80}, {128, 0, 0, 255}},
        {"an 18-bit channel", 40, 3, 32, {0x3FFFF, 0, 0}, {0xFF, 0xFF, 0x01, 0}, {127, 0, 0, 255}},
        {"an 18-bit channel, just past half", 40, 3, 32, {0x3FFFF, 0, 0}, {0, 0, 0x02, 0}, {128, 0, 0, 255}},
        {"masks in a 52-byte header: no alpha", 52, 3, 32, {0xFF0000, 0xFF00, 0xFF}, {1, 2, 3, 4}, {3, 2, 1, 255}},
        {"alpha in a 56-byte header", 56, 3, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {1, 2, 3, 4}, {3, 2, 1, 4}},
        {"alpha in a V5 header, 4-4-4-4", 124, 3, 16, {0xF00, 0xF0, 0xF, 0xF000}, {0x21, 0x43}, {51, 34, 17, 68}},
        {"BI_ALPHABITFIELDS: four masks after 40", 40, 6, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {1, 2, 3, 4},
         {3, 2, 1, 4}},
        {"V4 BI_RGB ignores its masks", 108, 0, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, {1, 2, 3, 4},
         {3, 2, 1, 255}},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        DibRecipe recipe;
        recipe.headerSize = c.headerSize;
        recipe.compression = c.compression;
        recipe.bitCount = c.bitCount;
        recipe.masks = c.masks;
        // A second pixel with alpha 0 (when there is alpha), so that the
        // first one's alpha is not taken for an unused channel.
        recipe.width = 2;
        recipe.bits = c.pixel;
        recipe.bits.insert(recipe.bits.end(), c.pixel.size(), 0);
        const Rendered r = Render(recipe);
        ASSERT_EQ(r.result, GRAFIO_OK) << r.info.detail;
        EXPECT_EQ(At(r, 0, 0), c.expected);
    }
}

TEST(DibRenderDirect, ScaleToByteIsRoundedExactForEveryWidth) {
    for (uint32_t bits = 1; bits <= 32; ++bits) {
        const uint64_t top = (uint64_t{1} << bits) - 1;
        DibChannel channel;
        channel.mask = static_cast<uint32_t>(top);
        channel.bits = bits;
        ChannelScale scale;
        scale.Set(channel);
        SeededRandom random(bits);
        for (int i = 0; i < 2000; ++i) {
            const uint64_t value = i < 3 ? (i == 0 ? 0 : i == 1 ? top : top / 2) : (random.Next() * 65536ull + random.Next()) & top;
            const long double exact = static_cast<long double>(value) * 255 / top;
            ASSERT_EQ(scale(static_cast<uint32_t>(value)), static_cast<int>(std::floor(exact + 0.5L)))
                << bits << " bits, value " << value;
        }
    }
}

TEST(DibRenderDirect, AnAlphaChannelZeroEverywhereIsUnusedAndOtherwiseReal) {
    DibRecipe recipe;
    recipe.headerSize = 124;
    recipe.compression = 3;
    recipe.bitCount = 32;
    recipe.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    recipe.width = 2;
    recipe.bits = {1, 2, 3, 0, 4, 5, 6, 0};
    Rendered r = Render(recipe);
    EXPECT_EQ(r.info.has_alpha, 0);
    ExpectPixels(r, {{Pixel{3, 2, 1, 255}, Pixel{6, 5, 4, 255}}});
    recipe.bits = {1, 2, 3, 0, 4, 5, 6, 0x80};
    r = Render(recipe);
    EXPECT_EQ(r.info.has_alpha, 1);
    ExpectPixels(r, {{Pixel{3, 2, 1, 0}, Pixel{6, 5, 4, 0x80}}});
    recipe.bits = {1, 2, 3, 0xFF, 4, 5, 6, 0xFF};  // alpha, but all opaque
    EXPECT_EQ(Render(recipe).info.has_alpha, 0);
}

TEST(DibRenderDirect, SixtyFourBitsAreLinearS2Dot13SamplesEncodedToSrgb) {
    auto sample = [](int32_t v, Bytes& out) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    DibRecipe recipe;
    recipe.bitCount = 64;
    recipe.width = 2;
    for (int32_t v : {8192, 4096, 0, 4096}) sample(v, recipe.bits);    // B G R A
    for (int32_t v : {-100, 9000, 20, 8192}) sample(v, recipe.bits);  // clamped; 20/8192 is in the linear toe
    const Rendered r = Render(recipe);
    EXPECT_EQ(r.info.has_alpha, 1);
    ExpectPixels(r, {{Pixel{0, 188, 255, 128}, Pixel{8, 255, 0, 255}}});
}

// ---- Run-length codes ----------------------------------------------------

DibRecipe RleSpec(uint32_t compression, int32_t width, int32_t height, Bytes bits) {
    DibRecipe recipe;
    recipe.compression = compression;
    recipe.bitCount = compression == 1 ? 8 : compression == 2 ? 4 : 24;
    recipe.width = width;
    recipe.height = height;
    recipe.colours = compression == 4 ? std::vector<uint32_t>{} : Table(16);
    recipe.clrUsed = static_cast<uint32_t>(recipe.colours.size());
    recipe.bits = std::move(bits);
    return recipe;
}

Pixel C(uint32_t i) { return PixelOf(Colour(i)); }

TEST(DibRenderRuns, Rle8RunsAbsoluteRunsAndEveryEscape) {
    // Bottom row first: a run of 2, an absolute run of 3 (padded), end of
    // line; then a delta right 1 and up 1, a run of 1, end of bitmap.
    const Bytes bits = {2, 5, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 1, 1, 1, 9, 0, 1};
    const Rendered r = Render(RleSpec(1, 5, 3, bits));
    EXPECT_EQ(r.info.layout, GRAFIO_DIB_RUN_LENGTH);
    EXPECT_EQ(r.info.has_alpha, 1);
    ExpectPixels(r, {{kClear, C(9), kClear, kClear, kClear},
                     {kClear, kClear, kClear, kClear, kClear},
                     {C(5), C(5), C(1), C(2), C(3)}});
}

TEST(DibRenderRuns, RunsAndDeltasNeverLeaveTheirRow) {
    // A run of 200 on a 3-pixel row, then a delta of 250 to the right: both
    // stop at the row's end; then a run on the next row.
    ExpectPixels(Render(RleSpec(1, 3, 2, {200, 4, 0, 2, 250, 0, 0, 0, 1, 6, 0, 1})),
                 {{C(6), kClear, kClear}, {C(4), C(4), C(4)}});
    // An absolute run longer than the row: its tail is dropped, and the
    // stream stays in step for the next code.
    ExpectPixels(Render(RleSpec(1, 2, 2, {0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 1, 7})),
                 {{C(7), kClear}, {C(1), C(2)}});
    // A delta past the top ends the picture.
    ExpectPixels(Render(RleSpec(1, 2, 2, {1, 3, 0, 2, 0, 9, 1, 4})), {{kClear, kClear}, {C(3), kClear}});
}

TEST(DibRenderRuns, AStreamCutShortKeepsWhatItHas) {
    // Inside an absolute run: the two bytes there are drawn.
    ExpectPixels(Render(RleSpec(1, 4, 1, {0, 4, 1, 2})), {{C(1), C(2), kClear, kClear}});
    // No end of bitmap at all, and a lone byte at the end.
    ExpectPixels(Render(RleSpec(1, 3, 2, {3, 2, 0, 0, 1})), {{kClear, kClear, kClear}, {C(2), C(2), C(2)}});
    // Nothing at all.
    ExpectPixels(Render(RleSpec(1, 1, 1, {})), {{kClear}});
}

TEST(DibRenderRuns, ACodeThatSkipsBillionsOfRowsIsAnsweredAtOnce) {
    // A header may announce 2^31 - 1 rows that two bytes of data leave
    // unset: describing it (which must find out whether any pixel is left
    // transparent) walked every one of them, a quarter of a minute under
    // the fuzzer. Whole rows are now skipped in one step.
    for (const Bytes& bits : {Bytes{0, 1}, Bytes{0, 2, 0, 255, 0, 2, 0, 255}, Bytes{0, 0, 0, 0}}) {
        const std::vector<uint8_t> dib = MakeDib(RleSpec(1, 3, 0x7FFFFFFF, bits));
        GRAFIO_DIB_INFO info;
        EXPECT_EQ(grafio_dib_describe(dib.data(), dib.size(), &info), GRAFIO_OK);
        EXPECT_EQ(info.height, 0x7FFFFFFFu);
        EXPECT_EQ(info.has_alpha, 1);
    }
}

TEST(DibRenderRuns, Rle4AlternatesNibblesHighFirst) {
    // A run of 5 of 1 and 2; an absolute run of 3 nibbles (2 bytes, even).
    const Rendered r = Render(RleSpec(2, 8, 1, {5, 0x12, 0, 3, 0x34, 0x50, 0, 1}));
    ExpectPixels(r, {{C(1), C(2), C(1), C(2), C(1), C(3), C(4), C(5)}});
    EXPECT_EQ(r.info.has_alpha, 0);
    // An absolute run of 5 nibbles is 3 bytes and a pad byte.
    ExpectPixels(Render(RleSpec(2, 6, 1, {0, 5, 0x12, 0x34, 0x50, 0xFF, 1, 0x66, 0, 1})),
                 {{C(1), C(2), C(3), C(4), C(5), C(6)}});
}

TEST(DibRenderRuns, Rle24RunsAreBgrTriplesAndAbsoluteRunsArePadded) {
    const Bytes bits = {2, 1, 2, 3, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 1};
    DibRecipe recipe = RleSpec(4, 5, 1, bits);
    recipe.headerSize = 64;  // OS/2 2.x: compression 4 is RLE24
    ExpectPixels(Render(recipe), {{Pixel{3, 2, 1, 255}, Pixel{3, 2, 1, 255}, Pixel{6, 5, 4, 255}, Pixel{9, 8, 7, 255},
                                 Pixel{12, 11, 10, 255}}});
}

TEST(DibRenderRuns, TopDownRunsAreRefused) {
    const Rendered r = Render(RleSpec(1, 2, -2, {2, 1, 0, 1}));
    EXPECT_EQ(r.result, GRAFIO_ERROR_CORRUPT);
    EXPECT_STRNE(r.info.detail, "");
}

// ---- Huffman 1D ------------------------------------------------------------

Bytes PackBits(const std::string& bits) {
    Bytes out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return out;
}

TEST(DibRenderHuffman, RowsOfAlternatingRunsFromWhite) {
    // Row 1 (bottom): EOL, white 3, black 4, white 3. Row 2: fill, EOL,
    // white 0, black 10. Then the bits stop: row 3 stays unset.
    const std::string bits = std::string("000000000001") + "1000" + "011" + "1000" + "0000" + "000000000001" +
                             "00110101" + "0000100";
    DibRecipe recipe;
    recipe.headerSize = 64;
    recipe.compression = 3;
    recipe.bitCount = 1;
    recipe.width = 10;
    recipe.height = 3;
    recipe.colours = {0xFFFFFF, 0x000000};
    recipe.bits = PackBits(bits);
    const Rendered r = Render(recipe);
    EXPECT_EQ(r.info.layout, GRAFIO_DIB_HUFFMAN);
    const Pixel w = {255, 255, 255, 255};
    const Pixel b = kBlack;
    ExpectPixels(r, {std::vector<Pixel>(10, kClear), std::vector<Pixel>(10, b), {w, w, w, b, b, b, b, w, w, w}});
}

TEST(DibRenderHuffman, CodeTablesArePrefixFree) {
    for (int colour = 0; colour < 2; ++colour) {
        uint32_t count = 0;
        const HuffmanCode* codes = DibHuffmanCodes(colour, count);
        ASSERT_EQ(count, 64u + 27u + 13u);
        double kraft = 0;
        for (uint32_t i = 0; i < count; ++i) {
            kraft += std::ldexp(1.0, -static_cast<int>(std::string(codes[i].bits).size()));
            for (uint32_t j = 0; j < count; ++j)
                if (i != j) {
                    EXPECT_NE(std::string(codes[j].bits).rfind(codes[i].bits, 0), 0u) << codes[i].bits;
                }
        }
        EXPECT_LT(kraft, 1.0);
    }
}

// ---- Where the bits are ----------------------------------------------------

TEST(DibRenderOffsets, AnExplicitOffsetFindsBitsAfterAGapAndBoundsTheTable) {
    DibRecipe recipe;
    recipe.width = 2;
    recipe.colours = Table(256);
    recipe.gap = 20;
    recipe.bits = {3, 4, 0, 0};
    const size_t offset = test::BitsOffsetOf(recipe);
    ExpectPixels(Render(recipe, offset), {{C(3), C(4)}});
    // Without it the bits are taken right after the table: the gap's bytes.
    const Rendered packed = Render(recipe);
    ASSERT_EQ(packed.result, GRAFIO_OK);
    EXPECT_EQ(packed.info.bits_offset, offset - 20);
    EXPECT_EQ(At(packed, 0, 0), C(0xEE));
    // An offset inside the table cuts the table there.
    const Rendered cut = Render(recipe, 40 + 4 * 3);
    EXPECT_EQ(cut.info.colour_entries, 3u);
    // Inside the header, or past the end.
    EXPECT_EQ(Render(recipe, 20).result, GRAFIO_ERROR_CORRUPT);
    EXPECT_EQ(Render(recipe, MakeDib(recipe).size() + 1).result, GRAFIO_ERROR_TRUNCATED);
}

// ---- Refusals ------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    DibRecipe recipe;
    size_t cut;  // bytes dropped from the end
    int reason;
};

DibRecipe Plain() {
    DibRecipe recipe;
    recipe.width = 4;
    recipe.height = 2;
    recipe.colours = Table(2);
    recipe.clrUsed = 2;
    recipe.bits = Bytes(8, 1);
    return recipe;
}

template <class Change>
DibRecipe With(Change change) {
    DibRecipe recipe = Plain();
    change(recipe);
    return recipe;
}

TEST(DibRenderRefusals, EachReasonForItsCase) {
    const RefusalCase cases[] = {
        {"a header size no kind has", With([](DibRecipe& s) { s.headerSize = 66; }), 0, GRAFIO_ERROR_UNSUPPORTED},
        {"no width", With([](DibRecipe& s) { s.width = 0; }), 0, GRAFIO_ERROR_NO_IMAGE},
        {"no height", With([](DibRecipe& s) { s.height = 0; }), 0, GRAFIO_ERROR_NO_IMAGE},
        {"a negative width", With([](DibRecipe& s) { s.width = -4; }), 0, GRAFIO_ERROR_CORRUPT},
        {"two planes", With([](DibRecipe& s) { s.planes = 2; }), 0, GRAFIO_ERROR_CORRUPT},
        {"3 bits a pixel", With([](DibRecipe& s) { s.bitCount = 3; }), 0, GRAFIO_ERROR_UNSUPPORTED},
        {"RLE8 at 4 bits", With([](DibRecipe& s) { s.bitCount = 4, s.compression = 1; }), 0, GRAFIO_ERROR_CORRUPT},
        {"bit fields at 24 bits", With([](DibRecipe& s) { s.bitCount = 24, s.compression = 3; }), 0,
         GRAFIO_ERROR_CORRUPT},
        {"a mask with a hole", With([](DibRecipe& s) { s.bitCount = 16, s.compression = 3, s.masks = {0x5, 0x30, 0xC0}; }),
         0, GRAFIO_ERROR_UNSUPPORTED},
        {"BI_JPEG", With([](DibRecipe& s) { s.bitCount = 0, s.compression = 4; }), 0, GRAFIO_ERROR_UNSUPPORTED},
        {"BI_PNG", With([](DibRecipe& s) { s.bitCount = 0, s.compression = 5; }), 0, GRAFIO_ERROR_UNSUPPORTED},
        {"CMYK", With([](DibRecipe& s) { s.compression = 11; }), 0, GRAFIO_ERROR_UNSUPPORTED},
        {"rows cut short", Plain(), 5, GRAFIO_ERROR_TRUNCATED},
        {"a table past the end", With([](DibRecipe& s) { s.clrUsed = 1000; }), 0, GRAFIO_ERROR_TRUNCATED},
        {"masks past the end", With([](DibRecipe& s) { s.bitCount = 16, s.compression = 3, s.colours = {}, s.clrUsed = 0,
                                                     s.bits = {}; }), 0, GRAFIO_ERROR_TRUNCATED},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes dib = MakeDib(c.recipe);
        dib.resize(dib.size() - c.cut);
        GRAFIO_DIB_INFO info;
        EXPECT_EQ(grafio_dib_describe(dib.data(), dib.size(), &info), c.reason);
        ASSERT_NE(info.detail, nullptr);
        EXPECT_STRNE(info.detail, "");
        uint8_t out[4 * 4 * 2];
        EXPECT_EQ(grafio_dib_to_rgba(dib.data(), dib.size(), out, 16, sizeof out, GRAFIO_CHANNELS_RGBA), c.reason);
    }
    // The last row's padding may be missing.
    Bytes dib = MakeDib(With([](DibRecipe& s) { s.width = 3; }));
    dib.resize(dib.size() - 1);
    GRAFIO_DIB_INFO info;
    EXPECT_EQ(grafio_dib_describe(dib.data(), dib.size(), &info), GRAFIO_OK);
    // Embedded files are named as such.
    dib = MakeDib(With([](DibRecipe& s) { s.bitCount = 0, s.compression = 5; }));
    grafio_dib_describe(dib.data(), dib.size(), &info);
    EXPECT_EQ(info.layout, GRAFIO_DIB_EMBEDDED);
    // Too short for any header, or a header longer than the DIB.
    EXPECT_EQ(grafio_dib_describe(dib.data(), 3, &info), GRAFIO_ERROR_TRUNCATED);
    EXPECT_EQ(grafio_dib_describe(dib.data(), 30, &info), GRAFIO_ERROR_TRUNCATED);
    EXPECT_EQ(grafio_dib_describe(nullptr, 0, &info), GRAFIO_ERROR_ARGUMENT);
    EXPECT_EQ(grafio_dib_describe(dib.data(), dib.size(), nullptr), GRAFIO_ERROR_ARGUMENT);
}

// ---- The caller's buffer ---------------------------------------------------------

TEST(DibRenderOutput, StrideSizeAndOrderAreTheCallers) {
    const Bytes dib = MakeDib(Plain());  // 4 x 2
    std::vector<uint8_t> out(200, 0x77);
    EXPECT_EQ(grafio_dib_to_rgba(dib.data(), dib.size(), out.data(), 15, out.size(), GRAFIO_CHANNELS_RGBA),
              GRAFIO_ERROR_ARGUMENT);
    EXPECT_EQ(grafio_dib_to_rgba(dib.data(), dib.size(), out.data(), 20, 39, GRAFIO_CHANNELS_RGBA),
              GRAFIO_ERROR_ARGUMENT);
    EXPECT_EQ(grafio_dib_to_rgba(dib.data(), dib.size(), out.data(), 20, out.size(), 7), GRAFIO_ERROR_ARGUMENT);
    EXPECT_EQ(grafio_dib_to_rgba(dib.data(), dib.size(), nullptr, 20, 40, GRAFIO_CHANNELS_RGBA), GRAFIO_ERROR_ARGUMENT);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0x77), 200);
    // A stride of 20 for rows of 16 bytes: the 4 bytes after each row stay.
    ASSERT_EQ(grafio_dib_to_rgba(dib.data(), dib.size(), out.data(), 20, 40, GRAFIO_CHANNELS_BGRA), GRAFIO_OK);
    const Pixel one = C(1);
    EXPECT_EQ(out[0], one[2]);
    EXPECT_EQ(out[1], one[1]);
    EXPECT_EQ(out[2], one[0]);
    EXPECT_EQ(out[3], 255);
    for (size_t i = 16; i < 20; ++i) EXPECT_EQ(out[i], 0x77);
    for (size_t i = 36; i < out.size(); ++i) EXPECT_EQ(out[i], 0x77);
}

TEST(DibRenderOutput, BlocksFromEveryReaderRenderThroughTheirHandle) {
    for (const char* name : {"grafio.bmp", "grafio.gif", "grafio.pcx"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(GRAFIO_SOURCE_DIR) + "/samples/" + name;
        const std::string extension = path.substr(path.size() - 3);
        const GRAFIO_HGLOBAL block = extension == "bmp"   ? READBITMAPFILE(path.c_str())
                                     : extension == "gif" ? READGIFFILE(path.c_str())
                                                          : READPCXFILE(path.c_str());
        ASSERT_NE(block, 0);
        const Bytes bytes = test::TakeBlock(block);
        const Rendered direct = RenderDib(bytes.data(), bytes.size());
        ASSERT_EQ(direct.result, GRAFIO_OK) << direct.info.detail;
        const GRAFIO_HGLOBAL again = extension == "bmp"   ? READBITMAPFILE(path.c_str())
                                     : extension == "gif" ? READGIFFILE(path.c_str())
                                                          : READPCXFILE(path.c_str());
        std::vector<uint8_t> out(direct.picture.pixels.size());
        EXPECT_EQ(grafio_block_to_rgba(again, out.data(), 4 * size_t{direct.picture.width}, out.size(),
                                       GRAFIO_CHANNELS_RGBA),
                  GRAFIO_OK);
        grafio_block_free(again);
        EXPECT_EQ(out, direct.picture.pixels);
        test::ExpectNothingHeld(name);
    }
    uint8_t pixel[4];
    EXPECT_EQ(grafio_block_to_rgba(0, pixel, 4, 4, GRAFIO_CHANNELS_RGBA), GRAFIO_ERROR_ARGUMENT);
}

// ---- Against the reference renderer -------------------------------------------------

// Random DIBs from a menu of layouts, with random bits and now and then a
// damaged field: the renderer and the plain reference must agree on every
// one, pixels and refusals, with the renderer's plain row loops and with its
// vector ones.
class DibRenderReference : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { DibUsePlainKernels(GetParam()); }
    void TearDown() override { DibUsePlainKernels(false); }
};

INSTANTIATE_TEST_SUITE_P(RowLoops, DibRenderReference, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Plain" : "Best"; });

TEST_P(DibRenderReference, SeededRandomDibsAgreeWithThePlainRenderer) {
    struct Layout {
        uint32_t headerSize, compression;
        uint16_t bitCount;
        std::vector<uint32_t> masks;
    };
    const std::vector<Layout> layouts = {
        {40, 0, 1, {}},   {40, 0, 2, {}},    {40, 0, 4, {}},   {12, 0, 8, {}},  {64, 0, 8, {}},
        {40, 0, 16, {}},  {40, 0, 24, {}},   {40, 0, 32, {}},  {40, 0, 64, {}}, {40, 1, 8, {}},
        {40, 2, 4, {}},   {64, 4, 24, {}},   {64, 3, 1, {}},   {40, 3, 16, {0xF800, 0x7E0, 0x1F}},
        {124, 3, 32, {0xFFC00000, 0x3FF000, 0xFFC, 0x3}}, {56, 3, 16, {0x1, 0x3FE, 0xC00, 0xF000}},
        {40, 6, 32, {0x7F, 0x7FFFF80, 0xF8000000, 0}},
        {40, 3, 32, {0xFF00, 0xFF0000, 0xFF000000, 0}},  {56, 3, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
    };
    SeededRandom random(15);
    for (int n = 0; n < 3000; ++n) {
        const Layout& layout = layouts[random.Below(static_cast<uint32_t>(layouts.size()))];
        DibRecipe recipe;
        recipe.headerSize = layout.headerSize;
        recipe.compression = layout.compression;
        recipe.bitCount = layout.bitCount;
        recipe.masks = layout.masks;
        recipe.width = 1 + static_cast<int32_t>(random.Below(random.Below(4) == 0 ? 90 : 40));
        recipe.height = 1 + static_cast<int32_t>(random.Below(12));
        if (layout.compression == 0 && random.Below(4) == 0) recipe.height = -recipe.height;
        if (layout.bitCount <= 8) recipe.colours = Table(random.Below(4) == 0 ? random.Below(300) : 1u << layout.bitCount);
        if (layout.headerSize != 12 && !recipe.colours.empty()) recipe.clrUsed = static_cast<uint32_t>(recipe.colours.size());
        const size_t stride = (static_cast<size_t>(recipe.width) * layout.bitCount + 31) / 32 * 4;
        const size_t bytes = layout.compression == 0 || layout.compression == 3 || layout.compression == 6
                                 ? stride * std::abs(recipe.height)
                                 : random.Below(600);
        for (size_t i = 0; i < bytes; ++i) {
            // Run-length streams with many escapes and small counts.
            const uint32_t roll = random.Below(8);
            recipe.bits.push_back(layout.compression != 0 && roll < 3 ? static_cast<uint8_t>(roll) : random.Byte());
        }
        if (random.Below(5) == 0) recipe.bits.resize(random.Below(static_cast<uint32_t>(recipe.bits.size() + 1)));
        recipe.gap = random.Below(6) == 0 ? random.Below(9) : 0;
        Bytes dib = MakeDib(recipe);
        if (random.Below(10) == 0) dib[random.Below(static_cast<uint32_t>(std::min<size_t>(dib.size(), 60)))] = random.Byte();
        const size_t bitsOffset = recipe.gap != 0 && random.Below(2) == 0 ? test::BitsOffsetOf(recipe) : 0;
        SCOPED_TRACE("case " + std::to_string(n));
        // (A damaged header may claim a picture too large to render here.)
        const test::ReferencePicture reference = test::ReferenceRender(dib.data(), dib.size(), bitsOffset, 1u << 20);
        GRAFIO_DIB_INFO info;
        const int described = grafio_dib_describe_at(dib.data(), dib.size(), bitsOffset, &info);
        ASSERT_EQ(described == GRAFIO_OK, reference.ok) << described << " " << info.detail;
        if (!reference.ok || reference.rgba.empty()) continue;
        const Rendered r = RenderDib(dib.data(), dib.size(), bitsOffset);
        ASSERT_EQ(r.picture.pixels, reference.rgba);
        bool belowOpaque = false;
        for (size_t i = 3; i < reference.rgba.size(); i += 4) belowOpaque = belowOpaque || reference.rgba[i] != 255;
        ASSERT_EQ(r.info.has_alpha != 0, belowOpaque);
    }
}

}  // namespace
}  // namespace grafio
