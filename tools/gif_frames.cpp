#include "tools/gif_frames.h"

#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

#include "tools/dib_layout.h"
#include "tools/png_file_sink.h"
#include "tools/png_output.h"

namespace grafio::cli {
namespace {

constexpr size_t kMaxPaletteEntries = 256;

// Closes the animation on every way out.
class Animation {
public:
    explicit Animation(const LoadedImage& image)
        : gif_(image.bytes.empty() ? grafio_gif_open(image.path.c_str())
                                   : grafio_gif_open_memory(image.bytes.data(), image.bytes.size())) {}
    ~Animation() { grafio_gif_close(gif_); }
    Animation(const Animation&) = delete;
    Animation& operator=(const Animation&) = delete;

    grafio_gif* get() const { return gif_; }
    size_t CanvasBytes() const { return size_t{grafio_gif_screen_width(gif_)} * grafio_gif_screen_height(gif_) * 4; }

private:
    grafio_gif* gif_;
};

uint32_t Word(const uint8_t* rgba) {
    uint32_t word;
    std::memcpy(&word, rgba, sizeof word);
    return word;
}

// The canvas as an indexed PNG when at most 256 RGBA values hold it: the
// clear pixel (if any) first, with alpha 0 in tRNS. False when it needs
// more.
bool IndexCanvas(const uint8_t* canvas, size_t pixels, PngHeader& header,
                 std::unordered_map<uint32_t, uint8_t>& indexOf) {
    std::vector<uint32_t> colours;
    for (size_t i = 0; i < pixels; ++i) {
        const uint32_t word = Word(canvas + 4 * i);
        if (indexOf.count(word) != 0) continue;
        if (colours.size() == kMaxPaletteEntries) return false;
        indexOf.emplace(word, static_cast<uint8_t>(colours.size()));
        colours.push_back(word);
    }
    // The clear pixel to the front, so that tRNS needs one entry.
    const auto clear = indexOf.find(0);
    if (clear != indexOf.end() && clear->second != 0) {
        const uint8_t at = clear->second;
        std::swap(colours[0], colours[at]);
        indexOf[colours[at]] = at;
        indexOf[0] = 0;
    }
    header.colourType = PngColourType::Indexed;
    header.bitDepth = 8;
    for (const uint32_t word : colours)
        header.palette.push_back(
            PngColour{static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word >> 16)});
    if (clear != indexOf.end()) header.paletteAlpha = {0};
    return true;
}

// Whether the first frame shows exactly the image READGIFFILE returned: it
// covers the screen from its corner and every pixel came out opaque (none
// transparent, no row missing from a file cut short). Then each pixel is
// the colour of the block's index for it, and the block can go out as it
// is: at its own depth, with the file's colour table in the file's order,
// as any other indexed block does.
bool FrameIsTheBlock(const GRAFIO_GIF_FRAME& frame, uint32_t width, uint32_t height) {
    if (frame.left != 0 || frame.top != 0 || frame.width != width || frame.height != height) return false;
    // Row by row without a branch a pixel, so that the compiler can widen it.
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* const row = frame.canvas + size_t{y} * width * 4;
        uint32_t all = 0xFFFFFFFF;
        for (uint32_t x = 0; x < width; ++x) all &= Word(row + size_t{4} * x);
        uint8_t bytes[4];
        std::memcpy(bytes, &all, sizeof bytes);
        if (bytes[3] != 0xFF) return false;  // every pixel's alpha
    }
    return true;
}

// APNG counts plays; NETSCAPE2.0 counts repeats after the first.
uint32_t Plays(int32_t loopCount) {
    if (loopCount < 0) return 1;
    if (loopCount == 0) return 0;
    return static_cast<uint32_t>(loopCount) + 1;
}

}  // namespace

