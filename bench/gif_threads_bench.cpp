// READGIFFILE on N threads at once against one thread, in the same run:
// each thread reads the same set of GIFs (photo-like ImageMagick plasma at
// 8, 4 and 1 bits, 640x480 and 64x48, and the Wuffs photographs) round
// after round. Prints the machine's core count, each N's throughput and
// its ratio to one thread's; the goal is at least 0.75·N for N = 2, 4 and 8
// as far as there are cores.
#include <sys/resource.h>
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

double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Files read per second by `threads` threads, each reading the whole set
// `rounds` times; false in `ok` when a read failed. `cpuPerFile` gets the
// processor time each file took, in microseconds: when it stays as with
// one thread, nothing is serialised, whatever share of the machine the
// threads got.
double Throughput(const std::vector<std::string>& files, int threads, int rounds, bool& ok, double& cpuPerFile) {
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
    const double cpuStart = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    go = true;
    for (std::thread& worker : workers) worker.join();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    ok = ok && !failed;
    const double reads = static_cast<double>(threads) * rounds * static_cast<double>(files.size());
    cpuPerFile = (CpuSeconds() - cpuStart) / reads * 1e6;
    return reads / took.count();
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
    double cpu = 0;
    Throughput(files, 1, 20, ok, cpu);  // warm the page cache and the allocator
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) > 0) std::printf("load average before: %.2f\n", load[0]);
    // Each N is measured several times, alternating with one thread, and
    // the medians are compared, so that drift in the machine falls on both.
    constexpr int kRounds = 40, kRepeats = 5;
    bool allMet = true;
    for (int threads : {2, 4, 8}) {
        if (static_cast<unsigned>(threads) > cores) {
            std::printf("N = %d: skipped, only %u hardware threads\n", threads, cores);
            continue;
        }
        std::vector<double> one, many, oneCpu, manyCpu;
        for (int repeat = 0; repeat < kRepeats; ++repeat) {
            one.push_back(Throughput(files, 1, kRounds, ok, cpu));
            oneCpu.push_back(cpu);
            many.push_back(Throughput(files, threads, kRounds, ok, cpu));
            manyCpu.push_back(cpu);
        }
        const double single = Median(one), multi = Median(many);
        const double ratio = multi / single;
        const bool met = ratio >= kGoal * threads;
        allMet = allMet && met;
        std::printf(
            "N = %d: one thread %8.0f files/s, %d threads %8.0f files/s: %.2fx (goal %.2fx) %s;"
            " processor time per file %.1f us against %.1f us\n",
            threads, single, threads, multi, ratio, kGoal * threads, met ? "met" : "NOT met", Median(manyCpu),
            Median(oneCpu));
    }
    if (!ok) std::printf("warning: some reads failed\n");
    std::printf("\nthread goal: %s\n", allMet ? "met" : "NOT met");
    return 0;
}
