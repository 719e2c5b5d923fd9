// Why READGIFFILE and grafio_gif_open refuse a file: the most specific
// reason at each place the GIF reader gives up, the same for both.
#include <gtest/gtest.h>

#include "grafio/grafio.h"
#include "tests/gif/gif_test_support.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::ByteWriter;
using test::Bytes;
using test::gif::GifDescription;
using test::gif::MakeGif;

GifDescription Plain() {
    GifDescription gif;
    gif.width = 3;
    gif.height = 2;
    gif.globalTable = test::gif::Palette(4);
    gif.minimumCodeSize = 2;
    gif.pixels = {0, 1, 2, 3, 2, 1};
    return gif;
}

Bytes Cut(const Bytes& bytes, size_t size) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(size)); }

struct ReasonCase {
    const char* what;
    Bytes file;
    int code;
    const char* text;  // a part of the text, or null
};

std::vector<ReasonCase> ReasonCases() {
    const Bytes plain = MakeGif(Plain());
    const size_t tableEnd = 13 + 12, descriptorEnd = tableEnd + 10;
    std::vector<ReasonCase> cases;
    cases.push_back({"an empty file", {}, GRAFIO_ERROR_TRUNCATED, "empty"});
    cases.push_back({"a PNG", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H'}, GRAFIO_ERROR_NOT_THIS_FORMAT,
                     "not a GIF"});
    cases.push_back({"a version letter past z", [] {
                         GifDescription gif = Plain();
                         gif.version = "GIF89{";
                         return MakeGif(gif);
                     }(),
                     GRAFIO_ERROR_NOT_THIS_FORMAT, "not a GIF"});
    cases.push_back({"a header cut short", Cut(plain, 9), GRAFIO_ERROR_TRUNCATED, "header"});
    cases.push_back({"a global table cut short", Cut(plain, 20), GRAFIO_ERROR_TRUNCATED, "colour table of 4 entries"});
    cases.push_back({"nothing after the table", Cut(plain, tableEnd), GRAFIO_ERROR_TRUNCATED, "before the first GIF image"});
    cases.push_back({"a descriptor cut short", Cut(plain, tableEnd + 5), GRAFIO_ERROR_TRUNCATED, "descriptor"});
    cases.push_back({"nothing after the descriptor", Cut(plain, descriptorEnd), GRAFIO_ERROR_TRUNCATED,
                     "before the GIF image data"});
    cases.push_back({"data cut before the first row", Cut(plain, descriptorEnd + 3), GRAFIO_ERROR_TRUNCATED,
                     "before the first row"});
    cases.push_back({"a trailer before any image", ByteWriter().raw(Cut(plain, tableEnd)).u8(0x3B).bytes(),
                     GRAFIO_ERROR_NO_IMAGE, "trailer"});
    cases.push_back({"a stray byte where a block begins", ByteWriter().raw(Cut(plain, tableEnd)).u8(0x99).bytes(),
                     GRAFIO_ERROR_CORRUPT, "introducer 0x99"});
    cases.push_back({"no colour table at all", [] {
                         GifDescription gif = Plain();
                         gif.globalTable.clear();
                         return MakeGif(gif);
                     }(),
                     GRAFIO_ERROR_NO_IMAGE, "no colour table"});
    for (uint32_t size : {0u, 1u, 10u, 11u, 12u}) {
        GifDescription gif = Plain();
        gif.imageData = {static_cast<uint8_t>(size), 1, 0, 0};
        cases.push_back({"a minimum code size outside 2-9", MakeGif(gif), GRAFIO_ERROR_CORRUPT, nullptr});
    }
    {
        GifDescription gif = Plain();
        gif.imageData = {11, 1, 0, 0};
        cases.push_back({"minimum code size 11", MakeGif(gif), GRAFIO_ERROR_CORRUPT, "GIF minimum code size 11"});
    }
    for (auto [width, height] : {std::pair{0u, 2u}, std::pair{3u, 0u}, std::pair{0u, 0u}}) {
        GifDescription gif = Plain();
        gif.width = width;
        gif.height = height;
        gif.imageData = {2, 0};
        cases.push_back({"zero extents", MakeGif(gif), GRAFIO_ERROR_NO_IMAGE, "pixels"});
    }
    {
        GifDescription gif = Plain();
        gif.imageData = ByteWriter().u8(2).raw(test::gif::SubBlocks(test::gif::PackCodes(2, {4, 1, 5}))).bytes();
        cases.push_back({"data that end before a whole row", MakeGif(gif), GRAFIO_ERROR_NO_IMAGE, "before its first row"});
    }
    return cases;
}

class GifFailureReasons : public test::KernelCheckedTest {
protected:
    test::TempDir dir;
};

TEST_F(GifFailureReasons, EachPlaceTheReaderGivesUpSaysWhy) {
    for (const ReasonCase& c : ReasonCases()) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.Write("reason.gif", c.file);
        EXPECT_EQ(READGIFFILE(path.c_str()), 0);
        EXPECT_EQ(grafio_last_error(), c.code) << grafio_last_error_text();
        const std::string text = grafio_last_error_text();
        if (c.text != nullptr) {
            EXPECT_NE(text.find(c.text), std::string::npos) << text;
        }
        // The animation reader refuses the same files for the same reasons.
        EXPECT_EQ(grafio_gif_open(path.c_str()), nullptr);
        EXPECT_EQ(grafio_last_error(), c.code);
        EXPECT_EQ(grafio_last_error_text(), text);
    }
}

TEST_F(GifFailureReasons, AMissingFileIsAnOpenFailureAndASuccessClearsTheReason) {
    const std::string missing = dir.File("missing.gif");
    EXPECT_EQ(READGIFFILE(missing.c_str()), 0);
    EXPECT_EQ(grafio_last_error(), GRAFIO_ERROR_OPEN);
    EXPECT_EQ(grafio_gif_open(missing.c_str()), nullptr);
    EXPECT_EQ(grafio_last_error(), GRAFIO_ERROR_OPEN);
    const std::string path = dir.Write("good.gif", MakeGif(Plain()));
    GRAFIO_HGLOBAL block = READGIFFILE(path.c_str());
    ASSERT_NE(block, 0);
    EXPECT_EQ(grafio_last_error(), GRAFIO_OK);
    test::TakeBlock(block);
}

}  // namespace
}  // namespace grafio
