// READGIFFILE against independent decoders and the expected outputs that
// ship with the corpus: giflib on every GIF the tests make and every corpus
// GIF it decodes, Wuffs' index and palette files, the SDL_image pairs and
// pygif's screens; and against the plain reader of tests/gif on every
// corpus file. The GifCorpus tests need the public suites.
#include <gtest/gtest.h>
#include <png.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "grafio/grafio.h"
#include "platform/kernel_testing.h"
#include "tests/gif/gif_reference.h"
#include "tests/gif/gif_test_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;
using test::gif::Picture;
using test::gif::Rgb;

// Larger blocks are refused in these tests (decompression bombs ask for
// gigabytes); the plain reader is told the same limit.
constexpr uint32_t kBlockLimit = 64u << 20;

class GifOracle : public test::AllocationCappedTest<kBlockLimit> {};
class GifCorpus : public test::CorpusTest<test::AllocationCappedTest<kBlockLimit>> {};

std::vector<std::string> CorpusGifs() { return test::CorpusFilesStartingWith({'G', 'I', 'F'}); }

std::string Name(const std::string& path) { return test::RelativeToCorpus(path); }

// Our block for `path`, or empty for 0.
Bytes Ours(const std::string& path) { return test::ReadPath(test::ImageFormat::Gif, path); }

// Why our picture is not giflib's, or empty when it is.
std::string CompareWithGiflib(const Picture& ours, const test::gif::GiflibImage& theirs) {
    if (ours.width != theirs.width || ours.height != theirs.height) return "size differs";
    const uint32_t entries = static_cast<uint32_t>(ours.colours.size());
    for (uint32_t i = 0; i < entries; ++i) {
        const Rgb expected = i < theirs.colours.size() ? theirs.colours[i] : Rgb{0, 0, 0};
        const auto& got = ours.colours[i];
        if (got[0] != expected.blue || got[1] != expected.green || got[2] != expected.red || got[3] != 0)
            return "colour entry " + std::to_string(i) + " differs";
    }
    for (size_t i = 0; i < theirs.indices.size(); ++i) {
        if (theirs.indices[i] >= entries)
            return "giflib gives index " + std::to_string(theirs.indices[i]) + " beyond the entries";
        if (ours.indices[i] != theirs.indices[i]) return "pixel " + std::to_string(i) + " differs";
    }
    return "";
}

// Compares our picture with giflib's for every file whose first image
// giflib decodes: those it reads without error, and those it rejects only
// for a record after that image. Returns why each differing file differs.
struct GiflibComparison {
    std::map<std::string, std::string> disagreements;
    size_t compared = 0, afterFirstImage = 0;
};
GiflibComparison CompareEachWithGiflib(const std::vector<std::pair<std::string, std::string>>& namesAndPaths) {
    GiflibComparison result;
    for (const auto& [name, path] : namesAndPaths) {
        const test::gif::GiflibImage theirs = test::gif::DecodeWithGiflib(path);
        if (!theirs.ok) continue;
        ++result.compared;
        if (!theirs.slurped) ++result.afterFirstImage;
        const Bytes block = Ours(path);
        std::string why;
        if (block.empty()) {
            why = "we give 0";
        } else {
            why = CompareWithGiflib(test::gif::Unpack(block), theirs);
        }
        if (!why.empty()) result.disagreements[name] = why;
    }
    return result;
}

// The GIFs the tests make, and the sample: giflib decodes them, and we
// agree with it on every one.
TEST_F(GifOracle, EveryGifTheTestsMakeGivesGiflibsIndicesAndColours) {
    test::TempDir dir;
    std::vector<std::pair<std::string, std::string>> files = {{"samples/grafio.gif", test::SourcePath("samples/grafio.gif")}};
    // All but those with codes beyond the table, cut short or refused,
    // which giflib does not decode whole.
    size_t decodable = 1;
    for (const test::NamedFile& file : test::GeneratedFixtures(test::ImageFormat::Gif)) {
        files.emplace_back(file.name, dir.Write(file.name, file.bytes));
        bool whole = true;
        for (const char* prefix : {"random-codes-", "codes-beyond-", "ends-after-", "refused-"})
            whole = whole && file.name.rfind(prefix, 0) != 0;
        decodable += whole ? 1 : 0;
    }
    const GiflibComparison result = CompareEachWithGiflib(files);
    EXPECT_GE(result.compared, decodable);
    std::ostringstream report;
    for (const auto& [name, why] : result.disagreements) report << "  " << name << ": " << why << "\n";
    EXPECT_TRUE(report.str().empty()) << "differences from giflib:\n" << report.str();
}

