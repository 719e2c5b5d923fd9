#include "tools/convert_file.h"

#include <algorithm>
#include <cctype>
#include <new>

#include "tools/bmp_output.h"
#include "tools/image_file.h"
#include "tools/output_file.h"
#include "tools/png_output.h"

namespace grafio::cli {

const char* ExtensionFor(OutputKind kind) { return kind == OutputKind::Png ? "png" : "bmp"; }

OutputKind KindForName(const std::string& output) {
    const size_t dot = output.find_last_of("./");
    if (dot == std::string::npos || output[dot] != '.') return OutputKind::Bmp;
    std::string extension = output.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == "png" ? OutputKind::Png : OutputKind::Bmp;
}

namespace {

Outcome Convert(const std::string& input, const std::string& output, OutputKind kind, int pngLevel,
                std::string& message) {
    if (SameFile(input, output)) {
        message = "refusing to overwrite the input " + Quoted(input);
        return Outcome::Unwritable;
    }
    LoadedImage image;
    if (!ReadInput(input, image, message)) return Outcome::Unreadable;
    DibLayout layout;
    std::string problem;
    if (!DescribeBlock(image, layout, problem)) {
        if (image.format != Format::Bmp) {
            message = Quoted(input) + ": " + problem;
            return Outcome::Unconvertible;
        }
        if (kind == OutputKind::Png) {
            message = "cannot convert " + Quoted(input) + " to PNG: " + problem;
            return Outcome::Unconvertible;
        }
        // A BMP body goes back out as it came in, whatever its header says.
        layout = DibLayout{};
    }
    if (kind == OutputKind::Png) {
        const std::string refusal = PngRefusal(layout);
        if (!refusal.empty()) {
            message = "cannot convert " + Quoted(input) + " to PNG: " + refusal;
            return Outcome::Unconvertible;
        }
    }
    OutputFile out(output);
    std::string error;
    bool written = out.Open(error);
    if (written && kind == OutputKind::Png) {
        PngOptions options;
        options.level = pngLevel;
        written = WritePng(image, layout, options, out, error);
    } else if (written) {
        written = WriteBmp(image, layout, out);
    }
    if (written) written = out.Commit(error);
    if (!written) {
        message = "cannot write " + Quoted(output) + (error.empty() ? "" : ": " + error);
        return Outcome::Unwritable;
    }
    return Outcome::Converted;
}

}  // namespace

Outcome ConvertFile(const std::string& input, const std::string& output, OutputKind kind, int pngLevel,
                    std::string& message) {
    try {
        return Convert(input, output, kind, pngLevel, message);
    } catch (const std::bad_alloc&) {
        message = "not enough memory to convert " + Quoted(input);
        return Outcome::Unconvertible;
    }
}

}  // namespace grafio::cli
