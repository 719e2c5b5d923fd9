#include "tools/convert_file.h"

#include <new>

#include "tools/bmp_output.h"
#include "tools/dib_layout.h"
#include "tools/file_names.h"
#include "tools/output_file.h"
#include "tools/png_output.h"

namespace grafio::cli {

const char* ExtensionFor(OutputKind kind) { return kind == OutputKind::Png ? "png" : "bmp"; }

OutputKind KindForName(const std::string& output) {
    return LowerExtension(output) == "png" ? OutputKind::Png : OutputKind::Bmp;
}

namespace {

Outcome Convert(const std::string& input, const std::string& output, OutputKind kind, std::string& message) {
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
    if (written) written = kind == OutputKind::Png ? WritePng(image, layout, out, error) : WriteBmp(image, layout, out);
    if (!written && error.empty()) error = out.WriteError();
    if (written) written = out.Commit(error);
    if (!written) {
        message = "cannot write " + Quoted(output) + (error.empty() ? "" : ": " + error);
        return Outcome::Unwritable;
    }
    return Outcome::Converted;
}

}  // namespace

Outcome ConvertFile(const std::string& input, const std::string& output, OutputKind kind, std::string& message) {
    try {
        return Convert(input, output, kind, message);
    } catch (const std::bad_alloc&) {
        message = "not enough memory to convert " + Quoted(input);
        return Outcome::Unconvertible;
    }
}

}  // namespace grafio::cli
