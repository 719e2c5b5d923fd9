// The rival decoders' calls that more than one benchmark makes: each
// decodes a whole file and frees what it made before returning.
#pragma once

#include <FreeImage.h>
#include <stb_image.h>

#include <string>

namespace grafio::bench {

// stb_image, `channels` a pixel (0: as the file stores them).
inline bool StbDecodes(const std::string& path, int channels) {
    int width, height, stored;
    stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &stored, channels);
    stbi_image_free(pixels);
    return pixels != nullptr;
}

// FreeImage, as the file stores its pixels, or converted to 32 bits a pixel
// as well when `toRgba`.
inline bool FreeImageDecodes(FREE_IMAGE_FORMAT format, const std::string& path, bool toRgba = false) {
    FIBITMAP* bitmap = FreeImage_Load(format, path.c_str(), 0);
    if (bitmap == nullptr) return false;
    FIBITMAP* rgba = toRgba ? FreeImage_ConvertTo32Bits(bitmap) : nullptr;
    FreeImage_Unload(bitmap);
    if (!toRgba) return true;
    if (rgba == nullptr) return false;
    FreeImage_Unload(rgba);
    return true;
}

}  // namespace grafio::bench
