// The DIB renderer against stb_image, FreeImage and Wuffs: each decodes the
// same BMP file to 32-bit pixels, reading the file included (GRAFIO:
// READBITMAPFILE, then grafio_dib_to_rgba). 8-bit, 24-bit, 32-bit bit-field
// and RLE8 images of 2048 and 4096 pixels square; stb_image refuses RLE, so
// RLE is compared with the others only.
//
// Where the output goes decides what is measured. A host renders into its
// canvas, which outlives the image, so GRAFIO and Wuffs (whose API takes the
// caller's pixel buffer too) write into one canvas that lives through the
// run, and the floor is a plain memcpy of the output's size into it.
// stb_image and FreeImage always allocate their own output, and pay for it.
// With --fresh-output every call gets a new malloc'd output instead; above
// 32 MiB glibc maps each one anew, so a 4096-pixel image then costs 16,384
// page faults whoever decodes it. Minor page faults a call are printed for
// both ways, so the difference shows.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "bench/bench_files.h"
#include "bench/bench_harness.h"
#include "bench/rivals.h"
#include "grafio/grafio.h"
#if GRAFIO_HAVE_WUFFS
#include "bench/wuffs_bmp.h"
#endif

namespace grafio::bench {
namespace {

enum class Kind { Palette8, Rgb24, BitFields32, Rle8 };

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::Palette8: return "pal8";
        case Kind::Rgb24: return "rgb24";
        case Kind::BitFields32: return "bitfields32";
        case Kind::Rle8: return "rle8";
    }
    return "?";
}

// One row of RLE8: runs of two or more as encoded runs, other stretches as
// absolute runs (three or more, padded) or runs of one; end of line after.
void EncodeRleRow(const std::vector<uint8_t>& row, std::vector<uint8_t>& out) {
    size_t x = 0;
    while (x < row.size()) {
        size_t run = 1;
        while (x + run < row.size() && run < 255 && row[x + run] == row[x]) ++run;
        if (run >= 2) {
            out.push_back(static_cast<uint8_t>(run));
            out.push_back(row[x]);
            x += run;
            continue;
        }
        size_t literal = 1;
        while (x + literal < row.size() && literal < 255 &&
               !(x + literal + 1 < row.size() && row[x + literal] == row[x + literal + 1]))
            ++literal;
        if (literal >= 3) {
            out.push_back(0);
            out.push_back(static_cast<uint8_t>(literal));
            out.insert(out.end(), row.begin() + static_cast<long>(x), row.begin() + static_cast<long>(x + literal));
            if (literal % 2 != 0) out.push_back(0);
        } else {
            for (size_t i = 0; i < literal; ++i) {
                out.push_back(1);
                out.push_back(row[x + i]);
            }
        }
        x += literal;
    }
    out.push_back(0);
    out.push_back(0);
}

