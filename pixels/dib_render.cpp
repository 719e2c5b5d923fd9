// The renderer's C interface: checks the caller's arguments and buffer,
// reads the layout, and hands the bits to the stage for their coding.
#include <cstdint>
#include <new>

#include "grafio/grafio.h"
#include "pixels/dib_huffman.h"
#include "pixels/dib_layout.h"
#include "pixels/dib_pixels.h"
#include "pixels/dib_rle.h"
#include "pixels/dib_rows.h"
#include "platform/kernel.h"

namespace grafio {

namespace {

int LayoutKind(DibCoding coding) {
    switch (coding) {
        case DibCoding::PaletteRows: return GRAFIO_DIB_PALETTE_ROWS;
        case DibCoding::DirectRows: return GRAFIO_DIB_DIRECT_ROWS;
        case DibCoding::Rle8:
        case DibCoding::Rle4:
        case DibCoding::Rle24: return GRAFIO_DIB_RUN_LENGTH;
        case DibCoding::Huffman1d: return GRAFIO_DIB_HUFFMAN;
        case DibCoding::Embedded: return GRAFIO_DIB_EMBEDDED;
    }
    return 0;
}

bool HasAlpha(const uint8_t* dib, const DibLayout& layout) {
    switch (layout.coding) {
        case DibCoding::PaletteRows: return false;
        case DibCoding::DirectRows: return DibDirectRowsHaveAlpha(dib, layout);
        case DibCoding::Rle8:
        case DibCoding::Rle4:
        case DibCoding::Rle24: return DibRunsLeaveGaps(dib, layout);
        case DibCoding::Huffman1d: return DibHuffmanLeavesGaps(dib, layout);
        case DibCoding::Embedded: return false;
    }
    return false;
}

void Render(const uint8_t* dib, const DibLayout& layout, const PixelOrder& order, const RgbaTarget& target) {
    DibPalette palette;
    if (layout.coding != DibCoding::DirectRows) DibBuildPalette(dib, layout, order, palette);
    switch (layout.coding) {
        case DibCoding::PaletteRows: DibRenderPaletteRows(dib, layout, palette, target); break;
        case DibCoding::DirectRows: DibRenderDirectRows(dib, layout, order, target); break;
        case DibCoding::Rle8:
        case DibCoding::Rle4:
        case DibCoding::Rle24: DibRenderRuns(dib, layout, palette, order, target); break;
        case DibCoding::Huffman1d: DibRenderHuffman(dib, layout, palette, target); break;
        case DibCoding::Embedded: break;  // refused by the layout
    }
}

}  // namespace

}  // namespace grafio

extern "C" {

GRAFIO_EXPORT int grafio_dib_describe_at(const void* dib, size_t size, size_t bits_offset, GRAFIO_DIB_INFO* info) {
    using namespace grafio;
    if (info == nullptr) return GRAFIO_ERROR_ARGUMENT;
    *info = GRAFIO_DIB_INFO{};
    const auto* bytes = static_cast<const uint8_t*>(dib);
    DibLayout layout;
    const DibRefusal refusal = DibReadLayout(bytes, size, bits_offset, layout);
    info->width = layout.width;
    info->height = layout.height;
    info->top_down = layout.topDown ? 1 : 0;
    info->header_size = layout.headerSize;
    info->bit_count = layout.bitCount;
    info->compression = layout.compression;
    info->colour_entries = layout.tableEntries;
    info->red_mask = layout.channels[0].mask;
    info->green_mask = layout.channels[1].mask;
    info->blue_mask = layout.channels[2].mask;
    info->alpha_mask = layout.channels[3].mask;
    info->bits_offset = layout.bitsOffset;
    info->detail = refusal.detail;
    if (refusal.reason != 0 && layout.coding != DibCoding::Embedded) return refusal.reason;
    info->layout = LayoutKind(layout.coding);
    if (refusal.reason != 0) return refusal.reason;
    info->rgba_size = DibRgbaSize(layout);
    info->has_alpha = HasAlpha(bytes, layout) ? 1 : 0;
    return GRAFIO_OK;
}

GRAFIO_EXPORT int grafio_dib_describe(const void* dib, size_t size, GRAFIO_DIB_INFO* info) {
    return grafio_dib_describe_at(dib, size, 0, info);
}

GRAFIO_EXPORT int grafio_dib_to_rgba_at(const void* dib, size_t size, size_t bits_offset, void* out, size_t out_stride,
                                        size_t out_size, int channel_order) {
    using namespace grafio;
    if (out == nullptr || (channel_order != GRAFIO_CHANNELS_RGBA && channel_order != GRAFIO_CHANNELS_BGRA))
        return GRAFIO_ERROR_ARGUMENT;
    const auto* bytes = static_cast<const uint8_t*>(dib);
    DibLayout layout;
    const DibRefusal refusal = DibReadLayout(bytes, size, bits_offset, layout);
    if (refusal.reason != 0) return refusal.reason;
    if (out_stride / 4 < layout.width || layout.height > out_size / out_stride) return GRAFIO_ERROR_ARGUMENT;
    RgbaTarget target;
    target.pixels = static_cast<uint8_t*>(out);
    target.stride = out_stride;
    target.width = layout.width;
    target.height = layout.height;
    target.topDown = layout.topDown;
    try {
        Render(bytes, layout, PixelOrderOf(channel_order == GRAFIO_CHANNELS_BGRA), target);
    } catch (const std::bad_alloc&) {
        return GRAFIO_ERROR_NO_MEMORY;
    }
    return GRAFIO_OK;
}

GRAFIO_EXPORT int grafio_dib_to_rgba(const void* dib, size_t size, void* out, size_t out_stride, size_t out_size,
                                     int channel_order) {
    return grafio_dib_to_rgba_at(dib, size, 0, out, out_stride, out_size, channel_order);
}

GRAFIO_EXPORT int grafio_block_to_rgba(GRAFIO_HGLOBAL block, void* out, size_t out_stride, size_t out_size,
                                       int channel_order) {
    using namespace grafio;
    const size_t size = GlobalSize(block);
    void* dib = GlobalLock(block);
    if (dib == nullptr) return GRAFIO_ERROR_ARGUMENT;
    const int result = grafio_dib_to_rgba(dib, size, out, out_stride, out_size, channel_order);
    GlobalUnlock(block);
    return result;
}

}  // extern "C"