// Corpus files where we and giflib legitimately part, with the reason.
const std::map<std::string, std::string>& GiflibDisagreements() {
    static const std::map<std::string, std::string> known = {
        {"pygif/test-suite/invalid-colors.gif", "an index beyond a 2-entry table is stored modulo 2"},
    };
    return known;
}

TEST_F(GifCorpus, EveryFileGiflibDecodesGivesGiflibsIndicesAndColours) {
    const auto files = CorpusGifs();
    ASSERT_GT(files.size(), 130u);
    std::vector<std::pair<std::string, std::string>> namesAndPaths;
    for (const std::string& path : files) namesAndPaths.emplace_back(Name(path), path);
    const GiflibComparison result = CompareEachWithGiflib(namesAndPaths);
    EXPECT_GT(result.compared, 100u);
    EXPECT_GE(result.afterFirstImage, 1u);
    const std::string report = test::gif::UnexpectedDifferences(result.disagreements, GiflibDisagreements());
    EXPECT_TRUE(report.empty()) << "unexpected differences from giflib:\n" << report;
}

TEST_F(GifCorpus, FilesGiflibRejectsGiveNothingOrAWellFormedBlock) {
    size_t rejected = 0;
    for (const std::string& path : CorpusGifs()) {
        if (test::gif::DecodeWithGiflib(path).slurped) continue;
        ++rejected;
        SCOPED_TRACE(Name(path));
        const Bytes block = Ours(path);
        if (!block.empty()) test::gif::Unpack(block);
    }
    EXPECT_GT(rejected, 5u);
}

TEST_F(GifCorpus, FastAndPlainReadersMakeTheSameBlockOfEveryFile) {
    for (const std::string& path : CorpusGifs()) {
        SCOPED_TRACE(Name(path));
        const Bytes expected = test::reference::ReadGif(test::ReadWholeFile(path), kBlockLimit);
        EXPECT_TRUE(Ours(path) == expected);
    }
}

// ---- Expected outputs shipped with the corpus ------------------------------

Bytes ReadFileOrEmpty(const std::string& path) { return test::ReadWholeFile(path); }

// Wuffs: X.indexes holds the first image's indices, X.palette 256 entries
// of B, G, R, A (A 0xFF for the file's colours, unused entries all zero).
TEST_F(GifCorpus, WuffsIndexAndPaletteFilesAreMatchedExactly) {
    const std::string dir = test::CorpusDir() + "/wuffs/";
    struct Case {
        const char* gif;
        const char* indexes;
        const char* palette;  // null: the grey ramp, entry i is (i, i, i)
    } cases[] = {
        {"bricks-dither.gif", "bricks-dither.indexes", "bricks-dither.palette"},
        {"bricks-nodither.gif", "bricks-nodither.indexes", "bricks-nodither.palette"},
        {"bricks-gray.gif", "bricks-gray.indexes", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gif);
        const Bytes block = Ours(dir + c.gif);
        ASSERT_FALSE(block.empty());
        const Picture ours = test::gif::Unpack(block);
        EXPECT_TRUE(ours.indices == ReadFileOrEmpty(dir + c.indexes));
        Bytes palette;
        if (c.palette != nullptr) {
            palette = ReadFileOrEmpty(dir + c.palette);
        } else {
            for (uint32_t i = 0; i < 256; ++i)
                palette.insert(palette.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0xFF});
        }
        ASSERT_EQ(palette.size(), 1024u);
        ASSERT_EQ(ours.colours.size(), 256u);
        for (uint32_t i = 0; i < 256; ++i) {
            const auto& got = ours.colours[i];
            EXPECT_TRUE(got[0] == palette[4 * i] && got[1] == palette[4 * i + 1] && got[2] == palette[4 * i + 2] &&
                        got[3] == 0)
                << "entry " << i;
        }
    }
}

