// A PNG file from a block: indexed where the block holds plain 1-, 4- or
// 8-bit colour-table rows; otherwise from the library's rendering, RGB, or
// RGBA when the picture has real alpha.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "grafio/grafio.h"
#include "tools/dib_layout.h"
#include "tools/output_file.h"
#include "tools/png_writer.h"

namespace grafio::cli {

// Why the block cannot become a PNG ("its pixels are not stored as plain
// rows (run-length encoded (8-bit))"), or empty when it can.
std::string PngRefusal(const DibLayout& layout);

// Writes the picture top row first. False, with `error` set, when the
// writer or the output fails; call only when PngRefusal is empty.
bool WritePng(const LoadedImage& image, const DibLayout& layout, const PngOptions& options, OutputFile& out,
              std::string& error);

// Whether WritePng writes this block: plain colour-table rows it writes as
// an indexed PNG.
bool IndexedPngTakes(const DibLayout& layout);

// Whether WritePng writes this block as RGB with the very pixels the
// library renders (`info`, from grafio_dib_describe): plain 24-bit rows,
// which then go out without an RGBA picture made in between.
bool RgbPngTakes(const DibLayout& layout, const GRAFIO_DIB_INFO& info);

// Rendered pixels: RGBA rows, top first.
struct RenderedPicture {
    const std::vector<uint8_t>* rgba = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    bool alpha = false;         // written as RGBA; else RGB
    int32_t xPelsPerMeter = 0;  // 0 when unknown
    int32_t yPelsPerMeter = 0;
};
bool WriteRgbaPng(const RenderedPicture& picture, const PngOptions& options, OutputFile& out, std::string& error);

}  // namespace grafio::cli