bool SummariseGif(const LoadedImage& image, GifSummary& summary) {
    const Animation animation(image);
    if (animation.get() == nullptr) return false;
    summary.screenWidth = grafio_gif_screen_width(animation.get());
    summary.screenHeight = grafio_gif_screen_height(animation.get());
    GRAFIO_GIF_FRAME frame;
    while (grafio_gif_next_frame(animation.get(), &frame)) {
        if (summary.frames == 0) summary.transparentIndex = frame.transparent_index;
        ++summary.frames;
    }
    summary.loopCount = grafio_gif_loop_count(animation.get());
    return true;
}

bool WriteGifPng(const LoadedImage& image, bool allFrames, const PngOptions& options, OutputFile& out,
                 std::string& error) {
    // The frames are counted first: an animated PNG says how many it has
    // before the first.
    uint32_t frames = 1;
    int32_t loopCount = -1;
    if (allFrames) {
        GifSummary summary;
        if (!SummariseGif(image, summary)) {
            error = grafio_last_error_text();
            return false;
        }
        if (summary.frames > std::numeric_limits<uint32_t>::max()) {
            error = "too many frames for an animated PNG";
            return false;
        }
        frames = static_cast<uint32_t>(summary.frames);
        loopCount = summary.loopCount;
    }
    const Animation animation(image);
    GRAFIO_GIF_FRAME frame;
    if (animation.get() == nullptr || !grafio_gif_next_frame(animation.get(), &frame)) {
        error = grafio_last_error_text();
        return false;
    }
    PngHeader header;
    header.width = grafio_gif_screen_width(animation.get());
    header.height = grafio_gif_screen_height(animation.get());
    const size_t rowBytes = size_t{header.width} * 4;
    OutputSink sink(out);
    PngWriter writer(sink, options);

    if (!allFrames) {
        DibLayout layout;
        std::string problem;
        if (FrameIsTheBlock(frame, header.width, header.height) && DescribeBlock(image, layout, problem) &&
            IndexedPngTakes(layout))
            return WritePng(image, layout, options, out, error);
        std::unordered_map<uint32_t, uint8_t> indexOf;
        const uint8_t* const canvas = frame.canvas;
        const bool indexed = IndexCanvas(canvas, size_t{header.width} * header.height, header, indexOf);
        if (!indexed) header.colourType = PngColourType::Rgba;
        const PngRows rows = indexed ? PngRows::Made([&](uint32_t y, uint8_t* row) {
            const uint8_t* rgba = canvas + y * rowBytes;
            if (header.width == 0) return;
            // Neighbours often share a colour: look up only a change.
            uint32_t last = Word(rgba);
            uint8_t index = indexOf[last];
            for (uint32_t x = 0; x < header.width; ++x) {
                const uint32_t word = Word(rgba + size_t{4} * x);
                if (word != last) {
                    last = word;
                    index = indexOf[word];
                }
                row[x] = index;
            }
        })
                                     : PngRows::InMemory(canvas, static_cast<ptrdiff_t>(rowBytes));
        if (writer.Begin(header) && writer.WriteImage(rows) && writer.Finish()) return true;
        return PngWriteFailed(writer, out, error);
    }

    // Every frame as the whole canvas: exactly what a viewer of the GIF
    // shows, whatever the disposal methods were.
    header.colourType = PngColourType::Rgba;
    if (!writer.BeginAnimation(header, frames, Plays(loopCount))) return PngWriteFailed(writer, out, error);
    uint32_t written = 0;
    do {
        PngFrame control;
        control.width = header.width;
        control.height = header.height;
        control.delayNumerator = static_cast<uint16_t>(frame.delay);
        control.delayDenominator = 100;
        if (!writer.WriteFrame(control, PngRows::InMemory(frame.canvas, static_cast<ptrdiff_t>(rowBytes))))
            return PngWriteFailed(writer, out, error);
        ++written;
    } while (written < frames && grafio_gif_next_frame(animation.get(), &frame));
    if (written != frames) {
        error = "the GIF gave fewer frames the second time it was read";
        return false;
    }
    if (writer.Finish()) return true;
    return PngWriteFailed(writer, out, error);
}

}  // namespace grafio::cli
