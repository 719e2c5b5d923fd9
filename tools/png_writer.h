// A PNG and animated PNG (APNG) writer built for speed: each picture or
// frame is filtered into one buffer and compressed in one call to
// libdeflate, and the chunks around it are written here. Only the
// command-line host links it; the library itself stays free of
// dependencies.
//
// A still picture:
//     PngWriter writer(sink);
//     writer.Begin(header) && writer.WriteImage(rows) && writer.Finish();
// An animation: BeginAnimation(header, frames, plays), optionally
// WriteImage(rows) for a picture shown only by viewers that do not animate,
// then WriteFrame(frame, rows) once per frame, then Finish().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct libdeflate_compressor;

namespace grafio::cli {

// Where the file's bytes go.
class PngSink {
public:
    virtual ~PngSink() = default;
    // False when not every byte could be written.
    virtual bool Write(const uint8_t* bytes, size_t count) = 0;
};

// A file descriptor, written through short writes and interruptions.
class PngFdSink : public PngSink {
public:
    explicit PngFdSink(int fd) : fd_(fd) {}
    bool Write(const uint8_t* bytes, size_t count) override;

private:
    int fd_;
};

class PngStdioSink : public PngSink {
public:
    explicit PngStdioSink(std::FILE* stream) : stream_(stream) {}
    bool Write(const uint8_t* bytes, size_t count) override;

private:
    std::FILE* stream_;
};

// Collects the file in memory.
class PngMemorySink : public PngSink {
public:
    bool Write(const uint8_t* bytes, size_t count) override;
    std::vector<uint8_t> bytes;
};

enum class PngColourType : uint8_t { Grey = 0, Rgb = 2, Indexed = 3, GreyAlpha = 4, Rgba = 6 };

struct PngColour {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
};

// What IHDR and the chunks before the pixels say.
struct PngHeader {
    uint32_t width = 0;  // 1 to 2^31 - 1, as is the height
    uint32_t height = 0;
    PngColourType colourType = PngColourType::Rgb;
    uint8_t bitDepth = 8;  // 1, 2, 4 or 8 for Indexed; those or 16 for Grey; 8 or 16 otherwise
    // Indexed only, and needed there: 1 to 2^bitDepth (at most 256) entries.
    std::vector<PngColour> palette;
    // Indexed only: the alpha of the first palette entries; the rest are
    // opaque. Empty for none (tRNS).
    std::vector<uint8_t> paletteAlpha;
    // Grey and Rgb only: one colour, in the picture's bit depth, that shows
    // as transparent (tRNS). Grey uses keyRed.
    bool haveColourKey = false;
    uint16_t keyRed = 0;
    uint16_t keyGreen = 0;
    uint16_t keyBlue = 0;
    // The physical pixel size (pHYs), when both are given.
    uint32_t xPixelsPerMetre = 0;
    uint32_t yPixelsPerMetre = 0;
};

// The rows of a picture or frame, top first, each as PNG holds it: pixels
// packed high bits first, channels in PNG's order, 16-bit samples high byte
// first. Bits past the last pixel of a row need not be clear: the writer
// clears them.
struct PngRows {
    // Rows in memory: the top one at `top`, each `stride` bytes after the
    // one above (negative for a bottom-up picture).
    static PngRows InMemory(const uint8_t* top, ptrdiff_t stride);
    // Rows made on demand: `fill(y, row)` writes row y (RowBytes bytes).
    // The rows are asked for in order, each once.
    static PngRows Made(std::function<void(uint32_t y, uint8_t* row)> fill);

