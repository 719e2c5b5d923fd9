// READGIFFILE on hand-made files: what of the stream is honoured, the
// block it makes, and every way it refuses a file.
#include <gtest/gtest.h>

#include <thread>

#include "gif/gif_reader.h"
#include "grafio/grafio.h"
#include "platform/kernel_testing.h"
#include "tests/gif/gif_reference.h"
#include "tests/gif/gif_test_support.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::ByteWriter;
using test::Bytes;
using test::gif::GifDescription;
using test::gif::MakeGif;
using test::gif::Palette;
using test::gif::Picture;
using test::gif::Rgb;
using testing::KernelOp;

// Builds GIF files in memory from a GifDescription, hands them to the reader, and compares the
// resulting block byte for byte or unpacked into a Picture of indices and colours. Simple supplies
// a well-formed description, and a test then changes the part it is about. Read gives an empty
// result for a refused file, so tests that expect a refusal use it directly, while ReadPicture
// reports a refusal as a failure. The later tests inject failing kernel calls, reuse decoder
// memory, swap packer sets and read from several threads, and they expect the same blocks or a
// clean 0.
class GifReader : public test::KernelCheckedTest {
protected:
    // The block for `file`, or empty for 0.
    Bytes Read(const Bytes& file) { return test::ReadBytes(test::ImageFormat::Gif, file); }
    // A refusal is recorded but does not stop the test, which goes on with an empty Picture.
    // ASSERT cannot be used here, as it needs a function that returns void.
    Picture ReadPicture(const Bytes& file) {
        const Bytes block = Read(file);
        EXPECT_FALSE(block.empty());
        return block.empty() ? Picture{} : test::gif::Unpack(block);
    }
    test::TempDir dir;
};

// Sets only the global table. The minimum code size and the pixels follow from the same colour
// count, so a test that later moves to a table of another size has to set both again.
GifDescription Simple(uint32_t width = 5, uint32_t height = 3, uint32_t colours = 256) {
    GifDescription gif;
    gif.width = width;
    gif.height = height;
    gif.globalTable = Palette(colours);
    gif.minimumCodeSize = test::gif::MinimumCodeSizeFor(colours);
    gif.pixels = test::gif::TestPixels(width, height, colours);
    return gif;
}

// Colour entry i of the picture as R, G, B.
Rgb Entry(const Picture& picture, size_t i) {
    // The block keeps an entry as blue, green, red and a fourth byte, so the order is turned round
    // to compare it with the file's table.
    return {picture.colours[i][2], picture.colours[i][1], picture.colours[i][0]};
}

