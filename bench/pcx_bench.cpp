// READPCXFILE against FreeImage, SDL2_image and (when linked) MagickCore,
// and a floor: reading the whole file and writing its decoded bytes once
// (run-length expansion into one buffer, no placement), on 8-bit and
// 16-colour planar PCX files at 640 x 480 and 4096 x 4096, and on the
// 4-colour layouts (2 bits in one plane, 1 bit in two planes).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <FreeImage.h>
#include <SDL_image.h>
#ifdef GRAFIO_HAVE_MAGICKCORE
#include <magick/MagickCore.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bench/bench_files.h"
#include "bench/bench_harness.h"
#include "grafio/grafio.h"
#include "pcx/pcx_simd.h"

namespace grafio::bench {
namespace {

void PutLe16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Run-length packets for one plane of one scan line, as encoders write
// them: runs never cross a plane.
void Encode(const uint8_t* bytes, uint32_t count, std::vector<uint8_t>& out) {
    for (uint32_t i = 0; i < count;) {
        uint32_t run = 1;
        while (i + run < count && bytes[i + run] == bytes[i] && run < 63) ++run;
        if (run > 1 || bytes[i] >= 0xC0) out.push_back(static_cast<uint8_t>(0xC0 | run));
        out.push_back(bytes[i]);
        i += run;
    }
}

std::vector<uint8_t> Header(uint32_t width, uint32_t height, uint8_t bits, uint8_t planes, uint32_t bytesPerLine) {
    std::vector<uint8_t> out = {10, 5, 1, bits};
    for (uint32_t v : {0u, 0u, width - 1, height - 1, 72u, 72u}) PutLe16(out, v);
    for (uint32_t i = 0; i < 16; ++i)
        for (uint32_t k = 0; k < 3; ++k) out.push_back(static_cast<uint8_t>(i * 17 - k * 5));
    out.push_back(0);
    out.push_back(planes);
    PutLe16(out, bytesPerLine);
    PutLe16(out, 1);
    out.resize(128, 0);
    return out;
}

// 8 bits, one plane, with a trailing 256-colour block.
std::vector<uint8_t> MakeEightBit(uint32_t width, uint32_t height) {
    const uint32_t bytesPerLine = (width + 1) & ~1u;
    std::vector<uint8_t> file = Header(width, height, 8, 1, bytesPerLine);
    std::vector<uint8_t> line(bytesPerLine, 0);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) line[x] = Texture(x, y, 0, 11);
        Encode(line.data(), bytesPerLine, file);
    }
    file.push_back(12);
    for (uint32_t i = 0; i < 256; ++i)
        for (uint32_t k = 0; k < 3; ++k) file.push_back(static_cast<uint8_t>(i ^ (k * 0x55)));
    return file;
}

// 16 colours as 1 bit in 4 planes.
std::vector<uint8_t> MakePlanar(uint32_t width, uint32_t height) {
    const uint32_t bytesPerLine = ((width + 7) / 8 + 1) & ~1u;
    std::vector<uint8_t> file = Header(width, height, 1, 4, bytesPerLine);
    std::vector<uint8_t> plane(bytesPerLine);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t n = 0; n < 4; ++n) {
            std::fill(plane.begin(), plane.end(), 0);
            for (uint32_t x = 0; x < width; ++x)
                if ((Texture(x, y, 0, 5) >> 4 >> n) & 1) plane[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            Encode(plane.data(), bytesPerLine, file);
        }
    }
    return file;
}

// 4 colours as 2 bits in one plane (CGA) or 1 bit in two planes.
std::vector<uint8_t> MakeFourColour(uint32_t width, uint32_t height, bool twoPlanes) {
    const uint32_t planes = twoPlanes ? 2 : 1;
    const uint32_t bitsPerPixel = twoPlanes ? 1 : 2;
    const uint32_t bytesPerLine = ((width * bitsPerPixel + 7) / 8 + 1) & ~1u;
    std::vector<uint8_t> file =
        Header(width, height, static_cast<uint8_t>(bitsPerPixel), static_cast<uint8_t>(planes), bytesPerLine);
    std::vector<uint8_t> plane(bytesPerLine);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t n = 0; n < planes; ++n) {
            std::fill(plane.begin(), plane.end(), 0);
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t index = Texture(x, y, 0, 5) >> 6;
                if (twoPlanes && ((index >> n) & 1))
                    plane[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                else if (!twoPlanes)
                    plane[x / 4] |= static_cast<uint8_t>(index << (6 - 2 * (x % 4)));
            }
            Encode(plane.data(), bytesPerLine, file);
        }
    }
    return file;
}

volatile uint8_t g_sink;

// The floor: the whole file in one read, and each decoded byte written
// once into a buffer the size of the decoded image.
bool ReadFloor(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    struct stat info;
    bool ok = ::fstat(fd, &info) == 0 && info.st_size >= 128;
    const size_t size = ok ? static_cast<size_t>(info.st_size) : 0;
    auto* file = ok ? static_cast<uint8_t*>(std::malloc(size)) : nullptr;
    ok = file != nullptr && ::read(fd, file, size) == static_cast<ssize_t>(size);
    ::close(fd);
    if (ok) {
        const uint32_t height = (file[10] | file[11] << 8) + 1u;
        const size_t total = size_t(file[65]) * (file[66] | file[67] << 8) * height;
        auto* out = static_cast<uint8_t*>(std::malloc(total));
        size_t at = 0;
        for (size_t i = 128; i < size && at < total;) {
            const uint8_t first = file[i++];
            if (first < 0xC0) {
                out[at++] = first;
            } else if (i < size) {
                const size_t run = std::min<size_t>(first & 0x3F, total - at);
                std::memset(out + at, file[i++], run);
                at += run;
            }
        }
        ok = at == total;
        g_sink = out[total - 1];  // so that the writes are kept
        std::free(out);
    }
    std::free(file);
    return ok;
}

