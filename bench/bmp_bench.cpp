// READBITMAPFILE against stb_image, FreeImage, Wuffs (when
// ../shared/rivals/wuffs is there: decoding to colour-table indices where
// the file has them, the fair match for a palette DIB, and to BGRA beside
// it, the file read included) and a floor (reading the file into a heap
// buffer in one go). On 8- and 24-bit bitmaps made here and on the BMP
// files of ../shared/bench-corpus/make-corpus.sh when given their folder
// (the argument, or GRAFIO_BENCH_CORPUS). Wuffs' pixels are checked once per
// file against GRAFIO's block.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "bench/bench_files.h"
#include "bench/bench_harness.h"
#include "bench/rivals.h"
#include "grafio/grafio.h"
#if GRAFIO_HAVE_WUFFS
#include "bench/wuffs_bmp.h"
#endif

namespace grafio::bench {
namespace {

std::vector<uint8_t> MakeBmp(uint32_t width, uint32_t height, uint16_t bits) {
    const uint32_t stride = (width * bits + 31) / 32 * 4;
    const uint32_t colours = bits == 8 ? 256 : 0;
    const uint32_t offset = 14 + 40 + 4 * colours;
    std::vector<uint8_t> file;
    file.reserve(offset + stride * height);
    file.push_back('B');
    file.push_back('M');
    AppendLe(file, offset + stride * height, 4);
    AppendLe(file, 0, 4);
    AppendLe(file, offset, 4);
    for (uint32_t v : {40u, width, height}) AppendLe(file, v, 4);
    AppendLe(file, 1, 2);
    AppendLe(file, bits, 2);
    for (uint32_t v : {0u, stride * height, 2835u, 2835u, colours, 0u}) AppendLe(file, v, 4);
    for (uint32_t i = 0; i < colours; ++i) AppendLe(file, i * 0x010101u, 4);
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

bool ReadStb(const std::string& path) { return StbDecodes(path, 0); }

bool ReadFreeImage(const std::string& path) { return FreeImageDecodes(FIF_BMP, path); }

#if GRAFIO_HAVE_WUFFS
bool ReadWuffsIndexed(const std::string& path) { return WuffsDecodeBmp(path, WuffsPixels::Indexed); }
bool ReadWuffsBgra(const std::string& path) { return WuffsDecodeBmp(path, WuffsPixels::Bgra); }

// Wuffs' pixels against GRAFIO's block: its indices against the block's
// rows where the bitmap has a colour table and is not compressed, and its
// BGRA pixels against the block rendered. Says what it found.
void CheckWuffs(const std::string& path) {
    std::vector<uint8_t> file(54, 0);
    if (std::FILE* in = std::fopen(path.c_str(), "rb")) {
        if (std::fread(file.data(), 1, file.size(), in) != file.size()) file.assign(54, 0);
        std::fclose(in);
    }
    const size_t bitsOffset = (file[10] | file[11] << 8 | file[12] << 16 | uint32_t{file[13]} << 24) - 14u;
    GRAFIO_HGLOBAL block = READBITMAPFILE(path.c_str());
    const std::string name = BaseName(path);
    if (block == 0) {
        std::printf("%s: grafio cannot read it; nothing to check\n", name.c_str());
        return;
    }
    const size_t size = grafio_block_size(block);
    const auto* dib = static_cast<const uint8_t*>(grafio_block_lock(block));
    GRAFIO_DIB_INFO info;
    std::string verdict;
    if (grafio_dib_describe_at(dib, size, bitsOffset, &info) != GRAFIO_OK) {
        verdict = "grafio's renderer refuses it";
    } else {
        std::vector<uint8_t> indices, bgra;
        if (info.layout == GRAFIO_DIB_PALETTE_ROWS && WuffsDecodeBmp(path, WuffsPixels::Indexed, &indices)) {
            const size_t stride = (size_t{info.width} * info.bit_count + 31) / 32 * 4;
            size_t wrong = 0;
            for (uint32_t y = 0; y < info.height; ++y) {
                const uint8_t* row = dib + info.bits_offset + stride * (info.top_down ? y : info.height - 1 - y);
                for (uint32_t x = 0; x < info.width; ++x) {
                    const size_t bit = size_t{x} * info.bit_count;
                    const uint32_t index =
                        (row[bit / 8] >> (8 - info.bit_count - bit % 8)) & ((1u << info.bit_count) - 1);
                    wrong += index != indices[size_t{y} * info.width + x];
                }
            }
            verdict = wrong == 0 ? "Wuffs' indices equal the block's" : std::to_string(wrong) + " indices DIFFER";
        }
        std::vector<uint8_t> rendered(info.rgba_size);
        const bool renders = grafio_dib_to_rgba_at(dib, size, bitsOffset, rendered.data(), 4 * size_t{info.width},
                                                   rendered.size(), GRAFIO_CHANNELS_BGRA) == GRAFIO_OK;
        if (renders && WuffsDecodeBmp(path, WuffsPixels::Bgra, &bgra)) {
            size_t wrong = 0;
            for (size_t i = 0; i + 4 <= std::min(bgra.size(), rendered.size()); i += 4)
                wrong += std::memcmp(&bgra[i], &rendered[i], 4) != 0;
            if (bgra.size() != rendered.size()) wrong = std::max<size_t>(wrong, 1);
            verdict +=
                std::string(verdict.empty() ? "" : "; ") +
                (wrong == 0 ? "its BGRA equals the block rendered" : std::to_string(wrong) + " BGRA pixels DIFFER");
        } else {
            verdict += std::string(verdict.empty() ? "" : "; ") + "no BGRA to compare";
        }
    }
    grafio_block_unlock(block);
    grafio_block_free(block);
    std::printf("%s: %s\n", name.c_str(), verdict.c_str());
}
#endif

}  // namespace
}  // namespace grafio::bench

int main(int argc, char** argv) {
    using namespace grafio::bench;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    FreeImage_Initialise(FALSE);
    ScratchDir dir;
    std::vector<std::string> own;
    struct Size {
        uint32_t width, height;
    } sizes[] = {{640, 480}, {1920, 1080}, {4096, 4096}};
    for (uint16_t bits : {8, 24}) {
        for (const Size& size : sizes) {
            std::string name = "bmp" + std::to_string(bits) + "-" + std::to_string(size.width) + "x" +
                               std::to_string(size.height) + ".bmp";
            if (!WriteBytes(dir.File(name), MakeBmp(size.width, size.height, bits))) return 1;
            own.push_back(dir.File(name));
        }
    }
    const std::vector<std::string> corpus = BenchCorpusFiles(argc, argv, "bmp", ".bmp");
    std::vector<std::string> files = own;
    files.insert(files.end(), corpus.begin(), corpus.end());

    std::vector<Decoder> decoders = {
        {"floor", ReadFloor}, {"grafio", ReadGrafio}, {"stb_image", ReadStb}, {"FreeImage", ReadFreeImage}};
#if GRAFIO_HAVE_WUFFS
    decoders.push_back({"Wuffs indexed", ReadWuffsIndexed});
    decoders.push_back({"Wuffs BGRA", ReadWuffsBgra});
    std::printf("Wuffs' pixels against grafio's blocks:\n");
    for (const std::string& file : files) CheckWuffs(file);
#else
    std::printf("(no Wuffs: ../shared/rivals/wuffs is absent)\n");
#endif
    // The rivals a file's goal counts: all but Wuffs' BGRA, which does more.
    const size_t rivals = decoders.size() > 4 ? 5 : 4;
    // 21 rounds at least; the slow rivals would make a time floor per
    // decoder take minutes.
    const auto results = Compare(files, decoders, 21, 50);
    Report("BMP: speed relative to the floor", results, decoders, 0);
    Report("BMP: speed relative to grafio", results, decoders, 1);

    const auto judge = [&](const char* group, size_t first, size_t count) {
        if (count == 0) return;
        bool level = true, near = true, ahead = true;
        std::printf("\n%s\n%-30s %14s %22s\n", group, "file", "floor/grafio", "fastest rival/grafio");
        for (size_t i = first; i < first + count; ++i) {
            const Result& result = results[i];
            const double grafio = result.medianMs[1];
            size_t fastest = 0;
            for (size_t d = 2; d < rivals; ++d)
                if (!result.failed[d] && (fastest == 0 || result.medianMs[d] < result.medianMs[fastest])) fastest = d;
            const double toFloor = result.medianMs[0] / grafio;
            level = level && toFloor >= 1.0;
            near = near && grafio <= result.medianMs[0] * 1.10;
            std::printf("%-30s %13.3fx", BaseName(result.file).c_str(), toFloor);
            if (fastest == 0) {
                std::printf(" %22s\n", "no rival reads it");
                continue;
            }
            const double overRival = result.medianMs[fastest] / grafio;
            ahead = ahead && overRival > 1.0;
            std::printf(" %13.2fx (%s)\n", overRival, decoders[fastest].name.c_str());
        }
        const auto met = [](bool goal) { return goal ? "met" : "NOT met"; };
        std::printf("goal, at least as fast as a plain read of the file on every file: %s\n", met(level));
        std::printf("goal, within 10%% of the floor on every file: %s\n", met(near));
        std::printf("goal, faster than every rival on every file: %s\n", met(ahead));
    };
    judge("files made here", 0, own.size());
    judge("bench corpus files", own.size(), corpus.size());
    FreeImage_DeInitialise();
    return 0;
}
