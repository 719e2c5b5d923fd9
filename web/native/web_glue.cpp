// What the page's JavaScript (web/grafio.js) needs beyond the library's own
// functions: where the fields of the structures it reads lie in memory, so
// that the script never hard-codes a layout.
#include <cstddef>
#include <cstdint>

#include "grafio/grafio.h"

namespace {

// Size, then the offset of each field, in the order web/grafio.js reads them.
const uint32_t kDibInfoLayout[] = {
    sizeof(GRAFIO_DIB_INFO),
    offsetof(GRAFIO_DIB_INFO, width),
    offsetof(GRAFIO_DIB_INFO, height),
    offsetof(GRAFIO_DIB_INFO, top_down),
    offsetof(GRAFIO_DIB_INFO, header_size),
    offsetof(GRAFIO_DIB_INFO, bit_count),
    offsetof(GRAFIO_DIB_INFO, compression),
    offsetof(GRAFIO_DIB_INFO, layout),
    offsetof(GRAFIO_DIB_INFO, colour_entries),
    offsetof(GRAFIO_DIB_INFO, red_mask),
    offsetof(GRAFIO_DIB_INFO, green_mask),
    offsetof(GRAFIO_DIB_INFO, blue_mask),
    offsetof(GRAFIO_DIB_INFO, alpha_mask),
    offsetof(GRAFIO_DIB_INFO, bits_offset),
    offsetof(GRAFIO_DIB_INFO, has_alpha),
    offsetof(GRAFIO_DIB_INFO, rgba_size),
    offsetof(GRAFIO_DIB_INFO, detail),
};

const uint32_t kGifFrameLayout[] = {
    sizeof(GRAFIO_GIF_FRAME),
    offsetof(GRAFIO_GIF_FRAME, canvas),
    offsetof(GRAFIO_GIF_FRAME, left),
    offsetof(GRAFIO_GIF_FRAME, top),
    offsetof(GRAFIO_GIF_FRAME, width),
    offsetof(GRAFIO_GIF_FRAME, height),
    offsetof(GRAFIO_GIF_FRAME, delay),
    offsetof(GRAFIO_GIF_FRAME, disposal),
    offsetof(GRAFIO_GIF_FRAME, transparent_index),
    offsetof(GRAFIO_GIF_FRAME, interlaced),
};

}  // namespace

extern "C" {

const uint32_t* grafio_web_dib_info_layout() { return kDibInfoLayout; }
const uint32_t* grafio_web_gif_frame_layout() { return kGifFrameLayout; }
}
