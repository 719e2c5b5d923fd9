#include "tools/image_input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/file_names.h"
#include "tools/little_endian.h"

namespace grafio::cli {
namespace {

constexpr size_t kBitsOffsetField = 10;  // bfOffBits in the file header

// Right after a failed open: errno says why.
std::string OpenError(const std::string& path) {
    const int error = errno;
    return "cannot open " + Quoted(path) + ": " + std::strerror(error);
}

// Whether `path` opens for reading; errno tells why not.
bool Opens(const std::string& path) {
    std::FILE* probe = std::fopen(path.c_str(), "rb");
    if (probe == nullptr) return false;
    std::fclose(probe);
    return true;
}

}  // namespace

bool LoadImage(const std::string& path, Format format, LoadedImage& image) {
    GRAFIO_HGLOBAL handle = 0;
    switch (format) {
        case Format::Gif: handle = READGIFFILE(path.c_str()); break;
        case Format::Pcx: handle = READPCXFILE(path.c_str()); break;
        case Format::Bmp: handle = READBITMAPFILE(path.c_str()); break;
        default: return false;
    }
    if (handle == 0) return false;
    image = LoadedImage{};
    image.format = format;
    image.block.Adopt(handle);
    if (image.block.empty()) return false;

    if (format == Format::Bmp) {
        uint8_t fileHeader[kBmpFileHeaderSize];
        if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
            if (std::fread(fileHeader, 1, sizeof fileHeader, file) == sizeof fileHeader)
                image.fileBitsOffset = ReadLe32(fileHeader + kBitsOffsetField);
            std::fclose(file);
        }
    }
    return true;
}

bool ReadInput(const std::string& path, LoadedImage& image, std::string& why) {
    // A folder opens for reading on Linux; only the readers would find it no
    // image.
    std::error_code failure;
    if (std::filesystem::is_directory(path, failure)) {
        why = "cannot open " + Quoted(path) + ": " + std::strerror(EISDIR);
        return false;
    }
    const Format format = DetectFormat(path);
    if (format == Format::Unknown) {
        why = Opens(path) ? "cannot tell the format of " + Quoted(path) + " (not GIF, PCX or BMP)" : OpenError(path);
        return false;
    }
    if (!LoadImage(path, format, image)) {
        why = Opens(path) ? "cannot read " + Quoted(path) + " as a " + FormatName(format) + " image" : OpenError(path);
        return false;
    }
    return true;
}

}  // namespace grafio::cli
