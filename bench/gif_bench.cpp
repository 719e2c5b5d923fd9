// READGIFFILE against Wuffs (indexed output, the fair match for a palette
// DIB, and BGRA beside it), giflib (DGifSlurp) and stb_image, the file read
// included for every decoder. Two sets of files:
//   made:         photo-like GIFs at 8, 4 and 1 bits (ImageMagick plasma,
//                 dithered, fixed seed) at 640x480 and 4096x4096, made here,
//                 and the photographs of the Wuffs test set;
//   bench-corpus: the GIFs of ../shared/bench-corpus/make-corpus.sh, from the
//                 folder given as an argument or in GRAFIO_BENCH_CORPUS, else
//                 made once into the build folder.
// Prints each decoder's median time and its speed against Wuffs and giflib,
// the goals per file and per group, the fixed cost of one call (a 1x1 GIF),
// and the peak memory of one call beyond its result block. Once per file,
// Wuffs' indices are checked against GRAFIO's block.
//
//   gif_bench [--rounds N] [--before LIBGRAFIO.so] [--only-wuffs] [--checks-only] [FOLDER]
// --before times a libgrafio.so built from another commit beside this one
// (its blocks are checked equal to this one's); --only-wuffs leaves giflib
// and stb_image out; --checks-only stops after the memory, the checks and
// the fixed cost.
#include <dlfcn.h>
#include <fcntl.h>
#include <gif_lib.h>
#include <stb_image.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "bench/bench_files.h"
#include "bench/bench_harness.h"
#include "dib/dib_builder.h"
#include "gif/gif_decoder.h"
#include "grafio/grafio.h"
#include "platform/kernel.h"
#if GRAFIO_HAVE_WUFFS
#include "bench/wuffs_gif.h"
#endif

namespace grafio::bench {
namespace {

constexpr long kMemoryAllowance = 128 * 1024;  // beyond the result block
// Files below this size are read this many times per timed sample, so that
// a sample is long enough for the clock.
constexpr std::streamoff kSmallFile = 64 * 1024;
constexpr int kCallsPerSmallSample = 50;
constexpr double kFixedCostGoalUs = 2.0;

const std::string kSourceDir = GRAFIO_SOURCE_DIR;
const std::string kCorpusCache = GRAFIO_BENCH_CACHE_DIR;

bool ReadGrafio(const std::string& path) {
    GRAFIO_HGLOBAL block = READGIFFILE(path.c_str());
    grafio_block_free(block);
    return block != 0;
}

bool ReadGiflib(const std::string& path) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (gif == nullptr) return false;
    const bool ok = DGifSlurp(gif) == GIF_OK;
    DGifCloseFile(gif, &error);
    return ok;
}

bool ReadStb(const std::string& path) {
    int width, height, channels;
    stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 0);
    stbi_image_free(pixels);
    return pixels != nullptr;
}

// A libgrafio.so from another commit, loaded beside this one.
struct Before {
    using ReadFile = GRAFIO_HGLOBAL (*)(const char*);
    using BlockFree = void (*)(GRAFIO_HGLOBAL);
    using BlockLock = void* (*)(GRAFIO_HGLOBAL);
    using BlockSize = size_t (*)(GRAFIO_HGLOBAL);
    ReadFile read = nullptr;
    BlockFree free = nullptr;
    BlockLock lock = nullptr;
    BlockSize size = nullptr;

    bool Load(const std::string& path) {
        void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), ::dlerror());
            return false;
        }
        read = reinterpret_cast<ReadFile>(::dlsym(library, "READGIFFILE"));
        free = reinterpret_cast<BlockFree>(::dlsym(library, "grafio_block_free"));
        lock = reinterpret_cast<BlockLock>(::dlsym(library, "grafio_block_lock"));
        size = reinterpret_cast<BlockSize>(::dlsym(library, "grafio_block_size"));
        return read != nullptr && free != nullptr && lock != nullptr && size != nullptr;
    }
};
Before gBefore;

bool ReadBefore(const std::string& path) {
    GRAFIO_HGLOBAL block = gBefore.read(path.c_str());
    gBefore.free(block);
    return block != 0;
}

struct Input {
    std::string path;
    std::string set;                  // "made" or "bench-corpus"
    std::vector<std::string> groups;  // "8-bit", "4-bit", "1-bit", "photo", "small"
    bool small = false;               // timed kCallsPerSmallSample calls a sample
};

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

