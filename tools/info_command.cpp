// grafio info: what each file's block holds, as text or as JSON lines.
#include <cstdio>

#include "tools/commands.h"
#include "tools/dib_layout.h"
#include "tools/file_names.h"
#include "tools/gif_frames.h"
#include "tools/image_input.h"
#include "tools/json_text.h"
#include "tools/options.h"
#include "tools/rendered_image.h"

namespace grafio::cli {

const CommandHelp kInfoHelp = {
    "info",
    "grafio info [--json] [--colours] [--max-pixels N] INPUT...\n",
    "  info      print format, size, bit count, colour entries, row stride and\n"
    "            block size (INPUT - reads standard input)\n"
    "            --json         one JSON object per file instead\n"
    "            --colours      the colour table as well\n"
    "            --max-pixels N refuse images of more than N pixels (default\n"
    "                           268435456, 16384 x 16384; 0 for no limit)\n",
};

namespace {

struct InfoOptions {
    bool json = false;
    bool colours = false;
};

std::string HexColour(const Rgb& colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
    return text;
}

// "1 bit", "8 bits".
std::string Count(uint32_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

void PrintText(const std::string& path, const LoadedImage& image, const DibLayout& layout, bool colours) {
    std::printf("%s: %s, %lld x %lld, %s per pixel, %s, stride %llu, block %zu bytes%s%s\n", path.c_str(),
                FormatName(image.format), static_cast<long long>(layout.width), static_cast<long long>(layout.height),
                Count(layout.bitCount, "bit", "bits").c_str(),
                Count(layout.colourEntries, "colour entry", "colour entries").c_str(),
                static_cast<unsigned long long>(layout.stride), image.block.size(), layout.notPlain.empty() ? "" : ", ",
                layout.notPlain.c_str());
    if (!colours) return;
    const std::vector<Rgb> table = ColourTable(image, layout);
    for (size_t i = 0; i < table.size(); ++i) std::printf("  %3zu %s\n", i, HexColour(table[i]).c_str());
}

void PrintJson(const std::string& path, const LoadedImage& image, const DibLayout& layout, bool colours) {
    JsonObject object;
    object.Add("path", path)
        .Add("format", FormatName(image.format))
        .Add("width", layout.width)
        .Add("height", layout.height)
        .Add("bit_count", layout.bitCount)
        .Add("colour_entries", layout.colourEntries)
        .Add("stride", layout.stride)
        .Add("block_size", static_cast<uint64_t>(image.block.size()))
        .Add("header_size", layout.headerSize)
        .Add("compression", layout.compression)
        .AddBool("top_down", layout.topDown)
        .Add("pixel_offset", layout.pixelOffset)
        .AddBool("plain_rows", layout.notPlain.empty());
    if (!layout.notPlain.empty()) object.Add("layout", layout.notPlain);
    // What the library's renderer makes of it.
    GRAFIO_DIB_INFO info;
    const int rendering = DescribeRendering(image, info);
    object.AddBool("renders", rendering == GRAFIO_OK);
    if (rendering == GRAFIO_OK) {
        object.AddBool("has_alpha", info.has_alpha != 0);
    } else {
        object.Add("render_refusal", info.detail).Add("render_reason", grafio_error_text(rendering));
    }
    if (image.format == Format::Gif) {
        // As a viewer shows it: the screen, every frame, the loop count.
        GifSummary gif;
        if (SummariseGif(image, gif)) {
            object.Add("screen_width", gif.screenWidth)
                .Add("screen_height", gif.screenHeight)
                .Add("frames", gif.frames);
            if (gif.loopCount >= 0)
                object.Add("loop_count", static_cast<int64_t>(gif.loopCount));
            else
                object.AddRaw("loop_count", "null");
            if (gif.transparentIndex >= 0)
                object.Add("transparent_index", static_cast<int64_t>(gif.transparentIndex));
            else
                object.AddRaw("transparent_index", "null");
        } else {
            for (const char* name : {"screen_width", "screen_height", "frames", "loop_count", "transparent_index"})
                object.AddRaw(name, "null");
        }
    }
    if (colours) {
        std::string list = "[";
        for (const Rgb& colour : ColourTable(image, layout))
            list += (list.size() > 1 ? ", \"" : "\"") + HexColour(colour) + "\"";
        object.AddRaw("colours", list + "]");
    }
    std::printf("%s\n", object.Text().c_str());
}

// A file that gave no description: the message on stderr, and in JSON mode
// an object saying so, so that every file has its line.
void Failed(const std::string& path, const std::string& message, const InfoOptions& options, const LoadedImage* image) {
    Error(message);
    if (!options.json) return;
    JsonObject object;
    object.Add("path", path);
    if (image != nullptr)
        object.Add("format", FormatName(image->format)).Add("block_size", static_cast<uint64_t>(image->block.size()));
    object.Add("error", message);
    std::printf("%s\n", object.Text().c_str());
}

}  // namespace

int InfoCommand(const std::vector<std::string>& args) {
    static const std::vector<KnownOption> kOptions = {
        {"json", 0, false}, {"colours", 0, false}, {"colors", 0, false}, {"max-pixels", 0, true}, {"help", 'h', false}};
    ParsedArgs parsed;
    std::string error;
    if (!ParseArgs(args, kOptions, parsed, error)) return UsageError(&kInfoHelp, error);
    InfoOptions options;
    bool help = false;
    uint64_t maxPixels = kDefaultMaxPixels;
    for (const ParsedOption& option : parsed.options) {
        if (option.name == "help") help = true;
        if (option.name == "json") options.json = true;
        if (option.name == "colours" || option.name == "colors") options.colours = true;
        if (option.name == "max-pixels" && !ParseMaxPixels(option.value, maxPixels))
            return UsageError(&kInfoHelp, "--max-pixels takes a number of pixels (0 for no limit)");
    }
    if (help) return PrintHelp(kInfoHelp);
    SetMaxPixels(maxPixels);
    if (parsed.operands.empty()) return UsageError(&kInfoHelp, "info takes at least one file");
    int status = kExitOk;
    for (const std::string& path : parsed.operands) {
        LoadedImage image;
        std::string why;
        if (!ReadInput(path, image, why)) {
            Failed(path, why, options, nullptr);
            status = kExitFailed;
            continue;
        }
        DibLayout layout;
        std::string problem;
        if (!DescribeBlock(image, layout, problem)) {
            Failed(path,
                   InputName(path) + ": " + FormatName(image.format) + " block of " +
                       std::to_string(image.block.size()) + " bytes that cannot be described: " + problem,
                   options, &image);
            status = kExitFailed;
            continue;
        }
        if (options.json)
            PrintJson(path, image, layout, options.colours);
        else
            PrintText(path, image, layout, options.colours);
    }
    return status;
}

}  // namespace grafio::cli
