#include "tools/image_format.h"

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

int FormatCode(Format format) {
    switch (format) {
        case Format::Gif: return GRAFIO_FORMAT_GIF;
        case Format::Pcx: return GRAFIO_FORMAT_PCX;
        case Format::Bmp: return GRAFIO_FORMAT_BMP;
        default: return GRAFIO_FORMAT_AUTO;
    }
}

Format DetectFormat(const uint8_t* head, size_t size, const std::string& name) {
    switch (grafio_detect_format(head, size)) {
        case GRAFIO_FORMAT_GIF: return Format::Gif;
        case GRAFIO_FORMAT_PCX: return Format::Pcx;
        case GRAFIO_FORMAT_BMP: return Format::Bmp;
        default: break;
    }
    const std::string extension = LowerExtension(name);
    if (extension == "gif") return Format::Gif;
    if (extension == "pcx") return Format::Pcx;
    if (extension == "bmp" || extension == "dib") return Format::Bmp;
    return Format::Unknown;
}

}  // namespace grafio::cli