bool MakePlasma(const std::string& path, uint32_t width, uint32_t height, uint32_t colours) {
    std::ostringstream command;
    command << "/usr/bin/convert -seed 1 -size " << width << "x" << height
            << " plasma:fractal -dither FloydSteinberg -colors " << colours << " '" << path << "'";
    return std::system(command.str().c_str()) == 0;
}

// The smallest whole GIF: 1x1, a two-entry global table, one image.
bool MakeOnePixelGif(const std::string& path) {
    const std::vector<uint8_t> bytes = {'G',  'I', 'F',  '8',  '9',  'a',  1, 0, 1, 0, 0x80, 0, 0,  // screen
                                        0,    0,   0,    0xFF, 0xFF, 0xFF,                          // table
                                        0x2C, 0,   0,    0,    0,    1,    0, 1, 0, 0,              // descriptor
                                        2,    2,   0x44, 0x01, 0,                                   // data
                                        0x3B};
    return WriteBytes(path, bytes);
}

const char* const kCorpusGifs[] = {
    "gif1_640x480.gif",   "gif1_2048x2048.gif", "gif1_4096x4096.gif", "gif4_640x480.gif",   "gif4_2048x2048.gif",
    "gif4_4096x4096.gif", "gif8_640x480.gif",   "gif8_2048x2048.gif", "gif8_4096x4096.gif", "gif8i_2048x2048.gif"};

std::string CorpusGroup(const std::string& name) {
    if (name.rfind("gif1_", 0) == 0) return "1-bit";
    if (name.rfind("gif4_", 0) == 0) return "4-bit";
    return "8-bit";
}

// The bench-corpus folder: `given`, else GRAFIO_BENCH_CORPUS, else the copy
// in the build folder, made by make-corpus.sh on first use. Empty (with a
// note) when there is none and it cannot be made.
std::string CorpusFolder(std::string given) {
    if (given.empty()) {
        const char* variable = std::getenv("GRAFIO_BENCH_CORPUS");
        if (variable != nullptr && *variable != '\0') given = variable;
    }
    if (!given.empty()) return given;
    bool complete = true;
    for (const char* name : kCorpusGifs) complete = complete && Exists(kCorpusCache + "/" + name);
    if (complete) return kCorpusCache;
    const std::string script = kSourceDir + "/../shared/bench-corpus/make-corpus.sh";
    if (!Exists(script)) {
        std::printf("(no bench-corpus files: no folder given and %s is absent)\n", script.c_str());
        return "";
    }
    std::printf("making the bench-corpus files in %s (once)\n", kCorpusCache.c_str());
    std::fflush(stdout);
    const std::string command = "bash '" + script + "' '" + kCorpusCache + "' >/dev/null";
    if (std::system(command.c_str()) != 0) {
        std::printf("(make-corpus.sh failed: no bench-corpus files)\n");
        return "";
    }
    return kCorpusCache;
}

// A /proc/self/status field in KiB, or -1. Read with plain system calls
// into a stack buffer, so that measuring allocates nothing.
long StatusKib(const char* field) {
    char text[4096];
    const int fd = ::open("/proc/self/status", O_RDONLY);
    if (fd < 0) return -1;
    const ssize_t length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (length <= 0) return -1;
    text[length] = '\0';
    const char* at = std::strstr(text, field);
    return at == nullptr ? -1 : std::strtol(at + std::strlen(field) + 1, nullptr, 10);
}

// The anonymous memory (heap, static data, stack) that one decode of `path`
// makes resident, measured in a fresh child process while the block is
// still held, and the block's size. The child has decoded nothing before,
// so the decoder's static tables count as far as the call touches them;
// the read buffer, freed by then, stays with the allocator and counts too.
bool AnonymousGrowthOfOneCall(const std::string& path, long& growthBytes, long& blockBytes) {
    int channel[2];
    if (::pipe(channel) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::close(channel[0]);
        long result[2] = {-1, -1};
        const long before = StatusKib("RssAnon:");
        GRAFIO_HGLOBAL block = READGIFFILE(path.c_str());
        const long after = StatusKib("RssAnon:");
        if (block != 0 && before >= 0 && after >= 0) {
            result[0] = (after - before) * 1024;
            result[1] = static_cast<long>(grafio_block_size(block));
        }
        grafio_block_free(block);
        const ssize_t written = ::write(channel[1], result, sizeof result);
        ::_exit(written == sizeof result ? 0 : 1);
    }
    ::close(channel[1]);
    long result[2] = {-1, -1};
    const bool got = ::read(channel[0], result, sizeof result) == sizeof result;
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    growthBytes = result[0];
    blockBytes = result[1];
    return got && result[0] >= 0;
}

