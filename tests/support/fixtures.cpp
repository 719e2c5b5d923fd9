#include "tests/support/fixtures.h"

#include <array>

#include "tests/support/bmp_files.h"
#include "tests/support/gif_files.h"
#include "tests/support/pcx_files.h"

namespace grafio::test {
namespace {

// Colour indices below `entries` in a pattern that is neither flat nor noise.
Bytes Indices(uint32_t width, uint32_t height, uint32_t entries) {
    Bytes pixels(size_t{width} * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) pixels[size_t{y} * width + x] = (x * 7 + y * 3 + x / 5) % entries;
    return pixels;
}

// ---- GIF ----------------------------------------------------------------------

// Files that between them reach every path of the decoder: each depth, small
// and odd widths, interlacing, local tables, "uncompressed" data, a full
// table without a clear, tiny sub-blocks, codes beyond the table, random
// code streams, data that end early, a refusal, and one file larger than a
// load of the byte source.
std::vector<NamedFile> GifFixtures() {
    std::vector<NamedFile> files;
    auto add = [&](const std::string& name, const gif::GifDescription& description) {
        files.push_back({name + ".gif", gif::MakeGif(description)});
    };

    // Every pixel a root code, after a graphic control extension.
    const struct {
        const char* name;
        uint32_t width, height, entries;
        bool local, interlaced;
    } uncompressed[] = {
        {"uncompressed-interlaced-1bit-local", 13, 11, 2, true, true},
        {"uncompressed-interlaced-4bit", 21, 17, 8, false, true},
        {"uncompressed-local-8bit", 33, 5, 64, true, false},
        {"uncompressed-interlaced-8bit", 17, 9, 256, false, true},
    };
    for (const auto& u : uncompressed) {
        gif::GifDescription description;
        description.width = u.width;
        description.height = u.height;
        (u.local ? description.localTable : description.globalTable) = gif::Palette(u.entries, u.entries);
        description.interlaced = u.interlaced;
        description.beforeImage = {0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};  // graphic control: nothing set
        const uint32_t minimumCodeSize = gif::MinimumCodeSizeFor(u.entries);
        const Bytes picture = Indices(u.width, u.height, u.entries);
        gif::EncodeOptions options;
        options.uncompressed = true;
        description.imageData = gif::ImageData(u.interlaced ? gif::Interlace(picture, u.width, u.height) : picture,
                                               minimumCodeSize, options);
        add(u.name, description);
    }

    // Each table size at widths 1, 7 (interlaced) and 33 (a local table).
    for (uint32_t colours : {2u, 4u, 16u, 256u}) {
        for (uint32_t width : {1u, 7u, 33u}) {
            gif::GifDescription description;
            description.width = width;
            description.height = 9;
            description.globalTable = gif::Palette(colours);
            description.minimumCodeSize = gif::MinimumCodeSizeFor(colours);
            description.pixels = gif::TestPixels(width, 9, colours, width + colours);
            description.interlaced = width == 7;
            if (width == 33) {
                description.localTable = gif::Palette(colours, 3);
                description.globalTable.clear();
            }
            add("lzw-" + std::to_string(colours) + "colours-" + std::to_string(width) + "wide" +
                    (width == 7 ? "-interlaced" : width == 33 ? "-local" : ""),
                description);
        }
    }

    gif::GifDescription full;
    full.width = 150;
    full.height = 60;
    full.globalTable = gif::Palette(256);
    full.pixels = gif::TestPixels(150, 60, 256, 4);
    gif::EncodeOptions noClear;
    noClear.clearWhenFull = false;
    full.imageData = gif::ImageData(full.pixels, 8, noClear, 37);
    add("full-table-no-clear-37-byte-sub-blocks", full);

    // Minimum code size 2: 7 is beyond the table (read as 6), 15 later on.
    gif::GifDescription beyond;
    beyond.width = 6;
    beyond.height = 4;
    beyond.globalTable = gif::Palette(4);
    beyond.imageData =
        ByteWriter().u8(2).raw(gif::SubBlocks(gif::PackCodes(2, {1, 6, 7, 2, 7, 4, 7, 3, 15, 8, 9, 5}), 3)).bytes();
    add("codes-beyond-the-table", beyond);

    // Random codes of every kind in sub-blocks of 11 bytes, no end code.
    gif::CodeMix noEnd;
    noEnd.end = 0;
    for (uint32_t minimumCodeSize : {2u, 5u, 8u, 9u}) {
        gif::GifDescription random;
        random.width = 3;
        random.height = 400;
        random.globalTable = gif::Palette(1u << (minimumCodeSize < 8 ? minimumCodeSize : 8));
        random.imageData = ByteWriter()
                               .u8(minimumCodeSize)
                               .raw(gif::SubBlocks(gif::PackCodes(minimumCodeSize, gif::RandomCodes(minimumCodeSize, 150,
                                                                                                    minimumCodeSize + 70,
                                                                                                    noEnd)),
                                                   11))
                               .bytes();
        add("random-codes-minimum-size-" + std::to_string(minimumCodeSize), random);
    }

    // Data that end, file and all, after two of five rows: those two are kept.
    gif::GifDescription cut;
    cut.width = 6;
    cut.height = 5;
    cut.globalTable = gif::Palette(4, 9);
    const Bytes twoRows = gif::TestPixels(6, 2, 4, 9);
    gif::EncodeOptions withoutEnd;
    withoutEnd.endCode = false;
    const std::vector<uint32_t> codes = gif::LzwEncodeCodes(twoRows, 2, withoutEnd);
    cut.imageData = ByteWriter().u8(2).raw(gif::SubBlocks(gif::PackCodes(2, codes), 255, false)).bytes();
    cut.afterImage.clear();
    add("ends-after-two-of-five-rows", cut);

    // Refused: a minimum code size outside 2 to 9.
    gif::GifDescription wrongCodeSize;
    wrongCodeSize.width = 4;
    wrongCodeSize.height = 2;
    wrongCodeSize.globalTable = gif::Palette(4);
    wrongCodeSize.imageData = ByteWriter().u8(10).raw(gif::SubBlocks({0x00, 0x04})).bytes();
    add("refused-minimum-code-size-10", wrongCodeSize);

    // Larger than one 32 KiB load.
    gif::GifDescription large;
    large.width = 300;
    large.height = 300;
    large.globalTable = gif::Palette(256);
    large.pixels = gif::TestPixels(300, 300, 256, 5);
    add("larger-than-a-load-8bit", large);
    return files;
}

// ---- PCX ----------------------------------------------------------------------

struct PcxCase {
    const char* name;
    uint8_t version, bitsPerPixel, planes;
    uint16_t width, height, bytesPerLine;
    enum { None, Black, Pattern } trailing;
    bool blackHeaderPalette;
};

Bytes PcxFixture(const PcxCase& c) {
    pcx::PcxFields fields = pcx::Shape(c.bitsPerPixel, c.planes, c.width, c.height, c.bytesPerLine);
    fields.version = c.version;
    if (!c.blackHeaderPalette) {
        const Bytes colours = PatternBytes(48, 48);
        std::copy(colours.begin(), colours.end(), fields.colourMap.begin());
    }
    const size_t lineLength = size_t{c.planes} * c.bytesPerLine;
    const Bytes lines = PatternBytes(lineLength * c.height, c.width);
    pcx::PacketVariation perLine;
    perLine.lineLength = lineLength;
    std::array<uint8_t, 768> triples{};
    if (c.trailing == PcxCase::Pattern) {
        const Bytes colours = PatternBytes(768, 5);
        std::copy(colours.begin(), colours.end(), triples.begin());
    }
    return pcx::PcxFile(fields, pcx::RunLengthEncode(lines, perLine),
                        c.trailing == PcxCase::None ? Bytes{} : pcx::TrailingBlock(triples));
}

// Every layout that makes a picture, in the versions whose palettes differ,
// and one that does not.
std::vector<NamedFile> PcxFixtures() {
    const PcxCase cases[] = {
        {"planar-3x1bit-v2", 2, 1, 3, 13, 7, 2, PcxCase::None, false},
        {"planar-4x1bit-v0", 0, 1, 4, 19, 6, 4, PcxCase::None, false},
        {"planar-4x1bit-v5-black-header-palette", 5, 1, 4, 9, 3, 2, PcxCase::None, true},
        {"1bit-v5", 5, 1, 1, 21, 5, 4, PcxCase::None, false},
        {"4bit-v4", 4, 4, 1, 11, 3, 6, PcxCase::None, false},
        {"4bit-v3", 3, 4, 1, 7, 4, 4, PcxCase::None, false},
        {"8bit-trailing-palette", 5, 8, 1, 9, 6, 10, PcxCase::Pattern, false},
        {"8bit-black-trailing-palette", 5, 8, 1, 7, 4, 8, PcxCase::Black, false},
        {"8bit-without-trailing-palette", 5, 8, 1, 5, 3, 6, PcxCase::None, false},
        {"8bit-odd-bytes-per-line", 5, 8, 1, 6, 5, 7, PcxCase::Pattern, false},
        {"24bit", 5, 8, 3, 7, 5, 8, PcxCase::None, false},
        {"32bit", 5, 8, 4, 9, 5, 10, PcxCase::None, false},
        // Data longer than the 128 KiB read buffer before the trailing palette.
        {"8bit-larger-than-the-read-buffer", 5, 8, 1, 301, 500, 302, PcxCase::Pattern, false},
        // Four colours: 1 bit in 2 planes, and 2 bits in one plane (CGA) with
        // and without PC Paintbrush IV's palette information.
        {"planar-2x1bit-v2", 2, 1, 2, 11, 5, 2, PcxCase::None, false},
        {"cga-2bit-v5", 5, 2, 1, 13, 7, 4, PcxCase::None, false},
        {"cga-2bit-v2", 2, 2, 1, 9, 3, 4, PcxCase::None, false},
        // Refused: 4 bits in 4 planes, no picture the readers make.
        {"refused-4x4bit", 5, 4, 4, 8, 3, 4, PcxCase::None, false},
    };
    std::vector<NamedFile> files;
    for (const PcxCase& c : cases) files.push_back({std::string(c.name) + ".pcx", PcxFixture(c)});
    return files;
}

// ---- BMP ----------------------------------------------------------------------

// Rows of `width` pixels of `bitCount` bits, pattern bytes with the padding
// (and the bits past the width) left 0.
Bytes BmpRows(uint32_t width, uint32_t height, uint32_t bitCount, uint32_t seed) {
    const uint32_t stride = bmp::BmpStride(width, bitCount);
    const uint32_t used = (width * bitCount + 7) / 8;
    Bytes rows(size_t{stride} * height, 0);
    const Bytes pattern = PatternBytes(rows.size(), seed);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t i = 0; i < used; ++i) rows[size_t{y} * stride + i] = pattern[size_t{y} * stride + i];
    return rows;
}

Bytes Quads(uint32_t entries, uint32_t seed) {
    Bytes table = PatternBytes(4 * size_t{entries}, seed);
    for (uint32_t i = 0; i < entries; ++i) table[4 * i + 3] = 0;
    return table;
}

// A file with a header of `headerSize` bytes (40 fields first, the rest 0).
Bytes BmpWithHeader(uint32_t headerSize, uint32_t width, uint32_t height, uint16_t bitCount, const Bytes& table,
                    const Bytes& rows) {
    ByteWriter file;
    const uint32_t bitsOffset = 14 + headerSize + static_cast<uint32_t>(table.size());
    file.text("BM").u32(bitsOffset + rows.size()).u32(0).u32(bitsOffset);
    file.u32(headerSize).u32(width).u32(height).u16(1).u16(bitCount).u32(0).u32(rows.size()).u32(2835).u32(2835);
    file.u32(0).u32(0).fill(headerSize - 40, 0);
    return file.raw(table).raw(rows).bytes();
}

// Each header kind and every plain bit count, compressed and bit-field
// bodies (read as they are), and one larger than the reader's chunks.
std::vector<NamedFile> BmpFixtures() {
    std::vector<NamedFile> files;
    auto add = [&](const std::string& name, Bytes bytes) { files.push_back({name + ".bmp", std::move(bytes)}); };
    add("1bit", bmp::InfoBmp(11, 3, 1, Quads(2, 1), BmpRows(11, 3, 1, 1)));
    add("4bit-short-table", bmp::InfoBmp(5, 4, 4, Quads(3, 2), BmpRows(5, 4, 4, 2), 3));
    add("8bit", bmp::InfoBmp(9, 5, 8, Quads(256, 3), BmpRows(9, 5, 8, 3), 0, 3780));
    add("16bit-555", bmp::InfoBmp(6, 3, 16, {}, BmpRows(6, 3, 16, 4)));
    add("24bit-top-down", bmp::InfoBmp(5, -3, 24, {}, BmpRows(5, 3, 24, 5)));
    add("32bit", bmp::InfoBmp(4, 2, 32, {}, BmpRows(4, 2, 32, 6)));
    add("16bit-bit-fields",
        bmp::InfoBmp(4, 2, 16, ByteWriter().u32(0xF800).u32(0x07E0).u32(0x001F).bytes(), BmpRows(4, 2, 16, 7), 0, 0, 3));
    // Two runs of 4 and the end of the bitmap.
    add("8bit-rle", bmp::InfoBmp(8, 1, 8, Quads(256, 8), {4, 1, 4, 2, 0, 1}, 0, 0, 1));
    // A core header: RGB triples, 16-bit width and height.
    add("4bit-core-header", ByteWriter()
                                .text("BM").u32(14 + 12 + 48 + 8).u32(0).u32(14 + 12 + 48)
                                .u32(12).u16(3).u16(2).u16(1).u16(4)
                                .raw(PatternBytes(48, 9))
                                .raw(BmpRows(3, 2, 4, 9))
                                .bytes());
    add("8bit-os2-64-byte-header", BmpWithHeader(64, 7, 3, 8, Quads(256, 10), BmpRows(7, 3, 8, 10)));
    add("24bit-v4-header", BmpWithHeader(108, 5, 4, 24, {}, BmpRows(5, 4, 24, 11)));
    add("8bit-v5-header", BmpWithHeader(124, 6, 2, 8, Quads(256, 12), BmpRows(6, 2, 8, 12)));
    add("24bit-larger-than-a-chunk", bmp::InfoBmp(120, 60, 24, {}, BmpRows(120, 60, 24, 13)));
    return files;
}

}  // namespace

std::vector<NamedFile> GeneratedFixtures(ImageFormat format) {
    switch (format) {
        case ImageFormat::Gif: return GifFixtures();
        case ImageFormat::Pcx: return PcxFixtures();
        case ImageFormat::Bmp: return BmpFixtures();
    }
    return {};
}

NamedFile HalfGigabyteGif() {
    gif::GifDescription huge;
    huge.width = 65535;
    huge.height = 8192;
    huge.globalTable = gif::Palette(256);
    // Strings of 1 to 400 pixels: about 80000 pixels, the first row whole.
    std::vector<uint32_t> codes = gif::GrowingStrings(8, 7, 258 + 398);
    codes.push_back(257);
    huge.imageData = ByteWriter().u8(8).raw(gif::SubBlocks(gif::PackCodes(8, codes))).bytes();
    return {"65535x8192-half-gigabyte-block.gif", gif::MakeGif(huge)};
}

}  // namespace grafio::test
