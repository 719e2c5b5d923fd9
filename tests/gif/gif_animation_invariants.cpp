#include "tests/gif/gif_animation_invariants.h"

#include <cstdint>
#include <sstream>
#include <vector>

#include "grafio/grafio.h"
#include "tests/support/block_invariants.h"

namespace grafio::test {
namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Refusals that come of the size of the result, not of the file's
// contents: a block and a canvas differ there.
bool IsASizeRefusal(int code) {
    return code == GRAFIO_ERROR_NO_MEMORY || code == GRAFIO_ERROR_TOO_LARGE || code == GRAFIO_ERROR_LIMIT;
}

// The first frame's opaque pixels inside the image's rectangle are the
// block's pixels through its colour table.
std::string CompareFirstFrame(const uint8_t* block, size_t size, const GRAFIO_GIF_FRAME& frame, uint32_t screenWidth,
                              uint32_t screenHeight) {
    const uint32_t width = Le32(block + 4), height = Le32(block + 8);
    const uint32_t bits = block[14];
    const uint32_t entries = Le32(block + 32);
    const uint64_t stride = (uint64_t{width} * bits + 31) / 32 * 4;
    const uint8_t* pixels = block + 40 + 4 * entries;
    if (size < 40 + 4ull * entries + stride * height) return "block smaller than its header says";
    if (width != frame.width || height != frame.height) return "first frame's size is not READGIFFILE's";
    for (uint32_t y = 0; y < height && frame.top + y < screenHeight; ++y) {
        const uint8_t* row = pixels + (height - 1 - y) * stride;
        for (uint32_t x = 0; x < width && frame.left + x < screenWidth; ++x) {
            const uint8_t* out = frame.canvas + ((size_t{frame.top + y} * screenWidth) + frame.left + x) * 4;
            if (out[3] == 0) continue;
            const uint32_t shift = 8 - bits * (x % (8 / bits) + 1);
            const uint32_t index = (row[x * bits / 8] >> shift) & ((1u << bits) - 1);
            const uint8_t* entry = block + 40 + 4 * index;
            if (out[0] != entry[2] || out[1] != entry[1] || out[2] != entry[0]) {
                std::ostringstream problem;
                problem << "first frame pixel " << x << "," << y << " is not READGIFFILE's";
                return problem.str();
            }
        }
    }
    return "";
}

std::string CheckFrame(const GRAFIO_GIF_FRAME& frame, uint32_t width, uint32_t height) {
    if (frame.canvas == nullptr) return "no canvas";
    if (frame.disposal > 7 || frame.transparent_index < -1 || frame.transparent_index > 255 || frame.interlaced < 0 ||
        frame.interlaced > 1 || frame.left > 65535 || frame.top > 65535 || frame.width > 65535 || frame.height > 65535)
        return "a frame field out of range";
    // Every byte is read, so that the sanitizers see any never written.
    const size_t bytes = size_t{width} * height * 4;
    for (size_t i = 0; i < bytes; i += 4) {
        const uint8_t* pixel = frame.canvas + i;
        const bool clear = pixel[3] == 0;
        if (clear ? (pixel[0] | pixel[1] | pixel[2]) != 0 : pixel[3] != 255) return "a pixel neither opaque nor clear";
    }
    return "";
}

}  // namespace

std::string CheckAnimation(const char* path, size_t maxFrames, size_t* frames) {
    if (frames != nullptr) *frames = 0;
    const GRAFIO_HGLOBAL block = READGIFFILE(path);
    const int blockError = grafio_last_error();
    std::string problem = CheckOnlyResultHeld(block);
    grafio_gif* gif = grafio_gif_open(path);
    const int openError = grafio_last_error();
    if (problem.empty() && (gif != nullptr) != (block != 0) && !IsASizeRefusal(blockError) &&
        !IsASizeRefusal(openError)) {
        std::ostringstream text;
        text << "READGIFFILE " << (block != 0 ? "reads" : "refuses") << " the file (" << blockError
             << "), grafio_gif_open " << (gif != nullptr ? "reads" : "refuses") << " it (" << openError << ")";
        problem = text.str();
    }
    if (problem.empty() && gif == nullptr && block == 0 && openError != blockError && !IsASizeRefusal(blockError) &&
        !IsASizeRefusal(openError))
        problem = "the two readers refuse the file for different reasons";
    if (gif != nullptr) {
        const uint32_t width = grafio_gif_screen_width(gif), height = grafio_gif_screen_height(gif);
        if (problem.empty() && (width == 0 || height == 0 || width > 65535 || height > 65535 ||
                                uint64_t{width} * height > (uint64_t{1} << 28)))
            problem = "screen size out of range";
        GRAFIO_GIF_FRAME frame;
        size_t count = 0;
        while (problem.empty() && count < maxFrames && grafio_gif_next_frame(gif, &frame)) {
            problem = CheckFrame(frame, width, height);
            if (problem.empty() && count == 0 && block != 0) {
                const auto* bytes = static_cast<const uint8_t*>(grafio_block_lock(block));
                problem = CompareFirstFrame(bytes, grafio_block_size(block), frame, width, height);
                grafio_block_unlock(block);
            }
            ++count;
        }
        if (problem.empty() && count == 0) problem = "an open animation without a first frame";
        if (frames != nullptr) *frames = count;
        grafio_gif_close(gif);
    }
    grafio_block_free(block);
    if (problem.empty()) problem = CheckNothingHeld();
    return problem;
}

}  // namespace grafio::test
