// A standard BMP file from a block: the 14-byte file header, then the block
// unchanged.
#pragma once

#include <string>

#include "tools/dib_layout.h"
#include "tools/output_file.h"

namespace grafio::cli {

// bfOffBits for the block: after header, masks and colour table; for a BMP
// input, the input's own offset when it is plausible.
uint32_t BitsOffsetFor(const LoadedImage& image, const DibLayout& layout);

bool WriteBmp(const LoadedImage& image, const DibLayout& layout, OutputFile& out);

}  // namespace grafio::cli
