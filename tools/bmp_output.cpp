#include "tools/bmp_output.h"

#include <cstdint>

namespace grafio::cli {
namespace {

constexpr uint32_t kFileHeaderSize = 14;

void PutLe16(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}
void PutLe32(uint8_t* p, uint32_t value) {
    PutLe16(p, value);
    PutLe16(p + 2, value >> 16);
}

}  // namespace

uint32_t BitsOffsetFor(const LoadedImage& image, const DibLayout& layout) {
    const uint64_t fileSize = kFileHeaderSize + image.block.size();
    if (image.format == Format::Bmp && image.fileBitsOffset >= kFileHeaderSize + layout.headerSize &&
        image.fileBitsOffset <= fileSize)
        return image.fileBitsOffset;
    return static_cast<uint32_t>(kFileHeaderSize + layout.pixelOffset);
}

bool WriteBmp(const LoadedImage& image, const DibLayout& layout, OutputFile& out) {
    uint8_t header[kFileHeaderSize] = {'B', 'M'};
    PutLe32(header + 2, static_cast<uint32_t>(kFileHeaderSize + image.block.size()));
    PutLe32(header + 10, BitsOffsetFor(image, layout));
    return out.Write(header, sizeof header) && out.Write(image.block.data(), image.block.size());
}

}  // namespace grafio::cli
