#include "tools/png_output.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "tools/little_endian.h"

namespace grafio::cli {
namespace {

// What the libpng callbacks hand back: the first failure's text, empty while
// all is well.
struct PngTarget {
    OutputFile* out = nullptr;
    std::string error;
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
    auto* target = static_cast<PngTarget*>(png_get_error_ptr(png));
    if (target->error.empty()) target->error = message;
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void OnPngWrite(png_structp png, png_bytep data, size_t length) {
    auto* target = static_cast<PngTarget*>(png_get_io_ptr(png));
    if (!target->out->Write(data, length)) {
        target->error = target->out->WriteError();
        png_error(png, "write failed");
    }
}

void OnPngFlush(png_structp) {}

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

// The libpng calls, where an error comes back through longjmp. Nothing here
// owns anything, so the jump skips no destructor.
bool EncodeRows(png_structp png, png_infop info, const LoadedImage& image, const DibLayout& layout,
                const png_color* palette, int paletteSize, uint8_t* row) {
    if (setjmp(png_jmpbuf(png))) return false;
    const auto width = static_cast<png_uint_32>(layout.width);
    const auto height = static_cast<png_uint_32>(layout.height);
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    const bool indexed = Indexed(layout.bitCount);
    png_set_IHDR(png, info, width, height, indexed ? static_cast<int>(layout.bitCount) : 8,
                 indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (indexed) png_set_PLTE(png, info, palette, paletteSize);
    if (layout.xPelsPerMeter > 0 && layout.yPelsPerMeter > 0)
        png_set_pHYs(png, info, static_cast<png_uint_32>(layout.xPelsPerMeter),
                     static_cast<png_uint_32>(layout.yPelsPerMeter), PNG_RESOLUTION_METER);
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < height; ++y) {
        ConvertRow(PictureRow(image, layout, y), width, layout.bitCount, row);
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

std::string PngRefusal(const DibLayout& layout) {
    if (!layout.notPlain.empty())
        return "its pixels are not stored as plain rows (" + layout.notPlain + "); BMP output keeps them as they are";
    if (layout.height == 0) return "it has no rows";
    if (layout.width > PNG_UINT_31_MAX || layout.height > PNG_UINT_31_MAX) return "it is too large for PNG";
    return {};
}

bool WritePng(const LoadedImage& image, const DibLayout& layout, OutputFile& out, std::string& error) {
    // A palette of 2^bitCount entries, so that no index points past it; what
    // the table does not give is black.
    std::vector<png_color> palette;
    if (Indexed(layout.bitCount)) {
        palette.assign(size_t{1} << layout.bitCount, png_color{0, 0, 0});
        const std::vector<Rgb> table = ColourTable(image, layout);
        for (size_t i = 0; i < palette.size() && i < table.size(); ++i)
            palette[i] = png_color{table[i].red, table[i].green, table[i].blue};
    }
    const uint64_t rowBytes = Indexed(layout.bitCount) ? layout.stride : static_cast<uint64_t>(layout.width) * 3;
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));

    PngTarget target;
    target.out = &out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &target, OnPngError, OnPngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        error = "libpng could not start";
        return false;
    }
    png_set_write_fn(png, &target, OnPngWrite, OnPngFlush);
    const bool written =
        EncodeRows(png, info, image, layout, palette.data(), static_cast<int>(palette.size()), row.data());
    png_destroy_write_struct(&png, &info);
    if (!written) error = target.error.empty() ? "libpng failed" : target.error;
    return written;
}

}  // namespace grafio::cli