bool Same(const Rgb& a, const Rgb& b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

TEST_F(GifReader, ReadsTheFirstImageWithItsColours) {
    const GifDescription gif = Simple(5, 3, 256);
    const Picture picture = ReadPicture(MakeGif(gif));
    EXPECT_EQ(picture.width, 5u);
    EXPECT_EQ(picture.height, 3u);
    EXPECT_EQ(picture.bitCount, 8u);
    EXPECT_EQ(picture.indices, gif.pixels);
    ASSERT_EQ(picture.colours.size(), 256u);
    for (size_t i = 0; i < 256; ++i) EXPECT_TRUE(Same(Entry(picture, i), gif.globalTable[i])) << i;
    // The fourth byte of an entry carries no colour and must stay 0.
    for (const auto& entry : picture.colours) EXPECT_EQ(entry[3], 0);
}

TEST_F(GifReader, TableSizeGivesBitCountAndEntries) {
    // The block has 1, 4 or 8 bits and nothing between, so a table of 4 entries already gives 4
    // bits and 16 entries, and one of 32 gives 8 bits and 256. Entries the file does not supply
    // are black: with 32 in the file, 32 to 255 must be 0, 0, 0.
    struct Case {
        uint32_t tableEntries, bitCount, colourEntries;
    } cases[] = {{2, 1, 2}, {4, 4, 16}, {8, 4, 16}, {16, 4, 16}, {32, 8, 256}, {64, 8, 256}, {128, 8, 256}, {256, 8, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tableEntries);
        const GifDescription gif = Simple(7, 2, c.tableEntries);
        const Picture picture = ReadPicture(MakeGif(gif));
        EXPECT_EQ(picture.bitCount, c.bitCount);
        ASSERT_EQ(picture.colours.size(), c.colourEntries);
        EXPECT_EQ(picture.indices, gif.pixels);
        for (size_t i = 0; i < c.colourEntries; ++i) {
            const Rgb expected = i < c.tableEntries ? gif.globalTable[i] : Rgb{0, 0, 0};
            EXPECT_TRUE(Same(Entry(picture, i), expected)) << i;
        }
    }
}

TEST_F(GifReader, RowsArePaddedToWholeWords) {
    struct Case {
        // A width of 33 just passes a word boundary at each depth: 33 bytes, 132 bits and 33 bits
        // round up to 36, 20 and 8 bytes.
        uint32_t width, colours, bytesPerRow;
    } cases[] = {{1, 256, 4}, {1, 16, 4}, {1, 2, 4}, {33, 256, 36}, {33, 16, 20}, {33, 2, 8}};
    for (const Case& c : cases) {
        const Bytes block = Read(MakeGif(Simple(c.width, 2, c.colours)));
        ASSERT_FALSE(block.empty());
        // Offset 20 is where a BITMAPINFOHEADER keeps the size of the pixel area. For two rows of
        // 33 pixels at 8 bits that is 72.
        EXPECT_EQ(test::gif::GetLe(block, 20, 4), 2 * c.bytesPerRow) << c.width << " " << c.colours;
        test::gif::Unpack(block);  // checks the padding stays zero
    }
}

TEST_F(GifReader, ColoursOfAnEarlierCallNeverShow) {
    GifDescription big = Simple(4, 4, 256);
    // The 256-colour image is read first, so that its colours would show if a later block kept any
    // of them.
    ASSERT_FALSE(Read(MakeGif(big)).empty());
    for (uint32_t entries : {2u, 4u, 32u}) {
        const Picture picture = ReadPicture(MakeGif(Simple(4, 4, entries)));
        // A table of 2 entries fills its block's colours completely and leaves nothing to check,
        // while 4 and 32 leave 12 and 224 entries that must be 0.
        for (size_t i = entries; i < picture.colours.size(); ++i)
            EXPECT_EQ(picture.colours[i], (std::array<uint8_t, 4>{0, 0, 0, 0})) << entries << " entry " << i;
    }
}

TEST_F(GifReader, ExtensionsAndUnusedHeaderFieldsChangeNothing) {
    const GifDescription plain = Simple();
    const Bytes expected = Read(MakeGif(plain));
    ASSERT_FALSE(expected.empty());

    GifDescription withExtensions = plain;
    // An extension is 0x21, a label, then sub-blocks that each start with their length, up to a
    // length of 0. The unknown label has sub-blocks of 2 and 255 bytes, so it can be passed only
    // by following the lengths.
    withExtensions.beforeImage = ByteWriter()
                                     .raw({0x21, 0xF9, 4, 0x05, 10, 0, 3, 0})  // graphic control: transparent index 3
                                     .raw({0x21, 0xFE, 5}).text("hello").u8(0)  // comment
                                     .raw({0x21, 0xFF, 11}).text("NETSCAPE2.0").raw({3, 1, 0, 0, 0})  // application
                                     .raw({0x21, 0x01, 0})                      // plain text, no data
                                     .raw({0x21, 0x99, 2, 1, 2, 255}).fill(255, 9).u8(0)  // unknown label
                                     .bytes();
    EXPECT_EQ(Read(MakeGif(withExtensions)), expected);

    Bytes sorted = MakeGif(plain);
    // The OR leaves the flag and the size of the global table in this byte as they are; changing
    // them would move everything behind it.
    sorted[10] |= 0x08;   // sorted table
    sorted[11] = 200;     // background index
    sorted[12] = 49;      // aspect ratio
    // The screen size no longer agrees with the 5 × 3 image, yet the block must stay the same,
    // because the image descriptor gives the dimensions.
    sorted[6] = 99;       // logical screen width
    sorted[8] = 1;        // logical screen height
    EXPECT_EQ(Read(sorted), expected);

    Bytes placed = MakeGif(plain);
    // 13 bytes of header and screen descriptor and 256 entries of 3 bytes put the image descriptor
    // at 781.
    const size_t descriptor = 13 + 3 * 256;
    // Confirms that the offset hits the image separator before the bytes behind it are changed.
    ASSERT_EQ(placed[descriptor], 0x2C);
    placed[descriptor + 1] = 17;  // image left
    placed[descriptor + 3] = 9;   // image top
    placed[descriptor + 9] |= 0x20;  // sort flag of a local table that is not there
    EXPECT_EQ(Read(placed), expected);
}

TEST_F(GifReader, TheSignatureTakesAnyDigitsAndALetter) {
    const Bytes expected = Read(MakeGif(Simple()));
    // The letters GIF must be capitals, bytes 3 and 4 must be digits, and byte 5 may be a letter
    // of either case. '@' comes just before 'A' and '{' just after 'z', so they try both outer
    // edges of the letter ranges.
    struct Case {
        const char* version;
        bool accepted;
    } cases[] = {{"GIF87a", true}, {"GIF89a", true}, {"GIF89A", true}, {"GIF00z", true}, {"GIF99A", true},
                 {"GIF.9a", false}, {"GIF8.a", false}, {"GIF89{", false}, {"GIF89@", false}, {"gif89a", false},
                 {"GIG89a", false}, {"GIF89\x7f", false}};
    for (const Case& c : cases) {
        GifDescription gif = Simple();
        gif.version = c.version;
        const Bytes block = Read(MakeGif(gif));
        if (c.accepted)
            EXPECT_EQ(block, expected) << c.version;
        else
            EXPECT_TRUE(block.empty()) << c.version;
    }
}

TEST_F(GifReader, OnlyTheFirstImageIsRead) {
    GifDescription first = Simple(4, 4, 16);
    // Its size and pixels differ from the first image, so taking the wrong one would show as a
    // width of 6.
    GifDescription second = Simple(6, 2, 16);
    second.pixels = test::gif::TestPixels(6, 2, 16, 99);
    const Bytes secondFile = MakeGif(second);
    const size_t secondImage = 13 + 3 * 16;  // its descriptor onwards, trailer included
    first.afterImage.assign(secondFile.begin() + static_cast<long>(secondImage), secondFile.end());
    const Picture picture = ReadPicture(MakeGif(first));
    EXPECT_EQ(picture.width, 4u);
    EXPECT_EQ(picture.indices, first.pixels);
    // Whatever follows the first image is not looked at.
    first.afterImage = {0x21, 0xFF, 200};
    // The extension claims a sub-block of 200 bytes that the file does not hold, so a reader that
    // went on would run into the end of the file.
    EXPECT_EQ(ReadPicture(MakeGif(first)).indices, first.pixels);
}

// Rows stand in four passes in the stream and come out as the picture.
TEST_F(GifReader, InterlacedRowsArePutInTheirPlaces) {
    // Small heights leave passes empty: 1 row needs only the first pass, and 2 rows need the first
    // and the last. 7, 8, 9 and 16, 17 lie around the step of 8 rows.
    for (uint32_t height : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 13u, 16u, 17u, 30u}) {
        for (uint32_t colours : {2u, 16u, 256u}) {
            SCOPED_TRACE(std::to_string(height) + " rows, " + std::to_string(colours) + " colours");
            GifDescription gif = Simple(11, height, colours);
            // Keeps the rows in picture order, since gif.pixels is overwritten with the stream
            // order below.
            const Bytes picture = gif.pixels;
            const Bytes progressive = Read(MakeGif(gif));
            gif.interlaced = true;
            gif.pixels = test::gif::Interlace(picture, 11, height);
            const Bytes interlaced = Read(MakeGif(gif));
            // Both files hold the same picture, so the blocks must agree in every byte, headers
            // and padding included.
            EXPECT_EQ(interlaced, progressive);
            EXPECT_EQ(test::gif::Unpack(interlaced).indices, picture);
        }
    }
}

