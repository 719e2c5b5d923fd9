#include "tools/convert_file.h"

#include <new>
#include <vector>

#include "tools/bmp_output.h"
#include "tools/dib_layout.h"
#include "tools/file_names.h"
#include "tools/gif_frames.h"
#include "tools/output_file.h"
#include "tools/png_output.h"
#include "tools/rendered_image.h"

namespace grafio::cli {

const char* ExtensionFor(OutputKind kind) { return kind == OutputKind::Png ? "png" : "bmp"; }

OutputKind KindForName(const std::string& output) {
    return LowerExtension(output) == "png" ? OutputKind::Png : OutputKind::Bmp;
}

namespace {

// The end of every conversion: the output committed when it was written
// whole, else why it was not (the writer's error, or the file's own).
Outcome FinishOutput(OutputFile& out, const std::string& output, bool written, std::string& error,
                     std::string& message) {
    if (!written && error.empty()) error = out.WriteError();
    if (written) written = out.Commit(error);
    if (!written) {
        message = "cannot write " + (output == "-" ? std::string("standard output") : Quoted(output)) +
                  (error.empty() ? "" : ": " + error);
        return Outcome::Unwritable;
    }
    return Outcome::Converted;
}

// A GIF to PNG: its frames as a viewer shows them.
Outcome ConvertGifToPng(const std::string& output, const LoadedImage& image, int pngLevel, bool allFrames,
                        std::string& message) {
    OutputFile out(output);
    std::string error;
    PngOptions options;
    options.level = pngLevel;
    bool written = out.Open(error) && WriteGifPng(image, allFrames, options, out, error);
    return FinishOutput(out, output, written, error, message);
}

Outcome Convert(const std::string& input, const std::string& output, OutputKind kind, int pngLevel,
                std::string& message, bool allFrames) {
    // "-" is standard input or output, never a file named so.
    if (input != "-" && output != "-" && SameFile(input, output)) {
        message = "refusing to overwrite the input " + Quoted(input);
        return Outcome::Unwritable;
    }
    LoadedImage image;
    if (!ReadInput(input, image, message)) return Outcome::Unreadable;
    if (image.format == Format::Gif && kind == OutputKind::Png)
        return ConvertGifToPng(output, image, pngLevel, allFrames, message);
    DibLayout layout;
    std::string problem;
    const bool described = DescribeBlock(image, layout, problem);
    if (!described && image.format != Format::Bmp) {
        message = InputName(input) + ": " + problem;
        return Outcome::Unconvertible;
    }
    // PNG: plain colour-table rows as an indexed PNG, anything else as the
    // library renders it; plain 24-bit rows straight from the block, which
    // gives the same pixels without a picture four bytes a pixel between.
    const bool indexed = described && IndexedPngTakes(layout);
    bool fromBlock = indexed;
    std::vector<uint8_t> rgba;
    RenderedPicture picture;
    if (kind == OutputKind::Png && !indexed) {
        GRAFIO_DIB_INFO info;
        int reason = DescribeRendering(image, info);
        fromBlock = reason == GRAFIO_OK && described && RgbPngTakes(layout, info);
        if (reason == GRAFIO_OK && !fromBlock) RenderRgba(image, info, rgba, reason);
        if (reason != GRAFIO_OK) {
            message = "cannot convert " + InputName(input) + " to PNG: " + info.detail;
            return Outcome::Unconvertible;
        }
        picture = RenderedPicture{&rgba, info.width, info.height, info.has_alpha != 0};
        if (described) {
            picture.xPelsPerMeter = layout.xPelsPerMeter;
            picture.yPelsPerMeter = layout.yPelsPerMeter;
        }
    }
    // A BMP body goes back out as it came in, whatever its header says.
    if (!described) layout = DibLayout{};
    OutputFile out(output);
    std::string error;
    bool written = out.Open(error);
    if (written) {
        if (kind == OutputKind::Bmp) {
            written = WriteBmp(image, layout, out);
        } else {
            PngOptions options;
            options.level = pngLevel;
            written =
                fromBlock ? WritePng(image, layout, options, out, error) : WriteRgbaPng(picture, options, out, error);
        }
    }
    return FinishOutput(out, output, written, error, message);
}

}  // namespace

Outcome ConvertFile(const std::string& input, const std::string& output, OutputKind kind, int pngLevel,
                    std::string& message, bool allFrames) {
    try {
        return Convert(input, output, kind, pngLevel, message, allFrames);
    } catch (const std::bad_alloc&) {
        message = "not enough memory to convert " + InputName(input);
        return Outcome::Unconvertible;
    }
}

}  // namespace grafio::cli
