// READPCXFILE against FreeImage, SDL2_image and (when linked) MagickCore,
// and two floors: reading the whole file and writing its decoded bytes once
// (run-length expansion into one buffer, no placement), and the memory
// floor, reading the file into a warm buffer and a memset of the block's
// size (the least any reader that writes the block must do). On 8-bit and
// 16-colour planar PCX files made here at 640 x 480 and 4096 x 4096, the
// 4-colour layouts (2 bits in one plane, 1 bit in two planes), and the
// PCX files of ../shared/bench-corpus/make-corpus.sh when given their
// folder (the argument, or GRAFIO_BENCH_CORPUS).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SDL_image.h>
#ifdef GRAFIO_HAVE_MAGICKCORE
#include <magick/MagickCore.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "bench/bench_files.h"
#include "bench/bench_harness.h"
#include "bench/rivals.h"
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

// The memory floor: the file read into a buffer kept from call to call, and
// a block of the size READPCXFILE returns allocated and set.
std::map<std::string, size_t>& BlockSizes() {
    static std::map<std::string, size_t> sizes;
    return sizes;
}

bool ReadMemoryFloor(const std::string& path) {
    static std::vector<uint8_t> file;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    struct stat info;
    bool ok = ::fstat(fd, &info) == 0;
    const size_t size = ok ? static_cast<size_t>(info.st_size) : 0;
    if (file.size() < size) file.resize(size);
    ok = ok && ::read(fd, file.data(), size) == static_cast<ssize_t>(size);
    ::close(fd);
    const size_t blockSize = BlockSizes()[path];
    auto* block = static_cast<uint8_t*>(std::malloc(blockSize));
    if (block == nullptr) return false;
    std::memset(block, 0, blockSize);
    g_sink = block[blockSize - 1];
    std::free(block);
    return ok;
}

bool ReadGrafio(const std::string& path) {
    GRAFIO_HGLOBAL block = READPCXFILE(path.c_str());
    grafio_block_free(block);
    return block != 0;
}

bool ReadFreeImage(const std::string& path) { return FreeImageDecodes(FIF_PCX, path); }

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

// What the goals are judged by: the file's layout.
struct Layout {
    uint32_t bitsPerPixel;
    uint32_t planes;
    bool EightBit() const { return bitsPerPixel == 8 && planes == 1; }
    bool Planar() const { return bitsPerPixel == 1 && planes > 1; }
};

Layout LayoutOf(const std::string& path) {
    uint8_t header[128] = {};
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in != nullptr) {
        if (std::fread(header, 1, sizeof header, in) != sizeof header) header[3] = 0;
        std::fclose(in);
    }
    return {header[3], header[65]};
}

size_t BlockSizeOf(const std::string& path) {
    GRAFIO_HGLOBAL block = READPCXFILE(path.c_str());
    const size_t size = block != 0 ? grafio_block_size(block) : 1;
    grafio_block_free(block);
    return size;
}

}  // namespace
}  // namespace grafio::bench

