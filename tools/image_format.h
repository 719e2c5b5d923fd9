// Which of the library's readers an input file is for.
#pragma once

#include <string>

namespace grafio::cli {

enum class Format { Unknown, Gif, Pcx, Bmp };

const char* FormatName(Format format);  // "GIF", "PCX", "BMP"

// By the file's first bytes, falling back to its extension.
Format DetectFormat(const std::string& path);

}  // namespace grafio::cli