// Pairs the corpus says decode alike: the interlaced hippopotamus and the
// plain one (Wuffs), and Pillow's hopper with an empty comment extension
// (which giflib refuses) and without.
TEST_F(GifCorpus, FilesThatDecodeAlikeGiveTheSameBlock) {
    const std::string dir = test::CorpusDir();
    const std::pair<const char*, const char*> pairs[] = {
        {"/wuffs/hippopotamus.interlaced.gif", "/wuffs/hippopotamus.regular.gif"},
        {"/pillow/hopper_zero_comment_subblocks.gif", "/pillow/hopper.gif"},
    };
    for (const auto& [first, second] : pairs) {
        const Bytes block = Ours(dir + first);
        EXPECT_FALSE(block.empty()) << first;
        EXPECT_TRUE(block == Ours(dir + second)) << first;
    }
}

// muybridge.gif does not begin with a clear code; its first frame is the
// one Go's decoder wrote out.
TEST_F(GifCorpus, MuybridgeWithoutALeadingClearCodeGivesGosFirstFrame) {
    const std::string dir = test::CorpusDir() + "/wuffs/";
    const Bytes expected = ReadFileOrEmpty(dir + "muybridge-frame-000.indexes");
    const Picture ours = test::gif::Unpack(Ours(dir + "muybridge.gif"));
    ASSERT_EQ(ours.indices.size(), expected.size());
    EXPECT_TRUE(ours.indices == expected);
}

// Colours of our picture, top row first, as R, G, B triples.
Bytes OurRgb(const Picture& picture) {
    Bytes rgb;
    for (uint8_t index : picture.indices) {
        const auto& entry = picture.colours[index];
        rgb.insert(rgb.end(), {entry[2], entry[1], entry[0]});
    }
    return rgb;
}

// An 8-bit BMP with any info header, as R, G, B triples top row first.
Bytes BmpRgb(const Bytes& file, uint32_t& width, uint32_t& height) {
    using test::gif::GetLe;
    const uint32_t bitsOffset = GetLe(file, 10, 4), headerSize = GetLe(file, 14, 4);
    width = GetLe(file, 18, 4);
    height = GetLe(file, 22, 4);
    EXPECT_EQ(GetLe(file, 28, 2), 8u);
    const uint32_t stride = (width + 3) & ~3u;
    Bytes rgb;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t index = file[bitsOffset + (height - 1 - y) * stride + x];
            const size_t entry = 14 + headerSize + 4 * index;
            rgb.insert(rgb.end(), {file[entry + 2], file[entry + 1], file[entry]});
        }
    return rgb;
}

Bytes PngRgb(const std::string& path, uint32_t& width, uint32_t& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    Bytes rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
    width = image.width;
    height = image.height;
    return rgb;
}

TEST_F(GifCorpus, SdlImagePairsAreMatchedExactly) {
    const std::string dir = test::CorpusDir() + "/sdl_image/";
    {
        SCOPED_TRACE("palette.gif");
        const Picture ours = test::gif::Unpack(Ours(dir + "palette.gif"));
        uint32_t width = 0, height = 0;
        const Bytes expected = BmpRgb(ReadFileOrEmpty(dir + "palette.bmp"), width, height);
        EXPECT_EQ(ours.width, width);
        EXPECT_EQ(ours.height, height);
        EXPECT_TRUE(OurRgb(ours) == expected);
    }
    {
        SCOPED_TRACE("rgbrgb.gif");
        const Picture ours = test::gif::Unpack(Ours(dir + "rgbrgb.gif"));
        uint32_t width = 0, height = 0;
        const Bytes expected = PngRgb(dir + "rgbrgb.png", width, height);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(ours.width, width);
        EXPECT_EQ(ours.height, height);
        EXPECT_TRUE(OurRgb(ours) == expected);
    }
}

// ---- pygif ---------------------------------------------------------------