bool ReadGrafio(const std::string& path) {
    GRAFIO_HGLOBAL block = READPCXFILE(path.c_str());
    grafio_block_free(block);
    return block != 0;
}

bool ReadFreeImage(const std::string& path) {
    FIBITMAP* bitmap = FreeImage_Load(FIF_PCX, path.c_str(), 0);
    if (bitmap == nullptr) return false;
    FreeImage_Unload(bitmap);
    return true;
}

bool ReadSdlImage(const std::string& path) {
    SDL_Surface* surface = IMG_Load(path.c_str());
    if (surface == nullptr) return false;
    SDL_FreeSurface(surface);
    return true;
}

#ifdef GRAFIO_HAVE_MAGICKCORE
bool ReadMagick(const std::string& path) {
    ExceptionInfo* exception = AcquireExceptionInfo();
    ImageInfo* info = AcquireImageInfo();
    std::snprintf(info->filename, sizeof info->filename, "pcx:%s", path.c_str());
    Image* image = ReadImage(info, exception);
    const bool ok = image != nullptr;
    if (image != nullptr) DestroyImage(image);
    DestroyImageInfo(info);
    DestroyExceptionInfo(exception);
    return ok;
}
#endif

}  // namespace
}  // namespace grafio::bench

int main() {
    using namespace grafio::bench;
    FreeImage_Initialise(FALSE);
#ifdef GRAFIO_HAVE_MAGICKCORE
    MagickCoreGenesis(nullptr, MagickFalse);
#endif
    ScratchDir dir;
    std::vector<std::string> files;
    struct Size {
        uint32_t width, height;
    } sizes[] = {{640, 480}, {4096, 4096}};
    for (const Size& size : sizes) {
        const std::string dims = std::to_string(size.width) + "x" + std::to_string(size.height);
        if (!WriteBytes(dir.File("pcx8-" + dims + ".pcx"), MakeEightBit(size.width, size.height))) return 1;
        if (!WriteBytes(dir.File("pcx16planar-" + dims + ".pcx"), MakePlanar(size.width, size.height))) return 1;
        files.push_back(dir.File("pcx8-" + dims + ".pcx"));
        files.push_back(dir.File("pcx16planar-" + dims + ".pcx"));
    }
    for (const Size& size : sizes) {
        const std::string dims = std::to_string(size.width) + "x" + std::to_string(size.height);
        if (!WriteBytes(dir.File("pcx4cga-" + dims + ".pcx"), MakeFourColour(size.width, size.height, false))) return 1;
        if (!WriteBytes(dir.File("pcx4planar-" + dims + ".pcx"), MakeFourColour(size.width, size.height, true)))
            return 1;
        files.push_back(dir.File("pcx4cga-" + dims + ".pcx"));
        files.push_back(dir.File("pcx4planar-" + dims + ".pcx"));
    }
    std::vector<Decoder> decoders = {
        {"floor", ReadFloor}, {"grafio", ReadGrafio}, {"FreeImage", ReadFreeImage}, {"SDL2_image", ReadSdlImage}};
#ifdef GRAFIO_HAVE_MAGICKCORE
    decoders.push_back({"MagickCore", ReadMagick});
#endif
    const auto results = Compare(files, decoders);
    Report("PCX: speed relative to the floor", results, decoders, 0);
    Report("PCX: speed relative to grafio", results, decoders, 1);

    std::printf("\n%-44s %14s %22s\n", "file", "grafio/floor", "fastest rival/grafio");
    bool nearFloor = true, aheadOfRivals = true;
    for (const Result& result : results) {
        const double grafio = result.medianMs[1];
        // Rivals that cannot read the file are no rivals for it.
        size_t fastestIndex = 0;
        for (size_t d = 2; d < decoders.size(); ++d)
            if (!result.failed[d] && (fastestIndex == 0 || result.medianMs[d] < result.medianMs[fastestIndex]))
                fastestIndex = d;
        const double toFloor = grafio / result.medianMs[0];
        nearFloor = nearFloor && toFloor <= 3.0;
        const std::string name = result.file.substr(result.file.find_last_of('/') + 1);
        if (fastestIndex == 0) {
            std::printf("%-44s %13.2fx %22s\n", name.c_str(), toFloor, "no rival reads it");
            continue;
        }
        const double overRival = result.medianMs[fastestIndex] / grafio;
        aheadOfRivals = aheadOfRivals && overRival >= 2.0;
        std::printf("%-44s %13.2fx %15.2fx (%s)\n", name.c_str(), toFloor, overRival,
                    decoders[fastestIndex].name.c_str());
    }
    std::printf("\none-plane rows decoded by the %s row decoder\n",
                grafio::PcxSsse3Supported() ? "SSSE3" : "plain (no SSSE3 here)");
    std::printf("goal, within 3x the floor on every file: %s\n", nearFloor ? "met" : "NOT met");
    std::printf("goal, at least 2x the fastest rival on every file: %s\n", aheadOfRivals ? "met" : "NOT met");
#ifdef GRAFIO_HAVE_MAGICKCORE
    MagickCoreTerminus();
#endif
    FreeImage_DeInitialise();
    return 0;
}
