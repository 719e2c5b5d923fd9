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
    wuffs_base__pixel_format SelectPixfmt(const wuffs_base__image_config&) override {
        return wuffs_base__make_pixel_format(WUFFS_BASE__PIXEL_FORMAT__RGBA_NONPREMUL);
    }
};

}  // namespace

bool WuffsDecodeBmp(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    RgbaCallbacks callbacks;
    wuffs_aux::sync_io::FileInput input(file);
    const wuffs_aux::DecodeImageResult result = wuffs_aux::DecodeImage(callbacks, input);
    std::fclose(file);
    return result.error_message.empty();
}

}  // namespace grafio::bench