    const uint8_t* top = nullptr;
    ptrdiff_t stride = 0;
    std::function<void(uint32_t y, uint8_t* row)> fill;
};

// The bytes of one row of `width` pixels.
uint64_t PngRowBytes(const PngHeader& header, uint32_t width);

// How a frame leaves the canvas for the next one, and how it meets what is
// there (APNG's fcTL).
enum class PngDispose : uint8_t { None = 0, Background = 1, Previous = 2 };
enum class PngBlend : uint8_t { Source = 0, Over = 1 };

struct PngFrame {
    uint32_t x = 0;  // the frame's place on the canvas
    uint32_t y = 0;
    uint32_t width = 0;  // at least 1 and within the canvas
    uint32_t height = 0;
    // Shown for numerator / denominator seconds; a denominator of 0 means
    // hundredths.
    uint16_t delayNumerator = 0;
    uint16_t delayDenominator = 100;
    PngDispose dispose = PngDispose::None;
    PngBlend blend = PngBlend::Source;
};

// Compression levels are libdeflate's: 0 stores, 1 is the fastest, 12 the
// smallest.
constexpr int kPngFastestLevel = 0;
constexpr int kPngSmallestLevel = 12;
// By default a level by size: 2 for a picture or frame of more than
// kPngSmallPicture bytes of filtered rows, the fastest level whose files
// are no larger than Pillow's default in total on bench/png_bench's batch
// (level 1's are 3% larger); 6 for smaller ones, where it costs a few
// milliseconds and saves a few per cent.
constexpr int kPngLevelBySize = -1;
constexpr int kPngLargePictureLevel = 2;
constexpr int kPngSmallPictureLevel = 6;
constexpr size_t kPngSmallPicture = size_t{512} << 10;

// Which filter each row gets. Automatic: none for indexed pictures and
// those of fewer than 8 bits per sample (their bytes are not samples that
// predict one another) and for stored output; for the others, per row, the
// filter with the smallest sum of absolute differences.
enum class PngFilterChoice : uint8_t { Automatic, None, Sub, Up, Average, Paeth, Adaptive };

struct PngOptions {
    int level = kPngLevelBySize;  // or kPngFastestLevel to kPngSmallestLevel
    PngFilterChoice filter = PngFilterChoice::Automatic;
};

// Memory that is not cleared before use; large buffers are mapped on
// huge-page boundaries, so that filling them costs few page faults.
class PngBuffer {
public:
    PngBuffer() = default;
    ~PngBuffer() { Release(); }
    PngBuffer(const PngBuffer&) = delete;
    PngBuffer& operator=(const PngBuffer&) = delete;

    // At least `size` bytes; false when memory runs out. Keeps the bytes
    // only when no larger buffer is needed.
    bool Reserve(size_t size);
    uint8_t* data() const { return data_; }

private:
    void Release();

    uint8_t* data_ = nullptr;
    size_t capacity_ = 0;
    void* mappedAt_ = nullptr;  // the mapping, when not from the heap
    size_t mapped_ = 0;         // its length
};

class PngWriter {
public:
    explicit PngWriter(PngSink& sink, const PngOptions& options = {});
    ~PngWriter();
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    // Each returns false, with Error() saying why, when the call is out of
    // order, the header or frame is not one PNG allows, memory runs out or
    // the sink fails; every call after a failure fails too.

    // The signature and the chunks before the pixels.
    bool Begin(const PngHeader& header);
    // The same for an animation of `frameCount` frames (at least 1), played
    // `plays` times (0: for ever).
    bool BeginAnimation(const PngHeader& header, uint32_t frameCount, uint32_t plays);
    // The whole picture. In an animation, before the first frame: the
    // picture viewers that do not animate show, not one of the frames.
    bool WriteImage(const PngRows& rows);
    // The next frame of an animation. Without a picture from WriteImage, the
    // first frame is that picture and must cover the whole canvas.
    bool WriteFrame(const PngFrame& frame, const PngRows& rows);
    // IEND, once the picture or every frame is written.
    bool Finish();

    const std::string& Error() const { return error_; }

private:
    enum class Stage { Idle, Started, Pictured, Animating, Finished, Failed };

    bool Fail(const std::string& why);
    bool Start(const PngHeader& header, uint32_t frameCount, uint32_t plays);
    bool WriteChunk(const char type[4], const uint8_t* data, size_t size);
    // Filters and compresses a `width` x `height` picture into compressed_.
    bool Compress(uint32_t width, uint32_t height, const PngRows& rows, size_t& compressedSize);
    // The compressed data as IDAT chunks, or as fdAT chunks numbered on
    // from sequence_.
    bool WriteImageData(size_t compressedSize, bool asFrameData);
    bool WriteFrameControl(const PngFrame& frame);

    PngSink& sink_;
    PngOptions options_;
    std::string error_;
    Stage stage_ = Stage::Idle;
    PngHeader header_;
    // Animations only: frames promised and written, and the next number of
    // an fcTL or fdAT chunk.
    bool animated_ = false;
    uint32_t framesPromised_ = 0;
    uint32_t framesWritten_ = 0;
    uint32_t sequence_ = 0;
    libdeflate_compressor* compressor_ = nullptr;
    int compressorLevel_ = -1;
    // Kept from frame to frame: the filtered rows (a filter byte before
    // each), the compressed stream, and rows of working space.
    PngBuffer filtered_;
    PngBuffer compressed_;
    std::vector<uint8_t> rowSpace_;
};

}  // namespace grafio::cli
