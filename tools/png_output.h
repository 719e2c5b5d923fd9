// A PNG file from a block, through libpng: indexed for 1, 4 and 8 bits per
// pixel, RGB for 16, 24 and 32. Only the command-line host links libpng.
#pragma once

#include <string>

#include "tools/dib_layout.h"
#include "tools/output_file.h"

namespace grafio::cli {

// Why the block cannot become a PNG ("its pixels are not stored as plain
// rows (run-length encoded (8-bit))"), or empty when it can.
std::string PngRefusal(const DibLayout& layout);

// Writes the picture top row first. False, with `error` set, when libpng or
// the output fails; call only when PngRefusal is empty.
bool WritePng(const LoadedImage& image, const DibLayout& layout, OutputFile& out, std::string& error);

}  // namespace grafio::cli
