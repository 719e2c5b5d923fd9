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

class RgbaCallbacks : public wuffs_aux::DecodeImageCallbacks {
public:
    RgbaCallbacks(void* canvas, size_t canvasSize) : canvas_(static_cast<uint8_t*>(canvas)), canvasSize_(canvasSize) {}

private:
    wuffs_base__pixel_format SelectPixfmt(const wuffs_base__image_config&) override {
        return wuffs_base__make_pixel_format(WUFFS_BASE__PIXEL_FORMAT__RGBA_NONPREMUL);
    }
    // The caller's canvas, as a host hands it over; owned by nobody here.
    AllocPixbufResult AllocPixbuf(const wuffs_base__image_config& config, bool uninitialised) override {
        if (canvas_ == nullptr) return DecodeImageCallbacks::AllocPixbuf(config, uninitialised);
        wuffs_base__pixel_buffer pixbuf;
        const wuffs_base__status status =
            pixbuf.set_from_slice(&config.pixcfg, wuffs_base__make_slice_u8(canvas_, canvasSize_));
        if (!status.is_ok()) return AllocPixbufResult(status.message());
        return AllocPixbufResult(wuffs_aux::MemOwner(nullptr, &free), pixbuf);
    }
    uint8_t* canvas_;
    size_t canvasSize_;
};

}  // namespace

bool WuffsDecodeBmp(const std::string& path, void* canvas, size_t canvasSize) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    RgbaCallbacks callbacks(canvas, canvasSize);
    wuffs_aux::sync_io::FileInput input(file);
    const wuffs_aux::DecodeImageResult result = wuffs_aux::DecodeImage(callbacks, input);
    std::fclose(file);
    return result.error_message.empty();
}

}  // namespace grafio::bench
