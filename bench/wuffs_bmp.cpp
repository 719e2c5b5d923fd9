// Wuffs' own code is built here with its warnings off: it is a rival, not
// ours to fix.
#define WUFFS_IMPLEMENTATION
#define WUFFS_CONFIG__MODULES
#define WUFFS_CONFIG__MODULE__BASE
#define WUFFS_CONFIG__MODULE__BMP
#define WUFFS_CONFIG__MODULE__AUX__BASE
#define WUFFS_CONFIG__MODULE__AUX__IMAGE
#include "wuffs-v0.4.c"

#include "bench/wuffs_bmp.h"

namespace grafio::bench {

namespace {

// Steers wuffs_aux::DecodeImage, which first asks it for a pixel format and then for the memory to
// decode into. WuffsDecodeBmp leaves the canvas null and lets the library allocate;
// WuffsDecodeBmpInto passes its caller's canvas.
class Callbacks : public wuffs_aux::DecodeImageCallbacks {
public:
    explicit Callbacks(WuffsPixels format, void* canvas = nullptr, size_t canvasSize = 0)
        : format_(format), canvas_(static_cast<uint8_t*>(canvas)), canvasSize_(canvasSize) {}

private:
    // The answer is settled before AllocPixbuf runs, so the config handed over there already
    // describes pixels of this format.
    wuffs_base__pixel_format SelectPixfmt(const wuffs_base__image_config&) override {
        switch (format_) {
            case WuffsPixels::Rgba: return wuffs_base__make_pixel_format(WUFFS_BASE__PIXEL_FORMAT__RGBA_NONPREMUL);
            case WuffsPixels::Bgra: return wuffs_base__make_pixel_format(WUFFS_BASE__PIXEL_FORMAT__BGRA_NONPREMUL);
            case WuffsPixels::Indexed: break;  // not offered here: see DecodeIndexed
        }
        return wuffs_base__make_pixel_format(WUFFS_BASE__PIXEL_FORMAT__RGBA_NONPREMUL);
    }

    // The caller's canvas when there is one; owned by nobody here.
    AllocPixbufResult AllocPixbuf(const wuffs_base__image_config& config, bool uninitialised) override {
        // With no canvas the library's default allocates the pixels, and the decode result then
        // owns them.
        if (canvas_ == nullptr) return DecodeImageCallbacks::AllocPixbuf(config, uninitialised);
        wuffs_base__pixel_buffer pixbuf;
        // This fails when the canvas is smaller than the packed image: 10 x 4 RGBA pixels need 160
        // bytes. The message returned below ends the decode and surfaces as the result's
        // error_message.
        const wuffs_base__status status =
            pixbuf.set_from_slice(&config.pixcfg, wuffs_base__make_slice_u8(canvas_, canvasSize_));
        if (!status.is_ok()) return AllocPixbufResult(status.message());
        // A null owner has nothing to free, so the canvas outlives the decode result and stays the
        // caller's to release.
        return AllocPixbufResult(wuffs_aux::MemOwner(nullptr, &free), pixbuf);
    }

    WuffsPixels format_;
    // Borrowed: it must stay valid until DecodeImage returns.
    uint8_t* canvas_;
    size_t canvasSize_;
};

// Indices: not offered by wuffs_aux for BMP, so through the decoder itself,
// the whole file read into memory first.
bool DecodeIndexed(const std::string& path, std::vector<uint8_t>* pixels) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    // fread may return a partial last chunk, so just the bytes it got are appended: a file of
    // 70000 bytes arrives as 65536 and then 4464.
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);

