#include "tools/image_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tools/file_names.h"

namespace grafio::cli {

const char* FormatName(Format format) {
    switch (format) {
        case Format::Gif: return "GIF";
        case Format::Pcx: return "PCX";
        case Format::Bmp: return "BMP";
        default: return "unknown";
    }
}

Format DetectFormat(const std::string& path) {
    uint8_t head[3] = {};
    size_t got = 0;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        got = std::fread(head, 1, sizeof head, file);
        std::fclose(file);
    }
    if (got >= 3 && std::memcmp(head, "GIF", 3) == 0) return Format::Gif;
    if (got >= 2 && head[0] == 'B' && head[1] == 'M') return Format::Bmp;
    if (got >= 1 && head[0] == 0x0A) return Format::Pcx;
    const std::string extension = LowerExtension(path);
    if (extension == "gif") return Format::Gif;
    if (extension == "pcx") return Format::Pcx;
    if (extension == "bmp" || extension == "dib") return Format::Bmp;
    return Format::Unknown;
}

}  // namespace grafio::cli