TEST_F(GifReader, ALocalColourTableIsUsedInPlaceOfTheGlobalOne) {
    GifDescription gif = Simple(9, 4, 256);
    // With 4 local entries against 256 global ones, a result of 4 bits and 16 colours shows that
    // the local table decides the depth as well as the colours.
    gif.localTable = Palette(4, 77);
    gif.pixels = test::gif::TestPixels(9, 4, 4);
    gif.minimumCodeSize = 2;
    Picture picture = ReadPicture(MakeGif(gif));
    EXPECT_EQ(picture.bitCount, 4u);
    ASSERT_EQ(picture.colours.size(), 16u);
    EXPECT_EQ(picture.indices, gif.pixels);
    for (size_t i = 0; i < 16; ++i)
        EXPECT_TRUE(Same(Entry(picture, i), i < 4 ? gif.localTable[i] : Rgb{0, 0, 0})) << i;

    // No global table at all.
    gif.globalTable.clear();
    EXPECT_EQ(ReadPicture(MakeGif(gif)).indices, gif.pixels);

    // A 2-entry global table and a 256-entry local one give an 8-bit image.
    gif.globalTable = Palette(2);
    gif.localTable = Palette(256, 5);
    gif.minimumCodeSize = 8;
    gif.pixels = test::gif::TestPixels(9, 4, 256);
    picture = ReadPicture(MakeGif(gif));
    EXPECT_EQ(picture.bitCount, 8u);
    EXPECT_EQ(picture.indices, gif.pixels);
    // Index 255 is far beyond the 2-entry global table, so this colour can come only from the
    // local one.
    EXPECT_TRUE(Same(Entry(picture, 255), gif.localTable[255]));
}