    wuffs_bmp__decoder::unique_ptr decoder = wuffs_bmp__decoder::alloc();
    if (!decoder) return false;
    // The final true marks the input as complete, so a file cut short fails instead of waiting for
    // more. The buffer only borrows `bytes`, which must stay unchanged until decode_frame is done.
    wuffs_base__io_buffer source = wuffs_base__ptr_u8__reader(bytes.data(), bytes.size(), true);
    wuffs_base__image_config config;
    if (!decoder->decode_image_config(&config, &source).is_ok()) return false;
    const uint32_t width = config.pixcfg.width();
    const uint32_t height = config.pixcfg.height();
    // Replaces the format the decoder proposed with one index byte a pixel, keeping the
    // dimensions. It has to come before pixbuf_len, which depends on the format.
    config.pixcfg.set(WUFFS_BASE__PIXEL_FORMAT__INDEXED__BGRA_BINARY, WUFFS_BASE__PIXEL_SUBSAMPLING__NONE, width,
                      height);
    // For an indexed format the length includes 1024 bytes of palette besides the indices, so a 3
    // x 2 image takes 1030 bytes, not 6.
    std::vector<uint8_t> buffer(config.pixcfg.pixbuf_len());
    wuffs_base__pixel_buffer pixelBuffer;
    if (!pixelBuffer.set_from_slice(&config.pixcfg, wuffs_base__make_slice_u8(buffer.data(), buffer.size())).is_ok())
        return false;
    // Sized to the top of the range the decoder gives, so that one call to decode_frame has all
    // the scratch space it may want.
    std::vector<uint8_t> work(decoder->workbuf_len().max_incl);
    const wuffs_base__status status =
        decoder->decode_frame(&pixelBuffer, &source, WUFFS_BASE__PIXEL_BLEND__SRC,
                              wuffs_base__make_slice_u8(work.data(), work.size()), nullptr);
    if (!status.is_ok()) return false;
    if (pixels != nullptr) {
        // The indices do not start at buffer.data(), since the palette shares that buffer; plane 0
        // gives their real start and stride.
        const wuffs_base__table_u8 plane = pixelBuffer.plane(0);
        pixels->resize(size_t{width} * height);
        for (uint32_t y = 0; y < height; ++y)
            std::copy(plane.ptr + y * plane.stride, plane.ptr + y * plane.stride + width,
                      pixels->begin() + size_t{y} * width);
    }
    return true;
}

}  // namespace

bool WuffsDecodeBmp(const std::string& path, WuffsPixels format, std::vector<uint8_t>* pixels) {
    if (format == WuffsPixels::Indexed) return DecodeIndexed(path, pixels);
    // The file is opened here and closed after DecodeImage, before the result is looked at, so
    // success and failure both close it.
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    Callbacks callbacks(format);
    wuffs_aux::sync_io::FileInput input(file);
    // `result` owns the decoded pixels through its memory owner, so it has to live until the rows
    // below are copied.
    wuffs_aux::DecodeImageResult result = wuffs_aux::DecodeImage(callbacks, input);
    std::fclose(file);
    if (!result.error_message.empty()) return false;
    if (pixels != nullptr) {
        const uint32_t width = result.pixbuf.pixcfg.width();
        const uint32_t height = result.pixbuf.pixcfg.height();
        // Both remaining formats take 4 bytes a pixel, so a row of 5 pixels is 20 bytes. The
        // source advances by its own stride and the copy by rowBytes, which leaves no padding.
        const size_t rowBytes = size_t{width} * 4;
        const wuffs_base__table_u8 plane = result.pixbuf.plane(0);
        pixels->resize(rowBytes * height);
        for (uint32_t y = 0; y < height; ++y)
            std::copy(plane.ptr + y * plane.stride, plane.ptr + y * plane.stride + rowBytes,
                      pixels->begin() + y * rowBytes);
    }
    return true;
}

// Nothing is copied afterwards: the pixels are decoded straight into `canvas`. On failure part of
// it may already have been overwritten.
bool WuffsDecodeBmpInto(const std::string& path, void* canvas, size_t canvasSize) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    Callbacks callbacks(WuffsPixels::Rgba, canvas, canvasSize);
    wuffs_aux::sync_io::FileInput input(file);
    const wuffs_aux::DecodeImageResult result = wuffs_aux::DecodeImage(callbacks, input);
    std::fclose(file);
    return result.error_message.empty();
}

}  // namespace grafio::bench