// The colour indices of a DIB block's pixel rows, top row first, one byte
// a pixel: what Wuffs writes into an indexed buffer.
bool BlockIndices(const uint8_t* dib, size_t size, std::vector<uint8_t>& indices, uint32_t& width, uint32_t& height) {
    GRAFIO_BITMAPINFOHEADER header;
    if (size < sizeof header) return false;
    std::memcpy(&header, dib, sizeof header);
    width = static_cast<uint32_t>(header.biWidth);
    height = static_cast<uint32_t>(header.biHeight);
    const uint32_t bits = header.biBitCount;
    const size_t stride = (size_t{width} * bits + 31) / 32 * 4;
    const size_t start = header.biSize + 4 * size_t{header.biClrUsed};
    if (start + stride * height > size) return false;
    indices.resize(size_t{width} * height);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = dib + start + (height - 1 - y) * stride;
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t bit = x * bits;
            indices[size_t{y} * width + x] =
                static_cast<uint8_t>((row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1));
        }
    }
    return true;
}

// Minor page faults of `calls` READGIFFILE calls, per call.
double FaultsPerCall(const std::string& path, int calls) {
    rusage before, after;
    ::getrusage(RUSAGE_SELF, &before);
    for (int i = 0; i < calls; ++i) ReadGrafio(path);
    ::getrusage(RUSAGE_SELF, &after);
    return static_cast<double>(after.ru_minflt - before.ru_minflt) / calls;
}

// Once per file: GRAFIO's block against Wuffs' indices (each index taken
// modulo the DIB's colour count, as the packed formats store it) and
// against the block of the library given with --before. Prints one line.
bool CheckFile(const Input& input) {
    GRAFIO_HGLOBAL block = READGIFFILE(input.path.c_str());
    if (block == 0) {
        std::printf("%-44s  GRAFIO cannot read it\n", BaseName(input.path).c_str());
        return false;
    }
    const auto* dib = static_cast<const uint8_t*>(grafio_block_lock(block));
    const size_t size = grafio_block_size(block);
    std::string verdict;
    bool ok = true;
    std::vector<uint8_t> ours;
    uint32_t width = 0, height = 0;
    ok = BlockIndices(dib, size, ours, width, height);
#if GRAFIO_HAVE_WUFFS
    std::vector<uint8_t> theirs;
    uint32_t theirWidth = 0, theirHeight = 0;
    if (!WuffsGifIndices(input.path, theirs, theirWidth, theirHeight)) {
        verdict += "Wuffs cannot read it; ";
    } else {
        GRAFIO_BITMAPINFOHEADER header;
        std::memcpy(&header, dib, sizeof header);
        const uint32_t modulo = header.biClrUsed;
        size_t differ = 0;
        const bool sameSize = theirWidth == width && theirHeight == height;
        for (size_t i = 0; sameSize && i < ours.size(); ++i) differ += ours[i] != theirs[i] % modulo;
        ok = ok && sameSize && differ == 0;
        if (!sameSize)
            verdict += "Wuffs' frame is " + std::to_string(theirWidth) + "x" + std::to_string(theirHeight) + "; ";
        else if (differ != 0)
            verdict += std::to_string(differ) + " indices differ from Wuffs'; ";
        else
            verdict += "indices equal Wuffs'; ";
    }
#endif
    if (gBefore.read != nullptr) {
        GRAFIO_HGLOBAL old = gBefore.read(input.path.c_str());
        const bool same = old != 0 && gBefore.size(old) == size && std::memcmp(gBefore.lock(old), dib, size) == 0;
        gBefore.free(old);
        ok = ok && same;
        verdict += same ? "block equals --before's; " : "block DIFFERS from --before's; ";
    }
    grafio_block_unlock(block);
    grafio_block_free(block);
    char faults[64];
    std::snprintf(faults, sizeof faults, "%.1f page faults a call", FaultsPerCall(input.path, input.small ? 200 : 5));
    std::printf("%-44s  %ux%u  %s%s\n", BaseName(input.path).c_str(), width, height, verdict.c_str(), faults);
    return ok;
}

