// TEMPORARY, to be deleted when the library has memory input and the DIB
// renderer: their declarations, in the shapes the library will give them, for
// interim.cpp, which stands in for them until then.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "grafio/grafio.h"

extern "C" {

#define GRAFIO_FORMAT_AUTO 0
#define GRAFIO_FORMAT_GIF 1
#define GRAFIO_FORMAT_PCX 2
#define GRAFIO_FORMAT_BMP 3

GRAFIO_HGLOBAL grafio_read_memory(int format, const void* data, size_t size);
int grafio_detect_format(const void* data, size_t size);

#define GRAFIO_DIB_PALETTE_ROWS 1
#define GRAFIO_DIB_DIRECT_ROWS 2
#define GRAFIO_DIB_RUN_LENGTH 3
#define GRAFIO_DIB_HUFFMAN 4
#define GRAFIO_DIB_EMBEDDED 5

#define GRAFIO_CHANNELS_RGBA 0
#define GRAFIO_CHANNELS_BGRA 1

typedef struct GRAFIO_DIB_INFO {
    uint32_t width;
    uint32_t height;
    int top_down;
    uint32_t header_size;
    uint32_t bit_count;
    uint32_t compression;
    int layout;
    uint32_t colour_entries;
    uint32_t red_mask;
    uint32_t green_mask;
    uint32_t blue_mask;
    uint32_t alpha_mask;
    size_t bits_offset;
    int has_alpha;
    size_t rgba_size;
    const char* detail;
} GRAFIO_DIB_INFO;

int grafio_dib_describe(const void* dib, size_t size, GRAFIO_DIB_INFO* info);
int grafio_dib_describe_at(const void* dib, size_t size, size_t bits_offset, GRAFIO_DIB_INFO* info);
int grafio_dib_to_rgba(const void* dib, size_t size, void* out, size_t out_stride, size_t out_size, int channel_order);
int grafio_dib_to_rgba_at(const void* dib, size_t size, size_t bits_offset, void* out, size_t out_stride,
                          size_t out_size, int channel_order);
}
