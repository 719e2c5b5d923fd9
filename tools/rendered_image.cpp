#include "tools/rendered_image.h"

#include "tools/little_endian.h"

namespace grafio::cli {

size_t RendererBitsOffset(const LoadedImage& image) {
    if (image.format != Format::Bmp || image.block.size() < 4) return 0;
    const uint64_t headerSize = ReadLe32(image.block.data());
    if (image.fileBitsOffset < kBmpFileHeaderSize + headerSize ||
        image.fileBitsOffset - kBmpFileHeaderSize > image.block.size())
        return 0;
    return image.fileBitsOffset - kBmpFileHeaderSize;
}

int DescribeRendering(const LoadedImage& image, GRAFIO_DIB_INFO& info) {
    return grafio_dib_describe_at(image.block.data(), image.block.size(), RendererBitsOffset(image), &info);
}

bool RenderRgba(const LoadedImage& image, const GRAFIO_DIB_INFO& info, std::vector<uint8_t>& rgba, int& reason) {
    rgba.assign(info.rgba_size, 0);
    reason = grafio_dib_to_rgba_at(image.block.data(), image.block.size(), RendererBitsOffset(image), rgba.data(),
                                   4 * static_cast<size_t>(info.width), rgba.size(), GRAFIO_CHANNELS_RGBA);
    return reason == GRAFIO_OK;
}

}  // namespace grafio::cli