// Median microseconds per call of `read` on `path`, over `samples` samples
// of `calls` calls each.
double MedianMicroseconds(const std::function<bool(const std::string&)>& read, const std::string& path, int samples,
                          int calls) {
    std::vector<double> times;
    for (int s = 0; s < samples; ++s) {
        const auto start = std::chrono::steady_clock::now();
        for (int c = 0; c < calls; ++c) read(path);
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        times.push_back(took.count() / calls);
    }
    return Median(times);
}

// What one READGIFFILE call of a 1x1 GIF costs against the least a reader
// of a file must do (open, one read, close), the same call from memory, and
// the platform work in it timed alone: opening, reading and closing the
// file, and each block the reader allocates for a small image (locked,
// unlocked and freed): the decoder, with its read and line buffers, and
// the result.
void FixedCost(const std::string& onePixel, const std::vector<Decoder>& decoders, bool& met) {
    constexpr int kSamples = 31, kCalls = 2000;
    std::printf("\n== fixed cost of one call (a 1x1 GIF; median of %d samples of %d calls, us a call)\n", kSamples,
                kCalls);
    double grafio = 0;
    for (const Decoder& decoder : decoders) {
        const double us = MedianMicroseconds(decoder.decode, onePixel, kSamples, kCalls);
        if (decoder.name == "grafio") grafio = us;
        std::printf("%-28s %8.2f\n", decoder.name.c_str(), us);
    }
    auto part = [&](const char* what, const std::function<void()>& work) {
        const double us =
            MedianMicroseconds([&](const std::string&) { return work(), true; }, onePixel, kSamples, kCalls);
        std::printf("  %-26s %8.2f\n", what, us);
    };
    // The least any reader of a file by name must do.
    std::vector<uint8_t> buffer(32768);
    const double floor = MedianMicroseconds(
        [&](const std::string& path) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            const bool ok = fd >= 0 && ::read(fd, buffer.data(), buffer.size()) > 0;
            ::close(fd);
            return ok;
        },
        onePixel, kSamples, kCalls);
    std::printf("%-28s %8.2f\n", "floor: open, read, close", floor);
    std::ifstream file(onePixel, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const double fromMemory = MedianMicroseconds(
        [&](const std::string&) {
            GRAFIO_HGLOBAL block = grafio_read_memory(GRAFIO_FORMAT_GIF, bytes.data(), bytes.size());
            grafio_block_free(block);
            return block != 0;
        },
        onePixel, kSamples, kCalls);
    std::printf("grafio beyond the floor      %8.2f\n", grafio - floor);
    std::printf("grafio from memory           %8.2f  (grafio_read_memory: no system calls)\n", fromMemory);
    std::printf("grafio's parts, each alone:\n");
    part("open, FileReadSome, _lclose", [&] {
        OFSTRUCT info;
        const HFILE file = OpenFile(onePixel.c_str(), &info, OF_READ);
        FileReadSome(file, buffer.data(), static_cast<uint16_t>(buffer.size()));
        _lclose(file);
    });
    part("decoder block", [] {
        GifDecoderBlock held;
        held.Allocate();
    });
    part("result block (one stage)", [] {
        DibBuilder dib;
        dib.BeginWhole(1, 1, 1, 2);
        dib.Finish();
        GlobalFree(dib.Release());
    });
    met = grafio <= kFixedCostGoalUs;
    std::printf("fixed cost %.2f us (%.2f beyond the floor)  goal <= %.1f us  %s\n", grafio, grafio - floor,
                kFixedCostGoalUs, met ? "met" : "NOT met");
}

struct Goal {
    const char* rival;
    const char* group;
    double ratio;
};

}  // namespace
}  // namespace grafio::bench

