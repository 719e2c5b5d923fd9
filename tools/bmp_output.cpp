#include "tools/bmp_output.h"

#include <cstdint>

#include "tools/little_endian.h"

namespace grafio::cli {

uint32_t BitsOffsetFor(const LoadedImage& image, const DibLayout& layout) {
    const uint64_t fileSize = kBmpFileHeaderSize + image.block.size();
    if (image.format == Format::Bmp && image.fileBitsOffset >= kBmpFileHeaderSize + layout.headerSize &&
        image.fileBitsOffset <= fileSize)
        return image.fileBitsOffset;
    return static_cast<uint32_t>(kBmpFileHeaderSize + layout.pixelOffset);
}

bool WriteBmp(const LoadedImage& image, const DibLayout& layout, OutputFile& out) {
    uint8_t header[kBmpFileHeaderSize] = {'B', 'M'};
    PutLe32(header + 2, static_cast<uint32_t>(kBmpFileHeaderSize + image.block.size()));
    PutLe32(header + 10, BitsOffsetFor(image, layout));
    return out.Write(header, sizeof header) && out.Write(image.block.data(), image.block.size());
}

}  // namespace grafio::cli