int main(int argc, char** argv) {
    using namespace grafio::bench;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    FreeImage_Initialise(FALSE);
#ifdef GRAFIO_HAVE_MAGICKCORE
    MagickCoreGenesis(nullptr, MagickFalse);
    // One thread, as every decoder here gets: its OpenMP threads would
    // otherwise spin against each other on the one core.
    SetMagickResourceLimit(ThreadResource, 1);
#endif
    ScratchDir dir;
    std::vector<std::string> own;
    struct Size {
        uint32_t width, height;
    } sizes[] = {{640, 480}, {4096, 4096}};
    for (const Size& size : sizes) {
        const std::string dims = std::to_string(size.width) + "x" + std::to_string(size.height);
        if (!WriteBytes(dir.File("pcx8-" + dims + ".pcx"), MakeEightBit(size.width, size.height))) return 1;
        if (!WriteBytes(dir.File("pcx16planar-" + dims + ".pcx"), MakePlanar(size.width, size.height))) return 1;
        own.push_back(dir.File("pcx8-" + dims + ".pcx"));
        own.push_back(dir.File("pcx16planar-" + dims + ".pcx"));
    }
    for (const Size& size : sizes) {
        const std::string dims = std::to_string(size.width) + "x" + std::to_string(size.height);
        if (!WriteBytes(dir.File("pcx4cga-" + dims + ".pcx"), MakeFourColour(size.width, size.height, false))) return 1;
        if (!WriteBytes(dir.File("pcx4planar-" + dims + ".pcx"), MakeFourColour(size.width, size.height, true)))
            return 1;
        own.push_back(dir.File("pcx4cga-" + dims + ".pcx"));
        own.push_back(dir.File("pcx4planar-" + dims + ".pcx"));
    }
    const std::vector<std::string> corpus = BenchCorpusFiles(argc, argv, "pcx", ".pcx");
    std::vector<std::string> files = own;
    files.insert(files.end(), corpus.begin(), corpus.end());
    for (const std::string& file : files) BlockSizes()[file] = BlockSizeOf(file);

    std::vector<Decoder> decoders = {{"floor", ReadFloor},
                                     {"memory floor", ReadMemoryFloor},
                                     {"grafio", ReadGrafio},
                                     {"FreeImage", ReadFreeImage},
                                     {"SDL2_image", ReadSdlImage}};
#ifdef GRAFIO_HAVE_MAGICKCORE
    decoders.push_back({"MagickCore", ReadMagick});
#endif
    constexpr size_t kFloor = 0, kMemoryFloor = 1, kGrafio = 2, kFreeImage = 3, kFirstRival = 3;
    // 21 rounds at least; the slow rivals would make a time floor per
    // decoder take minutes.
    const auto results = Compare(files, decoders, 21, 50);
    Report("PCX: speed relative to the floor", results, decoders, kFloor);
    Report("PCX: speed relative to grafio", results, decoders, kGrafio);

    // Goals, per file and per group: the files made here, then those of
    // the bench corpus.
    struct Goals {
        bool nearFloor = true, aheadOfRivals = true;       // every file: within 3x the floor, 2x the fastest rival
        bool eightBitNearMemory = true;                    // 8-bit: within 3x the memory floor
        bool planarAhead = true, planarNearMemory = true;  // planar: 4x FreeImage, within 10x the memory floor
        size_t eightBit = 0, planar = 0;
    };
    const auto judge = [&](const char* group, size_t first, size_t count) {
        if (count == 0) return;
        Goals goals;
        std::printf("\n%s\n%-30s %12s %12s %22s %12s\n", group, "file", "grafio/floor", "grafio/memory",
                    "fastest rival/grafio", "FreeImage/x");
        for (size_t i = first; i < first + count; ++i) {
            const Result& result = results[i];
            const Layout layout = LayoutOf(result.file);
            const double grafio = result.medianMs[kGrafio];
            // Rivals that cannot read the file are no rivals for it.
            size_t fastest = 0;
            for (size_t d = kFirstRival; d < decoders.size(); ++d)
                if (!result.failed[d] && (fastest == 0 || result.medianMs[d] < result.medianMs[fastest])) fastest = d;
            const double toFloor = grafio / result.medianMs[kFloor];
            const double toMemory = grafio / result.medianMs[kMemoryFloor];
            goals.nearFloor = goals.nearFloor && toFloor <= 3.0;
            std::printf("%-30s %11.2fx %11.2fx", BaseName(result.file).c_str(), toFloor, toMemory);
            if (fastest == 0) {
                std::printf(" %22s", "no rival reads it");
            } else {
                const double overRival = result.medianMs[fastest] / grafio;
                goals.aheadOfRivals = goals.aheadOfRivals && overRival >= 2.0;
                std::printf(" %13.2fx %-8s", overRival, decoders[fastest].name.substr(0, 8).c_str());
            }
            const bool freeImage = !result.failed[kFreeImage];
            const double overFreeImage = freeImage ? result.medianMs[kFreeImage] / grafio : 0;
            if (freeImage)
                std::printf(" %11.2fx\n", overFreeImage);
            else
                std::printf(" %12s\n", "refuses");
            if (layout.EightBit()) {
                ++goals.eightBit;
                goals.eightBitNearMemory = goals.eightBitNearMemory && toMemory <= 3.0;
            }
            if (layout.Planar()) {
                ++goals.planar;
                goals.planarNearMemory = goals.planarNearMemory && toMemory <= 10.0;
                goals.planarAhead = goals.planarAhead && (!freeImage || overFreeImage >= 4.0);
            }
        }
        const auto met = [](bool goal) { return goal ? "met" : "NOT met"; };
        std::printf("goal, within 3x the floor on every file: %s\n", met(goals.nearFloor));
        std::printf("goal, at least 2x the fastest rival on every file: %s\n", met(goals.aheadOfRivals));
        if (goals.eightBit != 0)
            std::printf("goal, 8-bit files within 3x the memory floor: %s\n", met(goals.eightBitNearMemory));
        if (goals.planar != 0) {
            std::printf("goal, planar files at least 4x FreeImage (where it reads them): %s\n", met(goals.planarAhead));
            std::printf("goal, planar files within 10x the memory floor: %s\n", met(goals.planarNearMemory));
        }
    };
    judge("files made here", 0, own.size());
    judge("bench corpus files", own.size(), corpus.size());

    std::printf("\none-plane rows decoded by the %s row decoder, planes merged %s\n",
                grafio::PcxAvx512Supported()  ? "AVX-512"
                : grafio::PcxSsse3Supported() ? "SSSE3"
                                              : "plain (no SSSE3 here)",
                grafio::PcxSsse3Supported() ? "with SSSE3" : "by table");
#ifdef GRAFIO_HAVE_MAGICKCORE
    MagickCoreTerminus();
#endif
    FreeImage_DeInitialise();
    return 0;
}
