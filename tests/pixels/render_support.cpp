#include "tests/pixels/render_support.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace grafio::test {

size_t BitsOffsetOf(const DibRecipe& recipe) {
    const size_t inHeader = recipe.headerSize >= 56 ? 4 : recipe.headerSize >= 52 ? 3 : 0;
    const size_t maskBytes = recipe.masks.size() > inHeader ? 4 * (recipe.masks.size() - inHeader) : 0;
    const size_t entry = recipe.headerSize == 12 ? 3 : 4;
    return recipe.headerSize + maskBytes + entry * recipe.colours.size() + recipe.gap;
}

std::vector<uint8_t> MakeDib(const DibRecipe& recipe) {
    std::vector<uint8_t> dib;
    auto put = [&dib](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) dib.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    put(recipe.headerSize, 4);
    if (recipe.headerSize == 12) {
        put(static_cast<uint32_t>(recipe.width), 2);
        put(static_cast<uint32_t>(recipe.height), 2);
        put(recipe.planes, 2);
        put(recipe.bitCount, 2);
    } else {
        put(static_cast<uint32_t>(recipe.width), 4);
        put(static_cast<uint32_t>(recipe.height), 4);
        put(recipe.planes, 2);
        put(recipe.bitCount, 2);
        const uint32_t fields[] = {recipe.compression, 0, 2835, 2835, recipe.clrUsed, 0};
        for (uint32_t field : fields) put(field, 4);
        size_t mask = 0;
        while (dib.size() + 4 <= recipe.headerSize && mask < recipe.masks.size() && recipe.headerSize >= 52)
            put(recipe.masks[mask++], 4);
        dib.resize(recipe.headerSize, 0);  // the rest of the header zero, or cut where it ends
        while (mask < recipe.masks.size()) put(recipe.masks[mask++], 4);
    }
    for (uint32_t colour : recipe.colours) {
        put(colour & 0xFF, 1);
        put((colour >> 8) & 0xFF, 1);
        put(colour >> 16, 1);
        if (recipe.headerSize != 12) put(0, 1);
    }
    dib.insert(dib.end(), recipe.gap, 0xEE);
    dib.insert(dib.end(), recipe.bits.begin(), recipe.bits.end());
    return dib;
}

Rendered RenderDib(const uint8_t* dib, size_t size, size_t bitsOffset) {
    Rendered rendered;
    rendered.result = grafio_dib_describe_at(dib, size, bitsOffset, &rendered.info);
    if (rendered.result != GRAFIO_OK) return rendered;
    Rgba& picture = rendered.picture;
    picture.width = rendered.info.width;
    picture.height = rendered.info.height;
    picture.pixels.assign(rendered.info.rgba_size, 0xA5);
    rendered.result = grafio_dib_to_rgba_at(dib, size, bitsOffset, picture.pixels.data(), 4 * size_t{picture.width},
                                            picture.pixels.size(), GRAFIO_CHANNELS_RGBA);
    return rendered;
}

Rendered RenderBmpFile(const std::vector<uint8_t>& file, bool useFileOffset) {
    if (file.size() < 14) return Rendered{};
    const uint32_t offBits = file[10] | file[11] << 8 | file[12] << 16 | static_cast<uint32_t>(file[13]) << 24;
    const size_t bitsOffset = useFileOffset && offBits > 14 ? offBits - 14 : 0;
    return RenderDib(file.data() + 14, file.size() - 14, bitsOffset);
}

// Through libpng's full interface: its simplified one takes 16-bit samples
// as linear light and re-encodes them, and several references are 16-bit
// sRGB. png_set_scale_16 rounds them to 8 bits.
Rgba ReadPng(const std::string& path) {
    Rgba picture;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return picture;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return Rgba{};
    }
    png_init_io(png, file);
    png_read_info(png, info);
    png_set_expand(png);  // palette to RGB, gray below 8 bits to 8, tRNS to alpha
    png_set_gray_to_rgb(png);
    png_set_scale_16(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    pixels.resize(size_t{width} * height * 4);
    for (png_uint_32 y = 0; y < height; ++y) rows.push_back(pixels.data() + size_t{y} * width * 4);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    picture.width = width;
    picture.height = height;
    picture.pixels = std::move(pixels);
    return picture;
}

const char* MatchName(Match match) {
    switch (match) {
    case Match::Exact: return "exact";
    case Match::WithinOne: return "within one";
    case Match::Differs: return "differs";
    case Match::SizeDiffers: return "size differs";
    }
    return "?";
}

Comparison Compare(const Rgba& a, const Rgba& b) {
    Comparison comparison;
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) {
        comparison.match = Match::SizeDiffers;
        return comparison;
    }
    for (size_t i = 0; i + 4 <= a.pixels.size(); i += 4) {
        if (a.pixels[i + 3] == 0 && b.pixels[i + 3] == 0) continue;
        int worst = 0;
        for (size_t c = 0; c < 4; ++c) worst = std::max(worst, std::abs(a.pixels[i + c] - b.pixels[i + c]));
        if (worst != 0) ++comparison.differingPixels;
        comparison.maxDifference = std::max(comparison.maxDifference, worst);
    }
    comparison.match = comparison.maxDifference == 0   ? Match::Exact
                       : comparison.maxDifference <= 1 ? Match::WithinOne
                                                       : Match::Differs;
    return comparison;
}

}  // namespace grafio::test
