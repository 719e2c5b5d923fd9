// What the page's JavaScript (web/grafio.js) needs beyond the library's own
// functions: where the fields of the structures it reads lie in memory, so
// that the script never hard-codes a layout.
#include <cstddef>
#include <cstdint>

#include "grafio/grafio.h"
#include "web/native/interim.h"  // TEMPORARY: GRAFIO_DIB_INFO until the library declares it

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
    offsetof(GRAFIO_DIB_INFO, bits_offset),
    offsetof(GRAFIO_DIB_INFO, has_alpha),
    offsetof(GRAFIO_DIB_INFO, rgba_size),
    offsetof(GRAFIO_DIB_INFO, detail),
};

}  // namespace

extern "C" {

const uint32_t* grafio_web_dib_info_layout() { return kDibInfoLayout; }
}