TEST_F(GifReader, AnInterlacedImageWithALocalTable) {
    GifDescription gif = Simple(6, 10, 256);
    gif.globalTable.clear();
    gif.localTable = Palette(2, 3);
    // GIF image data start at a minimum code size of 2, even for two colours.
    gif.minimumCodeSize = 2;
    const Bytes picture = test::gif::TestPixels(6, 10, 2);
    gif.pixels = test::gif::Interlace(picture, 6, 10);
    gif.interlaced = true;
    EXPECT_EQ(ReadPicture(MakeGif(gif)).indices, picture);
}

// Bytes 3 * 2^n after the header, the screen descriptor flags at byte 10.
TEST_F(GifReader, RefusesFilesWithoutAnImage) {
    const Bytes good = MakeGif(Simple(5, 3, 4));
    // With 4 colours the table ends at 13 + 12 = 25. The descriptor takes 10 bytes more, so the
    // minimum code size stands at 35, and the cases below cut or change the good file at these two
    // offsets.
    const size_t tableEnd = 13 + 3 * 4;
    const size_t imageData = tableEnd + 10;
    GifDescription noTables = Simple(5, 3, 4);
    noTables.globalTable.clear();
    GifDescription localCut = Simple(5, 3, 4);
    localCut.localTable = Palette(16);
    Bytes localCutFile = MakeGif(localCut);
    // Drops just the last byte of the 48-byte local table.
    localCutFile.resize(tableEnd + 10 + 3 * 16 - 1);
    GifDescription zeroWidth = Simple(5, 3, 4), zeroHeight = Simple(5, 3, 4), zeroSize = Simple(5, 3, 4);
    zeroWidth.width = 0;
    zeroHeight.height = 0;
    zeroSize.width = zeroSize.height = 0;

    // At a minimum code size of 2, code 4 clears the table and 5 ends the data. The codes {4, 1,
    // 2, 5} give two pixels and {4, 1, 2, 3} give three, both short of the first row of 5, so
    // there is no whole row to return.
    struct Case {
        const char* what;
        Bytes file;
    } cases[] = {
        {"an empty file", {}},
        {"a file that ends inside the header", Bytes(good.begin(), good.begin() + 12)},
        {"a file that ends inside the global table", Bytes(good.begin(), good.begin() + tableEnd - 1)},
        {"a file that ends where an introducer is due", Bytes(good.begin(), good.begin() + tableEnd)},
        {"only the trailer after the table", ByteWriter().raw(Bytes(good.begin(), good.begin() + tableEnd)).u8(0x3B).bytes()},
        {"a stray byte where an introducer is due", ByteWriter().raw(Bytes(good.begin(), good.begin() + tableEnd)).u8(0x00).bytes()},
        {"an extension that runs past the end of the file",
         ByteWriter().raw(Bytes(good.begin(), good.begin() + tableEnd)).raw({0x21, 0xFE, 10, 'a'}).bytes()},
        {"an extension with no end", ByteWriter().raw(Bytes(good.begin(), good.begin() + tableEnd)).raw({0x21, 0xFE}).bytes()},
        {"a file that ends inside the descriptor", Bytes(good.begin(), good.begin() + tableEnd + 5)},
        {"no global and no local table", MakeGif(noTables)},
        {"a file that ends inside the local table", localCutFile},
        {"width 0", MakeGif(zeroWidth)},
        {"height 0", MakeGif(zeroHeight)},
        {"width and height 0", MakeGif(zeroSize)},
        {"a file that ends right after the descriptor", Bytes(good.begin(), good.begin() + imageData)},
        {"minimum code size 1", [&] { Bytes f = good; f[imageData] = 1; return f; }()},
        {"minimum code size 10", [&] { Bytes f = good; f[imageData] = 10; return f; }()},
        {"minimum code size 0", [&] { Bytes f = good; f[imageData] = 0; return f; }()},
        {"image data with no sub-block", ByteWriter().raw(Bytes(good.begin(), good.begin() + imageData)).raw({2, 0, 0x3B}).bytes()},
        {"an end code before the first row is whole",
         ByteWriter().raw(Bytes(good.begin(), good.begin() + imageData)).u8(2).raw(test::gif::SubBlocks(test::gif::PackCodes(2, {4, 1, 2, 5}))).bytes()},
        {"a file that ends before the first row is whole",
         ByteWriter().raw(Bytes(good.begin(), good.begin() + imageData)).u8(2).raw(test::gif::SubBlocks(test::gif::PackCodes(2, {4, 1, 2, 3}), 255, false)).bytes()},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(Read(c.file).empty()) << c.what;
        // A refusal may come after the file is open and memory is taken, so the check for
        // leftovers follows each case.
        test::ExpectNothingHeld(c.what);
    }
}

