// TEMPORARY, to be deleted when the library has memory input and the DIB
// renderer. Until then this stands in for them with the same shapes:
// grafio_read_memory writes the bytes to a file in emscripten's in-memory
// file system and reads that with the reader export; grafio_dib_to_rgba
// renders the plain layouts only (uncompressed 1, 4, 8, 16, 24 and 32 bits
// per pixel, as the host's PNG output does) and refuses the rest.
#include "web/native/interim.h"

#include <cstdio>
#include <cstring>

namespace {

const char* const kInputPath = "/grafio-input";

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint8_t Widen5(uint32_t value) { return static_cast<uint8_t>((value * 255 + 15) / 31); }

}  // namespace

extern "C" {

int grafio_detect_format(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (bytes == nullptr) return 0;
    if (size >= 3 && std::memcmp(bytes, "GIF", 3) == 0) return GRAFIO_FORMAT_GIF;
    if (size >= 2 && std::memcmp(bytes, "BM", 2) == 0) return GRAFIO_FORMAT_BMP;
    if (size >= 3 && bytes[0] == 10 && bytes[1] <= 5 && bytes[2] == 1) return GRAFIO_FORMAT_PCX;
    return 0;
}

GRAFIO_HGLOBAL grafio_read_memory(int format, const void* data, size_t size) {
    if (format == GRAFIO_FORMAT_AUTO) format = grafio_detect_format(data, size);
    GRAFIO_READER_PROC reader = nullptr;
    if (format == GRAFIO_FORMAT_GIF) reader = READGIFFILE;
    if (format == GRAFIO_FORMAT_PCX) reader = READPCXFILE;
    if (format == GRAFIO_FORMAT_BMP) reader = READBITMAPFILE;
    if (reader == nullptr || (data == nullptr && size != 0)) return 0;
    std::FILE* file = std::fopen(kInputPath, "wb");
    if (file == nullptr) return 0;
    const bool written = std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) {
        std::remove(kInputPath);
        return 0;
    }
    const GRAFIO_HGLOBAL block = reader(kInputPath);
    std::remove(kInputPath);
    return block;
}

int grafio_dib_describe_at(const void* dib, size_t size, size_t bits_offset, GRAFIO_DIB_INFO* info) {
    if (info == nullptr) return GRAFIO_ERROR_ARGUMENT;
    *info = GRAFIO_DIB_INFO{};
    info->detail = "";
    const auto* bytes = static_cast<const uint8_t*>(dib);
    if (bytes == nullptr || size < 12) {
        info->detail = "shorter than a bitmap header";
        return GRAFIO_ERROR_TRUNCATED;
    }
    const uint32_t headerSize = Le32(bytes);
    info->header_size = headerSize;
    const bool core = headerSize == 12;
    if (!core && !(headerSize >= 16 && headerSize <= 64) && headerSize != 108 && headerSize != 124) {
        info->detail = "unknown bitmap header size";
        return GRAFIO_ERROR_UNSUPPORTED;
    }
    if (headerSize > size) {
        info->detail = "the block ends inside its header";
        return GRAFIO_ERROR_TRUNCATED;
    }
    // An OS/2 2.x header may stop short of the fields; those missing are 0.
    uint8_t fields[40] = {};
    std::memcpy(fields, bytes, headerSize < 40 ? headerSize : 40);
    int64_t width, height;
    uint32_t bitCount, compression = 0, colourUsed = 0;
    if (core) {
        width = Le16(bytes + 4);
        height = Le16(bytes + 6);
        bitCount = Le16(bytes + 10);
    } else {
        width = static_cast<int32_t>(Le32(fields + 4));
        height = static_cast<int32_t>(Le32(fields + 8));
        bitCount = Le16(fields + 14);
        compression = Le32(fields + 16);
        colourUsed = Le32(fields + 32);
    }
    info->bit_count = bitCount;
    info->compression = compression;
    info->top_down = height < 0;
    if (height < 0) height = -height;
    if (width <= 0 || height == 0) {
        info->detail = "zero or negative width or height";
        return GRAFIO_ERROR_NO_IMAGE;
    }
    info->width = static_cast<uint32_t>(width);
    info->height = static_cast<uint32_t>(height);
    const bool palette = bitCount == 1 || bitCount == 4 || bitCount == 8;
    const bool direct = bitCount == 16 || bitCount == 24 || bitCount == 32;
    if (compression != 0 || !(palette || direct)) {
        info->detail = "only uncompressed 1, 4, 8, 16, 24 and 32 bits per pixel for now";
        return GRAFIO_ERROR_UNSUPPORTED;
    }
    info->layout = palette ? GRAFIO_DIB_PALETTE_ROWS : GRAFIO_DIB_DIRECT_ROWS;
    uint64_t entries = colourUsed != 0 ? colourUsed : (palette ? 1u << bitCount : 0);
    // A core header's table is as long as the room before the bits.
    if (core && bits_offset >= headerSize && (bits_offset - headerSize) / 3 < entries)
        entries = (bits_offset - headerSize) / 3;
    info->colour_entries = static_cast<uint32_t>(entries);
    const uint64_t tableEnd = uint64_t{headerSize} + (core ? 3 : 4) * entries;
    const uint64_t bitsOffset = bits_offset != 0 ? bits_offset : tableEnd;
    const uint64_t stride = (uint64_t{info->width} * bitCount + 31) / 32 * 4;
    // The last row's padding may be missing.
    const uint64_t needed = stride * (info->height - 1) + (uint64_t{info->width} * bitCount + 7) / 8;
    if (tableEnd > size || bitsOffset > size || needed > size - bitsOffset) {
        info->detail = "the bits end before the last row";
        return GRAFIO_ERROR_TRUNCATED;
    }
    const uint64_t rgbaSize = uint64_t{info->width} * 4 * info->height;
    if (rgbaSize > SIZE_MAX) return GRAFIO_ERROR_TOO_LARGE;
    info->bits_offset = static_cast<size_t>(bitsOffset);
    info->rgba_size = static_cast<size_t>(rgbaSize);
    return GRAFIO_OK;
}

