// Helpers for the GIF tests beside the encoder (tests/support/gif_files.h):
// the pixels of a result block, and giflib's decode of a file to compare
// them with.
#pragma once

#include <gif_lib.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/dib_view.h"
#include "tests/support/gif_files.h"
#include "tests/support/test_support.h"

namespace grafio::test::gif {

// ---- Result blocks ---------------------------------------------------------

struct Picture {
    uint32_t width = 0, height = 0, bitCount = 0;
    std::vector<std::array<uint8_t, 4>> colours;  // B, G, R, reserved as stored
    Bytes indices;                                // top row first, one per pixel
};

inline uint32_t GetLe(const Bytes& bytes, size_t at, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value |= uint32_t{bytes[at + i]} << (8 * i);
    return value;
}

// The pixels of a block as this library lays it out (the one DIB view
// reads it); fails the test when the header does not describe the block
// exactly, or a GIF block's table or padding is not as the reader leaves it.
inline Picture Unpack(const Bytes& block) {
    Picture picture;
    DibView view;
    const std::string problem = ViewReaderBlock(block.data(), block.size(), view);
    if (!problem.empty()) {
        ADD_FAILURE() << problem;
        return picture;
    }
    EXPECT_TRUE(view.bitCount == 1 || view.bitCount == 4 || view.bitCount == 8) << view.bitCount;
    if (view.bitCount > 8) return picture;
    EXPECT_EQ(view.entries, 1u << view.bitCount);
    picture.width = static_cast<uint32_t>(view.width);
    picture.height = static_cast<uint32_t>(view.height);
    picture.bitCount = view.bitCount;
    for (uint32_t i = 0; i < view.entries; ++i) {
        const uint8_t* entry = view.Table() + 4 * i;
        picture.colours.push_back({entry[0], entry[1], entry[2], entry[3]});
    }
    picture.indices.resize(size_t{picture.width} * picture.height);
    for (uint32_t y = 0; y < picture.height; ++y)
        for (uint32_t x = 0; x < picture.width; ++x)
            picture.indices[size_t{y} * picture.width + x] = static_cast<uint8_t>(view.Index(x, y));
    // Padding after the last pixel stays zero.
    EXPECT_EQ(view.RowTailProblem(), "");
    return picture;
}

// ---- giflib --------------------------------------------------------------

struct GiflibImage {
    bool ok = false;        // the first image was decoded whole
    bool slurped = false;   // DGifSlurp read the whole file without error
    int error = 0;
    uint32_t width = 0, height = 0;
    Bytes indices;  // the first image, rows in picture order
    std::vector<Rgb> colours;  // the table that image uses
    bool hasLocalTable = false;
    bool interlaced = false;
};

inline GiflibImage DecodeWithGiflib(const std::string& path) {
    GiflibImage image;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (gif == nullptr) {
        image.error = error;
        return image;
    }
    image.slurped = DGifSlurp(gif) == GIF_OK;
    image.error = gif->Error;
    // A wrong record type is found only between images, so an error of
    // that kind leaves the first image whole.
    const bool firstImageWhole = image.slurped || gif->Error == D_GIF_ERR_WRONG_RECORD;
    if (firstImageWhole && gif->ImageCount >= 1) {
        const SavedImage& first = gif->SavedImages[0];
        image.width = static_cast<uint32_t>(first.ImageDesc.Width);
        image.height = static_cast<uint32_t>(first.ImageDesc.Height);
        image.interlaced = first.ImageDesc.Interlace;
        image.hasLocalTable = first.ImageDesc.ColorMap != nullptr;
        const ColorMapObject* map = first.ImageDesc.ColorMap != nullptr ? first.ImageDesc.ColorMap : gif->SColorMap;
        if (first.RasterBits != nullptr && map != nullptr) {
            image.ok = true;
            image.indices.assign(first.RasterBits, first.RasterBits + size_t{image.width} * image.height);
            for (int i = 0; i < map->ColorCount; ++i)
                image.colours.push_back({map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
        }
    }
    DGifCloseFile(gif, &error);
    return image;
}

// ---- Oracle reports ----------------------------------------------------------

// The `key = value` lines of a pygif .conf file, as "section.key".
inline std::map<std::string, std::string> ReadPygifConf(const std::string& path) {
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    std::string line, section;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        auto trim = [](std::string text) {
            text.erase(0, text.find_first_not_of(' '));
            text.erase(text.find_last_not_of(' ') + 1);
            return text;
        };
        values[section + "." + trim(line.substr(0, equals))] = trim(line.substr(equals + 1));
    }
    return values;
}

// The lines of a report on an oracle run: each file that differs (name to
// why) but is not among the `known` differences, and each known one that
// now agrees. Empty when the run is exactly as known.
inline std::string UnexpectedDifferences(const std::map<std::string, std::string>& found,
                                         const std::map<std::string, std::string>& known) {
    std::ostringstream report;
    for (const auto& [name, why] : found)
        if (!known.count(name)) report << "  " << name << ": " << why << "\n";
    for (const auto& [name, why] : known)
        if (!found.count(name)) report << "  " << name << ": listed as differing, but agrees\n";
    return report.str();
}

}  // namespace grafio::test::gif
