// Which of the library's readers an input is for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "grafio/grafio.h"

namespace grafio::cli {

enum class Format { Unknown, Gif, Pcx, Bmp };

const char* FormatName(Format format);  // "GIF", "PCX", "BMP"

// The code grafio_read_memory takes for the format.
int FormatCode(Format format);

// The bytes a signature needs at most.
constexpr size_t kSignatureBytes = 3;

// By the input's first bytes (the library's signatures), else by the
// extension of `name` when it has one ("-", standard input, has none).
Format DetectFormat(const uint8_t* head, size_t size, const std::string& name);

}  // namespace grafio::cli