int grafio_dib_describe(const void* dib, size_t size, GRAFIO_DIB_INFO* info) {
    return grafio_dib_describe_at(dib, size, 0, info);
}

int grafio_dib_to_rgba_at(const void* dib, size_t size, size_t bits_offset, void* out, size_t out_stride,
                          size_t out_size, int channel_order) {
    GRAFIO_DIB_INFO info;
    const int described = grafio_dib_describe_at(dib, size, bits_offset, &info);
    if (described != GRAFIO_OK) return described;
    if (out == nullptr || out_stride / 4 < info.width || out_size / out_stride < info.height)
        return GRAFIO_ERROR_ARGUMENT;
    const auto* bytes = static_cast<const uint8_t*>(dib);
    const uint8_t* table = bytes + info.header_size;
    const uint32_t entrySize = info.header_size == 12 ? 3 : 4;
    const uint8_t* bits = bytes + info.bits_offset;
    const size_t rowBytes = (size_t{info.width} * info.bit_count + 31) / 32 * 4;
    const int red = channel_order == GRAFIO_CHANNELS_BGRA ? 2 : 0;
    for (uint32_t y = 0; y < info.height; ++y) {
        const uint8_t* row = bits + rowBytes * (info.top_down ? y : info.height - 1 - y);
        auto* pixel = static_cast<uint8_t*>(out) + out_stride * y;
        for (uint32_t x = 0; x < info.width; ++x, pixel += 4) {
            uint8_t r = 0, g = 0, b = 0;
            if (info.layout == GRAFIO_DIB_PALETTE_ROWS) {
                const uint32_t perByte = 8 / info.bit_count;
                const uint32_t shift = 8 - info.bit_count * (x % perByte + 1);
                const uint32_t index = (row[x / perByte] >> shift) & ((1u << info.bit_count) - 1);
                if (index < info.colour_entries) {
                    b = table[entrySize * index];
                    g = table[entrySize * index + 1];
                    r = table[entrySize * index + 2];
                }
            } else if (info.bit_count == 16) {
                const uint32_t value = Le16(row + 2 * x);
                r = Widen5((value >> 10) & 31);
                g = Widen5((value >> 5) & 31);
                b = Widen5(value & 31);
            } else {
                const uint8_t* source = row + x * (info.bit_count / 8);
                b = source[0];
                g = source[1];
                r = source[2];
            }
            pixel[red] = r;
            pixel[1] = g;
            pixel[2 - red] = b;
            pixel[3] = 255;
        }
    }
    return GRAFIO_OK;
}

int grafio_dib_to_rgba(const void* dib, size_t size, void* out, size_t out_stride, size_t out_size, int channel_order) {
    return grafio_dib_to_rgba_at(dib, size, 0, out, out_stride, out_size, channel_order);
}
}
