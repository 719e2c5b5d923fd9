// One conversion: read an input through the library, write it as BMP or PNG.
#pragma once

#include <string>

namespace grafio::cli {

enum class OutputKind { Bmp, Png };

const char* ExtensionFor(OutputKind kind);  // "bmp", "png"

// PNG when the name ends in .png (any case), else BMP.
OutputKind KindForName(const std::string& output);

enum class Outcome {
    Converted,
    Unreadable,     // no image: cannot open, unknown format, the reader refused
    Unconvertible,  // an image the output format cannot hold (PNG of a run-length BMP)
    Unwritable,     // the output could not be written, or would replace the input
};

// Converts `input` into `output`, a PNG compressed at `pngLevel` (0 to 12,
// or kPngLevelBySize). A GIF goes to PNG as a viewer shows its first frame,
// or with `allFrames` as an animated PNG of every frame; to BMP as the
// block READGIFFILE returns.
// Anything but Converted comes with a one-line `message` saying why;
// `output` is then left as it was.
Outcome ConvertFile(const std::string& input, const std::string& output, OutputKind kind, int pngLevel,
                    std::string& message, bool allFrames = false);

}  // namespace grafio::cli
