// READGIFFILE against giflib (DGifSlurp) and stb_image on photo-like GIFs
// at 8, 4 and 1 bits (ImageMagick plasma, dithered, fixed seed) at 640x480
// and 4096x4096, and on the photographs of the Wuffs test set. Prints each
// decoder's median time and the speed relative to giflib, then the peak
// memory of one READGIFFILE call beyond its result block.
#include <fcntl.h>
#include <gif_lib.h>
#include <stb_image.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "bench/bench_files.h"
#include "bench/bench_harness.h"
#include "grafio/grafio.h"

namespace grafio::bench {
namespace {

constexpr size_t kGrafio = 0, kGiflib = 1;
constexpr long kMemoryAllowance = 128 * 1024;  // beyond the result block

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

struct Input {
    std::string path;
    std::string group;  // "8-bit", "4-bit", "1-bit" or "photo"
};

bool MakePlasma(const std::string& path, uint32_t width, uint32_t height, uint32_t colours) {
    std::ostringstream command;
    command << "/usr/bin/convert -seed 1 -size " << width << "x" << height
            << " plasma:fractal -dither FloydSteinberg -colors " << colours << " '" << path << "'";
    return std::system(command.str().c_str()) == 0;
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

}  // namespace
}  // namespace grafio::bench

int main() {
    using namespace grafio::bench;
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
            inputs.push_back({path, depth.group});
        }
    }
    const std::string corpus = GRAFIO_CORPUS_DIR "/wuffs/";
    for (const char* photo : {"harvesters.gif", "hibiscus.regular.gif", "hibiscus.primitive.gif", "hat.gif"}) {
        if (std::ifstream(corpus + photo).good())
            inputs.push_back({corpus + photo, "photo"});
        else
            std::fprintf(stderr, "warning: %s%s not found\n", corpus.c_str(), photo);
    }

    // Memory first, in children of a process that has decoded nothing yet.
    std::printf("== memory of one READGIFFILE call beyond its block (allowance %ld KiB)\n", kMemoryAllowance / 1024);
    bool memoryGoal = true;
    for (const Input& input : inputs) {
        long growth = 0, block = 0;
        const std::string name = input.path.substr(input.path.find_last_of('/') + 1);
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

    std::vector<std::string> files;
    for (const Input& input : inputs) files.push_back(input.path);
    const std::vector<Decoder> decoders = {{"grafio", ReadGrafio}, {"giflib", ReadGiflib}, {"stb_image", ReadStb}};
    const auto results = Compare(files, decoders);
    Report("GIF: speed relative to giflib", results, decoders, kGiflib);

    struct Goal {
        const char* group;
        double ratio;
    } goals[] = {{"8-bit", 2.6}, {"4-bit", 4.5}, {"1-bit", 6.5}, {"photo", 2.4}};
    std::printf("\n== goals (giflib time / grafio time, per file)\n");
    bool allMet = true;
    for (const Goal& goal : goals) {
        for (size_t i = 0; i < results.size(); ++i) {
            if (inputs[i].group != goal.group) continue;
            const double ratio = results[i].medianMs[kGiflib] / results[i].medianMs[kGrafio];
            const bool met = ratio >= goal.ratio;
            allMet = allMet && met;
            const std::string name = inputs[i].path.substr(inputs[i].path.find_last_of('/') + 1);
            std::printf("%-6s %-40s %6.2fx  goal %.1fx  %s\n", goal.group, name.c_str(), ratio, goal.ratio,
                        met ? "met" : "NOT met");
        }
    }
    std::printf("\nspeed goals: %s\nmemory goal (within the block + %ld KiB): %s\n", allMet ? "met" : "NOT met",
                kMemoryAllowance / 1024, memoryGoal ? "met" : "NOT met");
    return 0;
}
