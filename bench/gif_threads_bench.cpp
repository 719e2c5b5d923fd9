// READGIFFILE on N threads at once against one thread, in the same run:
// each thread reads the same set of GIFs (photo-like ImageMagick plasma at
// 8, 4 and 1 bits, 640x480 and 64x48, and the Wuffs photographs) round
// after round. Prints the machine's core count, each N's throughput and
// its ratio to one thread's; the goal is at least 0.75·N for N = 2, 4 and 8
// as far as there are cores.
#include <sys/sysinfo.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "bench/bench_files.h"
#include "bench/bench_harness.h"
#include "grafio/grafio.h"

namespace grafio::bench {
namespace {

constexpr double kGoal = 0.75;

bool MakePlasma(const std::string& path, uint32_t width, uint32_t height, uint32_t colours) {
    std::ostringstream command;
    command << "/usr/bin/convert -seed 1 -size " << width << "x" << height
            << " plasma:fractal -dither FloydSteinberg -colors " << colours << " '" << path << "'";
    return std::system(command.str().c_str()) == 0;
}

// Files read per second by `threads` threads, each reading the whole set
// `rounds` times; false in `ok` when a read failed.
double Throughput(const std::vector<std::string>& files, int threads, int rounds, bool& ok) {
    std::atomic<bool> failed{false};
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            ++ready;
            while (!go.load()) std::this_thread::yield();
            for (int round = 0; round < rounds; ++round) {
                for (const std::string& file : files) {
                    GRAFIO_HGLOBAL block = READGIFFILE(file.c_str());
                    if (block == 0) failed = true;
                    grafio_block_free(block);
                }
            }
        });
    }
    while (ready.load() != threads) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    go = true;
    for (std::thread& worker : workers) worker.join();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    ok = ok && !failed;
    return static_cast<double>(threads) * rounds * static_cast<double>(files.size()) / took.count();
}

}  // namespace
}  // namespace grafio::bench

int main() {
    using namespace grafio::bench;
    ScratchDir dir;
    std::vector<std::string> files;
    for (uint32_t colours : {256u, 16u, 2u}) {
        for (uint32_t width : {640u, 64u}) {
            const uint32_t height = width * 3 / 4;
            const std::string path =
                dir.File("plasma" + std::to_string(colours) + "-" + std::to_string(width) + ".gif");
            if (!MakePlasma(path, width, height, colours)) {
                std::fprintf(stderr, "cannot make %s with /usr/bin/convert\n", path.c_str());
                return 1;
            }
            files.push_back(path);
        }
    }
    const std::string corpus = GRAFIO_CORPUS_DIR "/wuffs/";
    for (const char* photo : {"harvesters.gif", "hibiscus.regular.gif", "hat.gif"})
        if (std::ifstream(corpus + photo).good()) files.push_back(corpus + photo);

    const unsigned cores = std::thread::hardware_concurrency();
    std::printf("== READGIFFILE on N threads against one (nproc %d, hardware threads %u, %zu files per round)\n",
                get_nprocs(), cores, files.size());
    bool ok = true;
    Throughput(files, 1, 20, ok);  // warm the page cache and the allocator
    // Each N is measured several times, alternating with one thread, and
    // the medians are compared, so that drift in the machine falls on both.
    constexpr int kRounds = 40, kRepeats = 5;
    bool allMet = true;
    for (int threads : {2, 4, 8}) {
        if (static_cast<unsigned>(threads) > cores) {
            std::printf("N = %d: skipped, only %u hardware threads\n", threads, cores);
            continue;
        }
        std::vector<double> one, many;
        for (int repeat = 0; repeat < kRepeats; ++repeat) {
            one.push_back(Throughput(files, 1, kRounds, ok));
            many.push_back(Throughput(files, threads, kRounds, ok));
        }
        const double single = Median(one), multi = Median(many);
        const double ratio = multi / single;
        const bool met = ratio >= kGoal * threads;
        allMet = allMet && met;
        std::printf("N = %d: one thread %8.0f files/s, %d threads %8.0f files/s: %.2fx (goal %.2fx) %s\n", threads,
                    single, threads, multi, ratio, kGoal * threads, met ? "met" : "NOT met");
    }
    if (!ok) std::printf("warning: some reads failed\n");
    std::printf("\nthread goal: %s\n", allMet ? "met" : "NOT met");
    return 0;
}
