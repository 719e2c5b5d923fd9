// A GIF input as a viewer shows it, through the library's animation
// reader: its logical screen, frame count and loop count for `info`, and
// PNG output of its first frame or of every frame (an animated PNG).
#pragma once

#include <cstdint>
#include <string>

#include "grafio/grafio.h"
#include "tools/image_input.h"
#include "tools/output_file.h"
#include "tools/png_writer.h"

namespace grafio::cli {

struct GifSummary {
    uint32_t screenWidth = 0;
    uint32_t screenHeight = 0;
    uint64_t frames = 0;
    int32_t loopCount = -1;         // as stored, 0 for forever; -1 for none
    int32_t transparentIndex = -1;  // the first frame's; -1 for none
};

// Reads every frame of the GIF `image` came from. False when the animation
// reader cannot open it.
bool SummariseGif(const LoadedImage& image, GifSummary& summary);

// Writes the first frame as a viewer shows it (the logical screen, the
// image at its place, transparent where it is transparent or not covered):
// the block's own rows and colour table where the first image covers the
// screen and is opaque throughout, else an indexed PNG with tRNS when at
// most 256 colours hold it exactly, RGBA otherwise. With `allFrames`, every frame as an animated PNG, each the
// whole canvas, with its delay and the loop count. False with `error` set.
bool WriteGifPng(const LoadedImage& image, bool allFrames, const PngOptions& options, OutputFile& out,
                 std::string& error);

}  // namespace grafio::cli