std::vector<uint8_t> MakeBmp(Kind kind, uint32_t side) {
    const uint16_t bits = kind == Kind::Rgb24 ? 24 : kind == Kind::BitFields32 ? 32 : 8;
    const uint32_t compression = kind == Kind::Rle8 ? 1 : kind == Kind::BitFields32 ? 3 : 0;
    const uint32_t stride = (side * bits + 31) / 32 * 4;
    std::vector<uint8_t> pixels;
    if (kind == Kind::Rle8) {
        // Bands a few pixels wide with a little noise: runs and literals.
        std::vector<uint8_t> row(side);
        for (uint32_t y = 0; y < side; ++y) {
            for (uint32_t x = 0; x < side; ++x) row[x] = static_cast<uint8_t>(Texture(x / 6, y / 4, 0, 3) & 0xF8);
            EncodeRleRow(row, pixels);
        }
        pixels.push_back(0);
        pixels.push_back(1);
    } else {
        const uint32_t bytesPerPixel = bits / 8;
        pixels.reserve(static_cast<size_t>(stride) * side);
        for (uint32_t y = 0; y < side; ++y)
            for (uint32_t x = 0; x < stride; ++x)
                pixels.push_back(x < side * bytesPerPixel ? Texture(x / bytesPerPixel, y, x % bytesPerPixel, 7) : 0);
    }
    const uint32_t colours = bits == 8 ? 256 : 0;
    const uint32_t masks = kind == Kind::BitFields32 ? 12 : 0;
    const uint32_t offset = 14 + 40 + masks + 4 * colours;
    std::vector<uint8_t> file;
    file.push_back('B');
    file.push_back('M');
    AppendLe(file, offset + static_cast<uint32_t>(pixels.size()), 4);
    AppendLe(file, 0, 4);
    AppendLe(file, offset, 4);
    for (uint32_t v : {40u, side, side}) AppendLe(file, v, 4);
    AppendLe(file, 1, 2);
    AppendLe(file, bits, 2);
    for (uint32_t v : {compression, static_cast<uint32_t>(pixels.size()), 2835u, 2835u, colours, 0u})
        AppendLe(file, v, 4);
    if (masks != 0)
        for (uint32_t mask : {0xFF0000u, 0xFF00u, 0xFFu}) AppendLe(file, mask, 4);
    for (uint32_t i = 0; i < colours; ++i) AppendLe(file, (i * 0x010203u) & 0xFFFFFF, 4);
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

bool gFreshOutput = false;

// The host's canvas: big enough for the largest image, its pages touched
// once before any timing.
uint8_t* Canvas() {
    static std::vector<uint8_t> canvas(size_t{4096} * 4096 * 4, 0);
    return canvas.data();
}

// Where a call writes `bytes` of output: the canvas, or a fresh buffer
// (freed by ReleaseOutput).
void* TakeOutput(size_t bytes) { return gFreshOutput ? std::malloc(bytes) : Canvas(); }
void ReleaseOutput(void* out) {
    if (gFreshOutput) std::free(out);
}

bool DecodeGrafio(const std::string& path) {
    const GRAFIO_HGLOBAL block = READBITMAPFILE(path.c_str());
    if (block == 0) return false;
    const void* dib = grafio_block_lock(block);
    const size_t size = grafio_block_size(block);
    GRAFIO_DIB_INFO info;
    bool ok = grafio_dib_describe(dib, size, &info) == GRAFIO_OK;
    void* out = ok ? TakeOutput(info.rgba_size) : nullptr;
    ok = out != nullptr &&
         grafio_dib_to_rgba(dib, size, out, 4 * size_t{info.width}, info.rgba_size, GRAFIO_CHANNELS_RGBA) == GRAFIO_OK;
    ReleaseOutput(out);
    grafio_block_unlock(block);
    grafio_block_free(block);
    return ok;
}

bool DecodeStb(const std::string& path) { return StbDecodes(path, 4); }

bool DecodeFreeImage(const std::string& path) { return FreeImageDecodes(FIF_BMP, path, true); }

#if GRAFIO_HAVE_WUFFS
bool DecodeWuffs(const std::string& path) {
    return gFreshOutput ? WuffsDecodeBmp(path) : WuffsDecodeBmpInto(path, Canvas(), size_t{4096} * 4096 * 4);
}
#endif

// The output's size copied into where the decoders write: what no decoder
// can beat.
std::vector<uint8_t>& FloorSource() {
    static std::vector<uint8_t> source(size_t{4096} * 4096 * 4, 0x5A);
    return source;
}

size_t SideOf(const std::string& path) { return path.find("4096") != std::string::npos ? 4096 : 2048; }

bool CopyFloor(const std::string& path) {
    const size_t side = SideOf(path);
    const size_t bytes = side * side * 4;
    void* out = TakeOutput(bytes);
    if (out == nullptr) return false;
    std::memcpy(out, FloorSource().data(), bytes);
    const bool ok = static_cast<volatile uint8_t*>(out)[bytes / 2] == 0x5A;
    ReleaseOutput(out);
    return ok;
}

}  // namespace
}  // namespace grafio::bench

int main(int argc, char** argv) {
    using namespace grafio::bench;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int rounds = 11;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--fresh-output") {
            gFreshOutput = true;
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: render_bench [--fresh-output] [--rounds N]\n");
            return 2;
        }
    }
    std::printf("output: %s\n", gFreshOutput
                                    ? "a fresh malloc'd buffer every call"
                                    : "the host's canvas, reused (stb_image and FreeImage allocate their own)");
    Canvas();
    FloorSource();
    FreeImage_Initialise(FALSE);
    ScratchDir dir;
    std::vector<std::string> files;
    std::vector<Kind> kinds;
    for (Kind kind : {Kind::Palette8, Kind::Rgb24, Kind::BitFields32, Kind::Rle8}) {
        for (uint32_t side : {2048u, 4096u}) {
            const std::string name = std::string(KindName(kind)) + "-" + std::to_string(side) + ".bmp";
            if (!WriteBytes(dir.File(name), MakeBmp(kind, side))) return 1;
            files.push_back(dir.File(name));
            kinds.push_back(kind);
        }
    }
    std::vector<Decoder> decoders = {
        {"memcpy", CopyFloor}, {"grafio", DecodeGrafio}, {"stb_image", DecodeStb}, {"FreeImage", DecodeFreeImage}};