// Whether pygif's first frame is the first image alone and shows it
// unchanged: the image covers the whole logical screen, no graphic control
// extension before it turns on transparency, and either a delay ends the
// frame with it or no other image follows (images without a delay are
// composited into one frame).
bool FirstFrameIsTheFirstImageAlone(const Bytes& file) {
    using test::gif::GetLe;
    if (file.size() < 13) return false;
    const uint32_t screenWidth = GetLe(file, 6, 2), screenHeight = GetLe(file, 8, 2);
    size_t at = 13 + ((file[10] & 0x80) ? 3 * (2u << (file[10] & 7)) : 0);
    bool transparent = false, delayed = false, firstSeen = false, wholeScreen = false;
    while (at < file.size()) {
        if (file[at] == 0x21 && at + 1 < file.size()) {
            const uint8_t label = file[at + 1];
            at += 2;
            if (label == 0xF9 && at + 4 < file.size() && !firstSeen) {
                transparent = (file[at + 1] & 1) != 0;
                delayed = GetLe(file, at + 2, 2) != 0;
            }
            while (at < file.size() && file[at] != 0) at += file[at] + 1;
            ++at;
        } else if (file[at] == 0x2C && at + 9 < file.size()) {
            if (firstSeen) return wholeScreen && delayed;  // a second image
            firstSeen = true;
            wholeScreen = !transparent && GetLe(file, at + 1, 2) == 0 && GetLe(file, at + 3, 2) == 0 &&
                          GetLe(file, at + 5, 2) == screenWidth && GetLe(file, at + 7, 2) == screenHeight;
            const uint8_t flags = file[at + 9];
            at += 10 + ((flags & 0x80) ? 3 * (2u << (flags & 7)) : 0) + 1;  // descriptor, table, code size
            while (at < file.size() && file[at] != 0) at += file[at] + 1;
            ++at;
        } else {
            break;
        }
    }
    return wholeScreen;
}

// pygif cases where our block is not the expected screen, or where the suite
// expects no image and we give one, with the reason.
const std::map<std::string, std::string>& PygifDisagreements() {
    static const std::map<std::string, std::string> known = {
        {"invalid-code", "codes above the next free code are decoded as that code, without report"},
        {"invalid-colors", "an index beyond a 2-entry table is stored modulo 2, as 1-bit pixels are"},
        {"plain-text", "extensions of every kind are skipped, so the image after the plain text is read"},
        {"max-codes", "minimum code size 11: only 2 to 9 are accepted"},
    };
    return known;
}

TEST_F(GifCorpus, PygifScreensMatchWhereTheFirstImageIsTheWholeScreen) {
    const std::string dir = test::CorpusDir() + "/pygif/test-suite/";
    std::ifstream list(dir + "TESTS");
    std::string name;
    std::map<std::string, std::string> disagreements;
    size_t compared = 0, refusals = 0;
    while (list >> name) {
        const auto conf = test::gif::ReadPygifConf(dir + name + ".conf");
        const std::string gifPath = dir + conf.at("config.input");
        const Bytes block = Ours(gifPath);
        const std::string frames = conf.count("config.frames") ? conf.at("config.frames") : "";
        if (frames.empty()) {
            ++refusals;
            if (!block.empty()) disagreements[name] = "expected no image, we give one";
            continue;
        }
        if (!FirstFrameIsTheFirstImageAlone(ReadFileOrEmpty(gifPath))) continue;
        const std::string pixels = conf.count("frame0.pixels") ? conf.at("frame0.pixels") : "";
        if (pixels.empty()) continue;
        ++compared;
        if (block.empty()) {
            disagreements[name] = "we give 0";
            continue;
        }
        const Picture ours = test::gif::Unpack(block);
        const Bytes rgba = ReadFileOrEmpty(dir + pixels);
        if (rgba.size() != size_t{ours.width} * ours.height * 4) {
            disagreements[name] = "size differs";
            continue;
        }
        const Bytes rgb = OurRgb(ours);
        for (size_t i = 0; i < size_t{ours.width} * ours.height; ++i) {
            if (rgba[4 * i + 3] != 0xFF || rgba[4 * i] != rgb[3 * i] || rgba[4 * i + 1] != rgb[3 * i + 1] ||
                rgba[4 * i + 2] != rgb[3 * i + 2]) {
                disagreements[name] = "pixel " + std::to_string(i) + " differs";
                break;
            }
        }
    }
    EXPECT_GT(compared, 40u);
    EXPECT_EQ(refusals, 9u);
    const std::string report = test::gif::UnexpectedDifferences(disagreements, PygifDisagreements());
    EXPECT_TRUE(report.empty()) << "unexpected differences from pygif:\n" << report;
}

}  // namespace
}  // namespace grafio
