// Wuffs' own code is built here with its warnings off: it is a rival, not
// ours to fix.
#define WUFFS_IMPLEMENTATION
#define WUFFS_CONFIG__MODULES
#define WUFFS_CONFIG__MODULE__BASE
#define WUFFS_CONFIG__MODULE__GIF
#define WUFFS_CONFIG__MODULE__LZW
#include "wuffs-v0.4.c"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "bench/wuffs_gif.h"

namespace grafio::bench {

namespace {

// Capacity of the input buffer, and so the most that one read can bring in.
constexpr size_t kLoad = 64 * 1024;

// Everything one decode holds, freed on every way out.
struct Call {
    // -1 means not opened. Descriptor 0 is a valid one, which is why the destructor tests for >=
    // 0.
    int fd = -1;
    uint8_t* input = nullptr;
    wuffs_gif__decoder* decoder = nullptr;
    uint8_t* pixels = nullptr;
    uint8_t* work = nullptr;
    // A view over `input`: bytes from meta.ri up to meta.wi are read but not yet consumed, and
    // `closed` says that no more will come.
    wuffs_base__io_buffer source{};
    // free accepts null, so an early return is fine at whatever point the allocations stopped.
    ~Call() {
        std::free(work);
        std::free(pixels);
        std::free(decoder);
        std::free(input);
        if (fd >= 0) ::close(fd);
    }
    // Moves the unread bytes to the front and reads more; false at a read error.
    bool Load() {
        // Makes room without losing what the decoder has not consumed: with ri at 65000 and wi at
        // 65536, 536 bytes move to the front and 65000 become free.
        wuffs_base__io_buffer__compact(&source);
        const ssize_t got = ::read(fd, source.data.ptr + source.meta.wi, source.data.len - source.meta.wi);
        if (got < 0) return false;
        // End of file is not a failure here. The step gets one more try with `closed` set, and Run
        // gives up if it still asks for input.
        if (got == 0) source.meta.closed = true;
        source.meta.wi += static_cast<size_t>(got);
        return true;
    }
    // Runs `step` until it stops asking for input.
    template <typename Step>
    bool Run(Step step) {
        // Wuffs' decoder is a coroutine that keeps its place when suspended, so calling the same
        // step again resumes it. A null repr is success; anything but a short read, notes such as
        // end of data included, makes Run return false.
        for (;;) {
            const wuffs_base__status status = step();
            if (status.repr == nullptr) return true;
            if (status.repr != wuffs_base__suspension__short_read || source.meta.closed || !Load()) return false;
        }
    }
};

// Decodes the first frame in the order the decoder expects: image config, frame config, frame. The
// three pointers go together: with `indices` null the sizes are never touched, otherwise both must
// be valid. They are written only once the decode has succeeded.
bool Decode(const std::string& path, WuffsGifOutput output, std::vector<uint8_t>* indices, uint32_t* frameWidth,
            uint32_t* frameHeight) {
    Call call;
    call.fd = ::open(path.c_str(), O_RDONLY);
    if (call.fd < 0) return false;
    call.input = static_cast<uint8_t*>(std::malloc(kLoad));
    call.decoder = static_cast<wuffs_gif__decoder*>(std::malloc(sizeof__wuffs_gif__decoder()));
    if (call.input == nullptr || call.decoder == nullptr) return false;
    // The memory comes from malloc, so the decoder must be initialised before any other call. The
    // flag skips clearing its large internal buffers, which saves time on every decode.
    if (wuffs_gif__decoder__initialize(call.decoder, sizeof__wuffs_gif__decoder(), WUFFS_VERSION,
                                       WUFFS_INITIALIZE__LEAVE_INTERNAL_BUFFERS_UNINITIALIZED)
            .repr != nullptr)
        return false;
    // Starts as an empty buffer to write into, so the first decode step asks for input at once and
    // Run makes the first load.
    call.source = wuffs_base__ptr_u8__writer(call.input, kLoad);
    wuffs_base__image_config config{};
    if (!call.Run([&] { return wuffs_gif__decoder__decode_image_config(call.decoder, &config, &call.source); }))
        return false;
    const uint32_t width = wuffs_base__pixel_config__width(&config.pixcfg);
    const uint32_t height = wuffs_base__pixel_config__height(&config.pixcfg);
    // Wuffs proposes indexed pixels for a GIF by itself, so only Bgra has to change the config,
    // and must do so before the buffer length is taken from it.
    if (output == WuffsGifOutput::Bgra)
        wuffs_base__pixel_config__set(&config.pixcfg, WUFFS_BASE__PIXEL_FORMAT__BGRA_NONPREMUL,
                                      WUFFS_BASE__PIXEL_SUBSAMPLING__NONE, width, height);
    const uint64_t pixelBytes = wuffs_base__pixel_config__pixbuf_len(&config.pixcfg);
    // malloc(0) may return null, which would look like running out of memory, so at least one byte
    // is requested.
    call.pixels = static_cast<uint8_t*>(std::malloc(pixelBytes != 0 ? pixelBytes : 1));
    if (call.pixels == nullptr) return false;
    wuffs_base__pixel_buffer buffer;
    if (wuffs_base__pixel_buffer__set_from_slice(&buffer, &config.pixcfg,
                                                 wuffs_base__make_slice_u8(call.pixels, pixelBytes))
            .repr != nullptr)
        return false;
    const uint64_t workBytes = wuffs_gif__decoder__workbuf_len(call.decoder).max_incl;
    call.work = static_cast<uint8_t*>(std::malloc(workBytes != 0 ? workBytes : 1));
    if (call.work == nullptr) return false;
    wuffs_base__frame_config frame{};
    // Leaves the frame's rectangle in `frame`, needed for the bounds below. A GIF with no frame
    // stops here with false.
    if (!call.Run([&] { return wuffs_gif__decoder__decode_frame_config(call.decoder, &frame, &call.source); }))
        return false;
    if (!call.Run([&] {
            return wuffs_gif__decoder__decode_frame(call.decoder, &buffer, &call.source, WUFFS_BASE__PIXEL_BLEND__SRC,
                                                    wuffs_base__make_slice_u8(call.work, workBytes), nullptr);
        }))
        return false;
    if (indices != nullptr) {
        // The frame's rectangle, clipped to the screen as Wuffs clips it.
        const wuffs_base__rect_ie_u32 bounds = wuffs_base__frame_config__bounds(&frame);
        // On a screen 100 wide, a frame from x = 90 to 120 ends at 100 and is 10 wide. One
        // starting at 110 gets width 0, because the comparison below keeps the unsigned
        // subtraction from wrapping.
        const uint32_t right = bounds.max_excl_x < width ? bounds.max_excl_x : width;
        const uint32_t bottom = bounds.max_excl_y < height ? bounds.max_excl_y : height;
        *frameWidth = right > bounds.min_incl_x ? right - bounds.min_incl_x : 0;
        *frameHeight = bottom > bounds.min_incl_y ? bottom - bounds.min_incl_y : 0;
        // The pixel buffer covers the whole screen and was never cleared, so only the frame's
        // rectangle is copied: each row starts min_incl_x bytes into its screen row, min_incl_y
        // rows down.
        const wuffs_base__table_u8 plane = wuffs_base__pixel_buffer__plane(&buffer, 0);
        indices->resize(size_t{*frameWidth} * *frameHeight);
        for (uint32_t y = 0; y < *frameHeight; ++y)
            std::memcpy(indices->data() + size_t{y} * *frameWidth,
                        plane.ptr + (bounds.min_incl_y + y) * plane.stride + bounds.min_incl_x, *frameWidth);
    }
    return true;
}

}  // namespace

// Null outputs skip the copy, so a timed call covers just the file reading, the allocations and
// the decode.
bool WuffsDecodeGif(const std::string& path, WuffsGifOutput output) {
    return Decode(path, output, nullptr, nullptr, nullptr);
}

// On failure `indices`, `width` and `height` keep what they held before.
bool WuffsGifIndices(const std::string& path, std::vector<uint8_t>& indices, uint32_t& width, uint32_t& height) {
    return Decode(path, WuffsGifOutput::Indexed, &indices, &width, &height);
}

}  // namespace grafio::bench