#if GRAFIO_HAVE_WUFFS
    decoders.push_back({"Wuffs", DecodeWuffs});
#else
    std::printf("(no Wuffs: ../shared/rivals/wuffs is absent)\n");
#endif
    // Which decoders can read each file, once, before timing.
    std::vector<std::vector<bool>> reads(files.size(), std::vector<bool>(decoders.size()));
    for (size_t f = 0; f < files.size(); ++f) {
        for (size_t d = 0; d < decoders.size(); ++d) {
            const auto start = std::chrono::steady_clock::now();
            reads[f][d] = decoders[d].decode(files[f]);
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            std::printf("%s %s: %s, %.1f ms once\n", files[f].substr(files[f].find_last_of('/') + 1).c_str(),
                        decoders[d].name.c_str(), reads[f][d] ? "read" : "refused", took.count());
        }
    }

    // One comparison a file, among the decoders that read it (a refusal
    // would otherwise never add up to the time the harness waits for).
    std::vector<Result> results;
    for (size_t f = 0; f < files.size(); ++f) {
        std::vector<Decoder> readers;
        std::vector<size_t> index;
        for (size_t d = 0; d < decoders.size(); ++d) {
            if (!reads[f][d]) continue;
            readers.push_back(decoders[d]);
            index.push_back(d);
        }
        const Result one = Compare({files[f]}, readers, rounds, 100).front();
        Result all{files[f], std::vector<double>(decoders.size(), 0.0), std::vector<bool>(decoders.size(), true),
                   std::vector<double>(decoders.size(), 0.0)};
        for (size_t i = 0; i < index.size(); ++i) {
            all.medianMs[index[i]] = one.medianMs[i];
            all.failed[index[i]] = one.failed[i];
            all.medianFaults[index[i]] = one.medianFaults[i];
        }
        results.push_back(all);
    }
    Report("Rendering BMP files to 32-bit pixels (failed: refused): speed relative to grafio", results, decoders, 1);

    std::printf("\n== Minor page faults a call (median)\n%-22s", "file");
    for (const Decoder& decoder : decoders) std::printf(" %12s", decoder.name.c_str());
    std::printf("\n");
    for (const Result& result : results) {
        std::printf("%-22s", result.file.substr(result.file.find_last_of('/') + 1).c_str());
        for (size_t d = 0; d < decoders.size(); ++d) {
            if (result.failed[d])
                std::printf(" %12s", "-");
            else
                std::printf(" %12.0f", result.medianFaults[d]);
        }
        std::printf("\n");
    }

    std::printf("\n%-22s %14s %12s %22s\n", "file", "fastest rival", "rival/grafio", "grafio/memcpy (goal 2)");
    bool rivalGoal = true;
    bool floorGoal = true;
    for (size_t f = 0; f < results.size(); ++f) {
        const std::vector<double>& ms = results[f].medianMs;
        size_t fastest = 0;
        for (size_t d = 2; d < decoders.size(); ++d)
            if (reads[f][d] && (fastest == 0 || ms[d] < ms[fastest])) fastest = d;
        const double rivalRatio = fastest != 0 ? ms[fastest] / ms[1] : 0;
        const double floorRatio = ms[1] / ms[0];
        const std::string name = files[f].substr(files[f].find_last_of('/') + 1);
        std::printf("%-22s %14s %11.2fx %21.2fx\n", name.c_str(), fastest != 0 ? decoders[fastest].name.c_str() : "-",
                    rivalRatio, floorRatio);
        if (!reads[f][1]) std::printf("  grafio could not read it\n");
        for (size_t d = 2; d < decoders.size(); ++d)
            if (!reads[f][d]) std::printf("  %s refuses it\n", decoders[d].name.c_str());
        rivalGoal = rivalGoal && reads[f][1] && (fastest == 0 || rivalRatio >= 2);
        if (kinds[f] == Kind::Rgb24 || kinds[f] == Kind::BitFields32) floorGoal = floorGoal && floorRatio <= 2;
    }
    std::printf("\ngoal: at least 2x the fastest rival on every file: %s\n", rivalGoal ? "met" : "NOT met");
    std::printf("goal: within 2x of memcpy for 24- and 32-bit files: %s\n", floorGoal ? "met" : "NOT met");
    FreeImage_DeInitialise();
    return 0;
}