int main(int argc, char** argv) {
    using namespace grafio::bench;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int rounds = 21;
    bool onlyWuffs = false, checksOnly = false;
    std::string folder, before;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--before" && i + 1 < argc) {
            before = argv[++i];
        } else if (arg == "--only-wuffs") {
            onlyWuffs = true;
        } else if (arg == "--checks-only") {
            checksOnly = true;
        } else if (!arg.empty() && arg[0] != '-' && folder.empty()) {
            folder = arg;
        } else {
            std::fprintf(
                stderr,
                "usage: gif_bench [--rounds N] [--before LIBGRAFIO.so] [--only-wuffs] [--checks-only] [FOLDER]\n");
            return 2;
        }
    }
    if (!before.empty() && !gBefore.Load(before)) return 1;
#if !GRAFIO_HAVE_WUFFS
    std::printf("(no Wuffs: ../shared/rivals/wuffs is absent; its columns and goals are left out)\n");
    if (onlyWuffs) {
        std::fprintf(stderr, "--only-wuffs without Wuffs\n");
        return 2;
    }
#endif

    ScratchDir dir;
    std::vector<Input> inputs;
    struct Size {
        uint32_t width, height;
    } sizes[] = {{640, 480}, {4096, 4096}};
    struct Depth {
        uint32_t colours;
        const char* group;
    } depths[] = {{256, "8-bit"}, {16, "4-bit"}, {2, "1-bit"}};
    for (const Depth& depth : depths) {
        for (const Size& size : sizes) {
            const std::string path = dir.File("plasma" + std::to_string(depth.colours) + "-" +
                                              std::to_string(size.width) + "x" + std::to_string(size.height) + ".gif");
            if (!MakePlasma(path, size.width, size.height, depth.colours)) {
                std::fprintf(stderr, "cannot make %s with /usr/bin/convert\n", path.c_str());
                return 1;
            }
            inputs.push_back({path, "made", {depth.group}});
        }
    }
    const std::string photos = GRAFIO_CORPUS_DIR "/wuffs/";
    for (const char* photo : {"harvesters.gif", "hibiscus.regular.gif", "hibiscus.primitive.gif", "hat.gif"}) {
        if (Exists(photos + photo))
            inputs.push_back({photos + photo, "made", {"photo"}});
        else
            std::fprintf(stderr, "warning: %s%s not found\n", photos.c_str(), photo);
    }
    if (!inputs.empty() && BaseName(inputs.back().path) == "hat.gif") inputs.back().groups.push_back("small");
    const std::string corpus = CorpusFolder(folder);
    for (const char* name : kCorpusGifs) {
        if (corpus.empty()) break;
        const std::string path = corpus + "/" + name;
        if (Exists(path))
            inputs.push_back({path, "bench-corpus", {CorpusGroup(name)}});
        else
            std::printf("(bench-corpus file %s is missing)\n", path.c_str());
    }
    for (Input& input : inputs) {
        std::ifstream file(input.path, std::ios::binary | std::ios::ate);
        input.small = file.tellg() < kSmallFile;
    }
    const std::string onePixel = dir.File("one-pixel.gif");
    if (!MakeOnePixelGif(onePixel)) return 1;

    // Memory first, in children of a process that has decoded nothing yet.
    std::printf("== memory of one READGIFFILE call beyond its block (allowance %ld KiB)\n", kMemoryAllowance / 1024);
    bool memoryGoal = true;
    for (const Input& input : inputs) {
        long growth = 0, block = 0;
        const std::string name = BaseName(input.path);
        if (!AnonymousGrowthOfOneCall(input.path, growth, block)) {
            std::printf("%-44s  could not be measured\n", name.c_str());
            memoryGoal = false;
            continue;
        }
        const long beyond = growth - block;
        memoryGoal = memoryGoal && beyond <= kMemoryAllowance;
        std::printf("%-44s  block %10ld  resident growth %10ld  beyond the block %7.1f KiB\n", name.c_str(), block,
                    growth, beyond / 1024.0);
    }

    std::printf("\n== checks, once per file\n");
    bool checked = true;
    for (const Input& input : inputs) checked = CheckFile(input) && checked;

    // Each decoder, and a repeated one for small files (per-call times are
    // printed for both).
    std::vector<Decoder> decoders = {{"grafio", ReadGrafio}};
    if (gBefore.read != nullptr) decoders.push_back({"before", ReadBefore});
    size_t wuffs = 0;
#if GRAFIO_HAVE_WUFFS
    wuffs = decoders.size();
    decoders.push_back(
        {"Wuffs", [](const std::string& path) { return WuffsDecodeGif(path, WuffsGifOutput::Indexed); }});
    decoders.push_back(
        {"Wuffs-BGRA", [](const std::string& path) { return WuffsDecodeGif(path, WuffsGifOutput::Bgra); }});
