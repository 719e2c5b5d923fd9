#include "tools/png_output.h"

#include <cstring>
#include <vector>

#include "tools/little_endian.h"
#include "tools/png_file_sink.h"
#include "tools/png_writer.h"

namespace grafio::cli {
namespace {

// 0..31 to 0..255, rounded to the nearest.
uint8_t Widen5(uint32_t value) { return static_cast<uint8_t>((value * 255 + 15) / 31); }

// One picture row as PNG wants it: the packed indexes with the bits past the
// last pixel cleared, or R,G,B triples.
void ConvertRow(const uint8_t* dib, uint32_t width, uint32_t bitCount, uint8_t* out) {
    switch (bitCount) {
        case 1:
        case 4:
        case 8: {
            const uint64_t bits = static_cast<uint64_t>(width) * bitCount;
            const size_t bytes = static_cast<size_t>((bits + 7) / 8);
            std::memcpy(out, dib, bytes);
            if (const uint32_t spare = static_cast<uint32_t>(bytes * 8 - bits))
                out[bytes - 1] &= static_cast<uint8_t>(0xFF << spare);
            break;
        }
        case 16:  // 5-5-5, top bit unused
            for (uint32_t x = 0; x < width; ++x, dib += 2, out += 3) {
                const uint32_t pixel = ReadLe16(dib);
                out[0] = Widen5((pixel >> 10) & 0x1F);
                out[1] = Widen5((pixel >> 5) & 0x1F);
                out[2] = Widen5(pixel & 0x1F);
            }
            break;
        case 24:
        case 32: {  // B,G,R or B,G,R,unused
            const uint32_t step = bitCount / 8;
            for (uint32_t x = 0; x < width; ++x, dib += step, out += 3) {
                out[0] = dib[2];
                out[1] = dib[1];
                out[2] = dib[0];
            }
            break;
        }
        default: break;
    }
}

bool Indexed(uint32_t bitCount) { return bitCount <= 8; }

}  // namespace

bool IndexedPngTakes(const DibLayout& layout) { return Indexed(layout.bitCount) && PngRefusal(layout).empty(); }

bool RgbPngTakes(const DibLayout& layout, const GRAFIO_DIB_INFO& info) {
    // Both readings of the header must agree on every fact the rows depend on.
    return layout.bitCount == 24 && PngRefusal(layout).empty() && info.layout == GRAFIO_DIB_DIRECT_ROWS &&
           info.bit_count == 24 && info.has_alpha == 0 && int64_t{info.width} == layout.width &&
           int64_t{info.height} == layout.height && (info.top_down != 0) == layout.topDown &&
           info.bits_offset == layout.pixelOffset;
}

bool WriteRgbaPng(const RenderedPicture& picture, const PngOptions& options, OutputFile& out, std::string& error) {
    PngHeader header;
    header.width = picture.width;
    header.height = picture.height;
    header.colourType = picture.alpha ? PngColourType::Rgba : PngColourType::Rgb;
    header.bitDepth = 8;
    if (picture.xPelsPerMeter > 0 && picture.yPelsPerMeter > 0) {
        header.xPixelsPerMetre = static_cast<uint32_t>(picture.xPelsPerMeter);
        header.yPixelsPerMetre = static_cast<uint32_t>(picture.yPelsPerMeter);
    }
    const size_t rowBytes = 4 * static_cast<size_t>(picture.width);
    const uint8_t* const top = picture.rgba->data();
    // RGBA rows go out as they are; without alpha each pixel drops its
    // fourth byte.
    const PngRows rows = picture.alpha ? PngRows::InMemory(top, static_cast<ptrdiff_t>(rowBytes))
                                       : PngRows::Made([&](uint32_t y, uint8_t* row) {
                                             const uint8_t* rgba = top + y * rowBytes;
                                             for (size_t x = 0; x < picture.width; ++x, rgba += 4, row += 3) {
                                                 row[0] = rgba[0];
                                                 row[1] = rgba[1];
                                                 row[2] = rgba[2];
                                             }
                                         });
    OutputSink sink(out);
    PngWriter writer(sink, options);
    if (writer.Begin(header) && writer.WriteImage(rows) && writer.Finish()) return true;
    return PngWriteFailed(writer, out, error);
}

std::string PngRefusal(const DibLayout& layout) {
    if (!layout.notPlain.empty())
        return "its pixels are not stored as plain rows (" + layout.notPlain + "); BMP output keeps them as they are";
    if (layout.height == 0) return "it has no rows";
    if (layout.width > 0x7FFFFFFF || layout.height > 0x7FFFFFFF) return "it is too large for PNG";
    return {};
}

bool WritePng(const LoadedImage& image, const DibLayout& layout, const PngOptions& options, OutputFile& out,
              std::string& error) {
    PngHeader header;
    header.width = static_cast<uint32_t>(layout.width);
    header.height = static_cast<uint32_t>(layout.height);
    const bool indexed = Indexed(layout.bitCount);
    header.colourType = indexed ? PngColourType::Indexed : PngColourType::Rgb;
    header.bitDepth = static_cast<uint8_t>(indexed ? layout.bitCount : 8);
    if (indexed) {
        // A palette of 2^bitCount entries, so that no index points past it;
        // what the table does not give is black.
        header.palette.assign(size_t{1} << layout.bitCount, PngColour{});
        const std::vector<Rgb> table = ColourTable(image, layout);
        for (size_t i = 0; i < header.palette.size() && i < table.size(); ++i)
            header.palette[i] = PngColour{table[i].red, table[i].green, table[i].blue};
    }
    if (layout.xPelsPerMeter > 0 && layout.yPelsPerMeter > 0) {
        header.xPixelsPerMetre = static_cast<uint32_t>(layout.xPelsPerMeter);
        header.yPixelsPerMetre = static_cast<uint32_t>(layout.yPelsPerMeter);
    }
    const PngRows rows = PngRows::Made([&](uint32_t y, uint8_t* row) {
        ConvertRow(PictureRow(image, layout, y), header.width, layout.bitCount, row);
    });

    OutputSink sink(out);
    PngWriter writer(sink, options);
    if (writer.Begin(header) && writer.WriteImage(rows) && writer.Finish()) return true;
    return PngWriteFailed(writer, out, error);
}

}  // namespace grafio::cli
