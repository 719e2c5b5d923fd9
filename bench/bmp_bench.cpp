// READBITMAPFILE against stb_image, FreeImage and a floor (reading the file
// into a heap buffer in one go), on 8-bit and 24-bit bitmaps.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <FreeImage.h>
#include <stb_image.h>

#include <cstdlib>

#include "bench/bench_files.h"
#include "bench/bench_harness.h"
#include "grafio/grafio.h"

namespace grafio::bench {
namespace {

void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> MakeBmp(uint32_t width, uint32_t height, uint16_t bits) {
    const uint32_t stride = (width * bits + 31) / 32 * 4;
    const uint32_t colours = bits == 8 ? 256 : 0;
    const uint32_t offset = 14 + 40 + 4 * colours;
    std::vector<uint8_t> file;
    file.reserve(offset + stride * height);
    file.push_back('B');
    file.push_back('M');
    PutLe(file, offset + stride * height, 4);
    PutLe(file, 0, 4);
    PutLe(file, offset, 4);
    for (uint32_t v : {40u, width, height}) PutLe(file, v, 4);
    PutLe(file, 1, 2);
    PutLe(file, bits, 2);
    for (uint32_t v : {0u, stride * height, 2835u, 2835u, colours, 0u}) PutLe(file, v, 4);
    for (uint32_t i = 0; i < colours; ++i) PutLe(file, i * 0x010101u, 4);
    const uint32_t bytesPerPixel = bits / 8;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < stride; ++x)
            file.push_back(x < width * bytesPerPixel ? Texture(x / bytesPerPixel, y, x % bytesPerPixel, 7) : 0);
    return file;
}

bool ReadFloor(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    struct stat info;
    bool ok = ::fstat(fd, &info) == 0;
    const size_t size = ok ? static_cast<size_t>(info.st_size) : 0;
    void* buffer = ok ? std::malloc(size) : nullptr;
    ok = buffer != nullptr && ::read(fd, buffer, size) == static_cast<ssize_t>(size);
    std::free(buffer);
    ::close(fd);
    return ok;
}

bool ReadGrafio(const std::string& path) {
    GRAFIO_HGLOBAL block = READBITMAPFILE(path.c_str());
    grafio_block_free(block);
    return block != 0;
}

bool ReadStb(const std::string& path) {
    int width, height, channels;
    stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 0);
    stbi_image_free(pixels);
    return pixels != nullptr;
}

bool ReadFreeImage(const std::string& path) {
    FIBITMAP* bitmap = FreeImage_Load(FIF_BMP, path.c_str(), 0);
    if (bitmap == nullptr) return false;
    FreeImage_Unload(bitmap);
    return true;
}

}  // namespace
}  // namespace grafio::bench

int main() {
    using namespace grafio::bench;
    FreeImage_Initialise(FALSE);
    ScratchDir dir;
    std::vector<std::string> files;
    struct Size {
        uint32_t width, height;
    } sizes[] = {{640, 480}, {1920, 1080}, {4096, 4096}};
    for (uint16_t bits : {8, 24}) {
        for (const Size& size : sizes) {
            std::string name = "bmp" + std::to_string(bits) + "-" + std::to_string(size.width) + "x" +
                               std::to_string(size.height) + ".bmp";
            if (!WriteBytes(dir.File(name), MakeBmp(size.width, size.height, bits))) return 1;
            files.push_back(dir.File(name));
        }
    }
    const std::vector<Decoder> decoders = {
        {"floor", ReadFloor}, {"grafio", ReadGrafio}, {"stb_image", ReadStb}, {"FreeImage", ReadFreeImage}};
    const auto results = Compare(files, decoders);
    Report("BMP: speed relative to the floor", results, decoders, 0);
    Report("BMP: speed relative to grafio", results, decoders, 1);
    bool goal = true;
    for (const Result& result : results) {
        const double grafio = result.medianMs[1];
        goal =
            goal && grafio <= result.medianMs[0] * 1.10 && grafio < result.medianMs[2] && grafio < result.medianMs[3];
    }
    std::printf("\ngoal (within 10%% of the floor, faster than both rivals on every file): %s\n",
                goal ? "met" : "NOT met");
    FreeImage_DeInitialise();
    return 0;
}