#endif
    size_t giflib = 0;
    if (!onlyWuffs) {
        giflib = decoders.size();
        decoders.push_back({"giflib", ReadGiflib});
        decoders.push_back({"stb_image", ReadStb});
    }
    bool fixedMet = false;
    FixedCost(onePixel, decoders, fixedMet);
    if (checksOnly) return checked ? 0 : 1;

    std::vector<Result> results;
    for (const Input& input : inputs) {
        if (!input.small) {
            results.push_back(Compare({input.path}, decoders, rounds).front());
            continue;
        }
        std::vector<Decoder> repeated;
        for (const Decoder& decoder : decoders)
            repeated.push_back({decoder.name, [decoder](const std::string& path) {
                                    bool ok = true;
                                    for (int c = 0; c < kCallsPerSmallSample; ++c) ok = decoder.decode(path) && ok;
                                    return ok;
                                }});
        Result result = Compare({input.path}, repeated, rounds).front();
        for (double& ms : result.medianMs) ms /= kCallsPerSmallSample;
        results.push_back(result);
    }
    const size_t baseline = gBefore.read != nullptr ? 1 : 0;
    for (const char* set : {"made", "bench-corpus"}) {
        std::vector<Result> shown;
        for (size_t i = 0; i < inputs.size(); ++i)
            if (inputs[i].set == set) shown.push_back(results[i]);
        if (shown.empty()) continue;
#if GRAFIO_HAVE_WUFFS
        Report(std::string(set) + " files: speed relative to Wuffs (indexed)", shown, decoders, wuffs);
#endif
        if (!onlyWuffs) Report(std::string(set) + " files: speed relative to giflib", shown, decoders, giflib);
        if (baseline != 0) Report(std::string(set) + " files: speed relative to --before", shown, decoders, baseline);
    }

    std::vector<Goal> goals;
#if GRAFIO_HAVE_WUFFS
    goals.insert(goals.end(), {{"Wuffs", "1-bit", 1.5}, {"Wuffs", "4-bit", 2.0}, {"Wuffs", "small", 2.0}});
#endif
    if (!onlyWuffs)
        goals.insert(
            goals.end(),
            {{"giflib", "8-bit", 2.6}, {"giflib", "4-bit", 4.5}, {"giflib", "1-bit", 6.5}, {"giflib", "photo", 2.4}});
    std::printf("\n== goals (rival time / grafio time, per file; small files per call)\n");
    bool allMet = true;
    for (const Goal& goal : goals) {
        const size_t rival = std::string(goal.rival) == "Wuffs" ? wuffs : giflib;
        double lowest = 1e9, highest = 0;
        bool groupMet = true;
        for (size_t i = 0; i < results.size(); ++i) {
            const auto& groups = inputs[i].groups;
            if (std::find(groups.begin(), groups.end(), goal.group) == groups.end()) continue;
            const double ratio = results[i].medianMs[rival] / results[i].medianMs[0];
            const bool met = ratio >= goal.ratio;
            groupMet = groupMet && met;
            lowest = std::min(lowest, ratio);
            highest = std::max(highest, ratio);
            std::printf("%-6s %-6s %-13s %-30s %6.2fx  goal %.1fx  %s\n", goal.rival, goal.group, inputs[i].set.c_str(),
                        BaseName(inputs[i].path).c_str(), ratio, goal.ratio, met ? "met" : "NOT met");
        }
        if (highest == 0) continue;
        allMet = allMet && groupMet;
        std::printf("%-6s %-6s group: %.2f-%.2fx  goal %.1fx  %s\n\n", goal.rival, goal.group, lowest, highest,
                    goal.ratio, groupMet ? "met" : "NOT met");
    }
    std::printf(
        "speed goals: %s\nfixed cost goal (<= %.1f us): %s\nmemory goal (within the block + %ld KiB): %s\n"
        "checks: %s\n",
        allMet ? "met" : "NOT met", kFixedCostGoalUs, fixedMet ? "met" : "NOT met", kMemoryAllowance / 1024,
        memoryGoal ? "met" : "NOT met", checked ? "passed" : "FAILED");
    return 0;
}