TEST_F(GifReader, DataThatEndAfterWholeRowsGiveThoseRows) {
    // 5 × 3 pixels, all colour 1: 1, 6, 7, 8, 9 are runs of 1 to 5 pixels.
    GifDescription gif = Simple(5, 3, 4);
    // Each code from 6 on names the entry being made at that moment, which is the previous run and
    // its first pixel again. So {4, 1, 6, 7} gives 1 + 2 + 3 = 6 pixels, one row and one pixel
    // over, and a further 8 brings it to 10, exactly two rows.
    struct Case {
        const char* what;
        std::vector<uint32_t> codes;
        bool terminated;
        uint32_t rows;
    } cases[] = {
        {"the end code after a row and a part", {4, 1, 6, 7, 5}, true, 1},
        {"a block terminator after two rows", {4, 1, 6, 7, 8}, true, 2},
        {"the end of the file after a row and a part", {4, 1, 6, 7}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gif.imageData = ByteWriter().u8(2).raw(test::gif::SubBlocks(test::gif::PackCodes(2, c.codes), 255, c.terminated)).bytes();
        // Without a terminator the trailer is left out too, so the file ends with the last data
        // byte.
        gif.afterImage = c.terminated ? Bytes{0x3B} : Bytes{};
        const Picture picture = ReadPicture(MakeGif(gif));
        // A row that is not whole is dropped. In the first case the sixth pixel is decoded as 1,
        // but index 5 must still be 0.
        for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(picture.indices[i], i < c.rows * 5 ? 1 : 0) << i;
    }
    // An interlaced image cut after its first pass keeps rows 0 and 8.
    GifDescription interlaced = Simple(3, 12, 4);
    interlaced.interlaced = true;
    // 2, 6 and 7 are runs of 1, 2 and 3 pixels, six in all, which fill two rows of 3.
    interlaced.imageData = ByteWriter().u8(2).raw(test::gif::SubBlocks(test::gif::PackCodes(2, {4, 2, 6, 7}))).bytes();
    const Picture picture = ReadPicture(MakeGif(interlaced));
    for (uint32_t row = 0; row < 12; ++row)
        for (uint32_t x = 0; x < 3; ++x) EXPECT_EQ(picture.indices[row * 3 + x], row == 0 || row == 8 ? 2 : 0) << row;
}

TEST_F(GifReader, EveryWidthAndHeightUpTo65535DecodesWhole) {
    // 65535 is the largest value the descriptor's 16-bit width and height can hold, and it is
    // tried in both directions.
    struct Case {
        uint32_t width, height, colours;
    } cases[] = {{65535, 2, 2},  {65535, 2, 16}, {65535, 2, 256}, {32768, 3, 256}, {40000, 1, 16},
                 {1, 40000, 256}, {2, 65535, 2}, {65533, 1, 256}, {2049, 2, 256}, {2050, 3, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const GifDescription gif = Simple(c.width, c.height, c.colours);
        const Picture picture = ReadPicture(MakeGif(gif));
        EXPECT_EQ(picture.width, c.width);
        EXPECT_EQ(picture.height, c.height);
        EXPECT_TRUE(picture.indices == gif.pixels);
    }
}

TEST_F(GifReader, AReadErrorIsTheEndOfTheFile) {
    // Big enough for two loads of the byte source; the second fails.
    GifDescription gif = Simple(300, 300, 256);
    gif.pixels = test::gif::TestPixels(300, 300, 256, 5);
    const Bytes file = MakeGif(gif);
    ASSERT_GT(file.size(), 40000u);
    // The expected block is that of a file cut at 32768 bytes, the part the first load brings in.
    // The full file must be longer than that, or the second read would have nothing to lose.
    const Bytes cut = Read(Bytes(file.begin(), file.begin() + 32768));
    ASSERT_FALSE(cut.empty());
    const std::string path = dir.Write("whole.gif", file);
    // Armed only after the comparison read above, whose own reads would otherwise be counted.
    testing::FailNthCall(KernelOp::Read, 2);
    GRAFIO_HGLOBAL block = READGIFFILE(path.c_str());
    // Makes sure the second read was really tried and failed.
    EXPECT_EQ(testing::FaultsFired(), 1u);
    ASSERT_NE(block, 0);
    EXPECT_EQ(test::TakeBlock(block), cut);
}

TEST_F(GifReader, FailedAllocationsAndLocksReleaseEverything) {
    // The decoder (with its read buffer, and its line buffer up to 4096
    // pixels wide), the result block, and for a wider image a line buffer
    // of its own.
    struct Case {
        // The number holds for allocations and for locks alike, so one table serves both loops.
        // One pixel beyond kGifDecoderLineWidth is enough to need the third block.
        uint32_t width, allocations;
    } cases[] = {{40, 2}, {kGifDecoderLineWidth, 2}, {kGifDecoderLineWidth + 1, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const std::string path = dir.Write("image.gif", MakeGif(Simple(c.width, 3, 16)));
        for (KernelOp op : {KernelOp::Alloc, KernelOp::Lock}) {
            // n goes one past the count. For width 40, failing call 1 or 2 must give 0, while for
            // n = 3 the fault must not fire and the read must succeed, which shows that there is
            // no third call.
            for (uint32_t n = 1; n <= c.allocations + 1; ++n) {
                testing::FailNthCall(op, n);
                GRAFIO_HGLOBAL block = READGIFFILE(path.c_str());
                EXPECT_EQ(testing::FaultsFired(), n <= c.allocations ? 1u : 0u) << n;
                EXPECT_EQ(block != 0, n > c.allocations) << n;
                // Disarms a fault that has not fired, which could otherwise strike the calls made
                // below.
                testing::ResetFaults();
                if (block != 0) test::TakeBlock(block);
                test::ExpectNothingHeld("after failing call " + std::to_string(n));
            }
        }
    }
    // A path that cannot be opened gives 0, the same answer as a refused file.
    EXPECT_EQ(READGIFFILE((dir.path() + "/missing.gif").c_str()), 0);
}

// Without a rule for codes beyond the table, the entry after such a code
// would take it as its prefix and read table entries this image never made.
TEST_F(GifReader, HostileCodesGiveTheSameBlockWhateverCameBefore) {
    // Minimum code size 2: 7 is beyond the table (read as 6), and so is 15
    // later on; 7 and 8 are then entries of this image.
    GifDescription hostile = Simple(4, 3, 4);
    // Under that rule 1 gives 1; 7 read as 6 gives 1 1; 2 gives 2; 7, by now a real entry, gives 1
    // 1 2; 3 gives 3; 15, read as the next free entry, gives 3 3; and 8 gives 2 1. That makes
    // twelve pixels, exactly the 4 × 3 image.
    hostile.imageData = ByteWriter().u8(2).raw(test::gif::SubBlocks(test::gif::PackCodes(2, {4, 1, 7, 2, 7, 3, 15, 8, 5}))).bytes();
    const Bytes hostileFile = MakeGif(hostile);
    const std::string path = dir.Write("hostile.gif", hostileFile);

    // A fresh process first, through the command-line host.
#ifdef GRAFIO_CLI_PATH
    const std::string bmp = dir.File("fresh.bmp");
    ASSERT_EQ(std::system((std::string(GRAFIO_CLI_PATH) + " convert " + path + " " + bmp + " >/dev/null 2>&1").c_str()), 0);
    const Bytes fresh = test::ReadWholeFile(bmp);
    // A BMP file is a 14-byte file header followed by what the block holds, so the comparison
    // below starts at byte 14.
    ASSERT_GT(fresh.size(), 14u);
#endif
    GRAFIO_HGLOBAL first = READGIFFILE(path.c_str());
    ASSERT_NE(first, 0);
    const Bytes expected = test::TakeBlock(first);
#ifdef GRAFIO_CLI_PATH
    EXPECT_TRUE(Bytes(fresh.begin() + 14, fresh.end()) == expected) << "a fresh process reads it differently";
#endif
    // Equal results from run to run do not prove the block right, so it is also held against the
    // reference reader.
    EXPECT_EQ(expected, test::reference::ReadGif(hostileFile));

    // Earlier images that leave different tables behind.
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        // Odd seeds use 256 colours and even ones 4, so the tables left behind were built from
        // different code sizes as well as different pixels.
        GifDescription earlier = Simple(64, 64, seed % 2 ? 256 : 4);
        earlier.pixels = test::gif::TestPixels(64, 64, seed % 2 ? 256 : 4, seed * 31);
        ASSERT_FALSE(Read(MakeGif(earlier)).empty());
        GRAFIO_HGLOBAL again = READGIFFILE(path.c_str());
        ASSERT_NE(again, 0);
        EXPECT_EQ(test::TakeBlock(again), expected) << seed;
    }
    // A decoder filled with junk, as its block may hold anything.
    GRAFIO_HGLOBAL junk = 0;
    {
        // The decoder is gone at the end of this scope, before the block is examined, so the block
        // must not depend on it.
        GifDecoderBlock decoder;
        ASSERT_TRUE(decoder.Allocate());
        // The junk has to go in before GifOpenSource, as it would wipe out an opened source.
        // Whatever else the reader relies on, it must set for itself.
        std::memset(&decoder.Decoder(), 0x5A, sizeof(GifDecoder));
        ASSERT_TRUE(GifOpenSource(decoder.Decoder().byteSource, path.c_str()));
        junk = GifReadFirstImage(decoder.Decoder());
    }
    ASSERT_NE(junk, 0);
    EXPECT_EQ(test::TakeBlock(junk), expected);
}

// The whole reader with each set of row packers this processor runs gives
// the plain reader's block: 1- and 4-bit images of widths around the
// packers' steps, interlaced or not.
TEST_F(GifReader, EveryPackerSetGivesThePlainReadersBlock) {
    GifNamedPackers sets[8];
    const uint32_t setCount = GifPackerSetsHere(sets, 8);
    ASSERT_LE(setCount, 8u);
    // 4 and 16 colours both give 4-bit rows, the first with values no higher than 3. 256 is not
    // tried, since 8-bit pixels are stored without packing.
    for (uint32_t colours : {2u, 4u, 16u}) {
        // 7 and 8, 31 and 33, and 63 to 65 lie around multiples of 8, 32 and 64 pixels, while 257
        // and 517 are long rows that leave a tail of 1 and 5 pixels.
        for (uint32_t width : {1u, 7u, 8u, 31u, 33u, 63u, 64u, 65u, 100u, 257u, 517u}) {
            GifDescription gif = Simple(width, 9, colours);
            gif.pixels = test::gif::TestPixels(width, 9, colours, width * 7 + colours);
            // Odd widths are interlaced, so 8, 64 and 100 are the ones read in order.
            gif.interlaced = width % 2 == 1;
            const Bytes file = MakeGif(gif);
            // Taken from the reference reader, so an error common to all the packer sets would
            // still show.
            const Bytes expected = test::reference::ReadGif(file);
            ASSERT_FALSE(expected.empty());
            const std::string path = dir.Write("packers.gif", file);
            for (uint32_t set = 0; set < setCount; ++set) {
                SCOPED_TRACE(std::string(sets[set].name) + ", " + std::to_string(colours) + " colours, width " +
                             std::to_string(width));
                GRAFIO_HGLOBAL block = 0;
                {
                    // Each set gets a decoder and an opened source of its own, since the read
                    // before it has already consumed the stream.
                    GifDecoderBlock decoder;
                    ASSERT_TRUE(decoder.Allocate());
                    ASSERT_TRUE(GifOpenSource(decoder.Decoder().byteSource, path.c_str()));
                    block = GifReadFirstImage(decoder.Decoder(), sets[set].packers);
                }
                ASSERT_NE(block, 0);
                EXPECT_EQ(test::TakeBlock(block), expected);
            }
        }
    }
}

TEST_F(GifReader, ReadsFromManyThreadsAtOnceGiveTheBlocksOfOneAtATime) {
    constexpr int kThreads = 8;
    std::vector<std::string> paths;
    std::vector<Bytes> expected;
    for (int i = 0; i < kThreads; ++i) {
        // The files differ in depth, size, pixels and row order, so that state shared between
        // threads would surface as a wrong block.
        const uint32_t colours = i % 3 == 0 ? 2 : i % 3 == 1 ? 16 : 256;
        GifDescription gif = Simple(120 + 13 * i, 90 + 7 * i, colours);
        gif.pixels = test::gif::TestPixels(gif.width, gif.height, colours, 100 + i);
        gif.interlaced = i % 2 == 1;
        // Files 3 and 7 carry their true colours in a local table, with a global table of other
        // colours that must not be used.
        if (i % 4 == 3) {
            gif.localTable = gif.globalTable;
            gif.globalTable = Palette(256, 9);
        }
        paths.push_back(dir.Write("thread" + std::to_string(i) + ".gif", MakeGif(gif)));
        // The expected blocks are all read here, one after another, before any thread starts.
        GRAFIO_HGLOBAL block = READGIFFILE(paths.back().c_str());
        ASSERT_NE(block, 0);
        expected.push_back(test::TakeBlock(block));
    }
    // One counter per thread, sized in advance, so no two threads write the same element. They are
    // checked only after the threads have been joined.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the thread runs. What is
        // captured by reference is only read, except for the thread's own counter.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // In one round the threads all read different files, and over the rounds each
                // thread meets every file: thread 3 starts with file 3 and reaches file 0 in round
                // 5. 20 rounds go through the eight files at least twice.
                const int file = (t + round) % kThreads;
                GRAFIO_HGLOBAL block = READGIFFILE(paths[file].c_str());
                const auto* bytes = static_cast<const uint8_t*>(grafio_block_lock(block));
                const size_t size = grafio_block_size(block);
                // A lock that gives null counts as a mismatch, and the test for it comes first so
                // that no Bytes is built from a null pointer.
                if (bytes == nullptr || Bytes(bytes, bytes + size) != expected[file]) ++mismatches[t];
                grafio_block_unlock(block);
                grafio_block_free(block);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace grafio
