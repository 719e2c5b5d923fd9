// What a C host pays to read a small file: READ*FILE, lock, unlock, free,
// in a loop, per file. bench/python_bench.py subtracts it from the time of
// grafio.open(f).to_numpy() to give the Python binding's own cost per call.
//
//   small_reads_bench FILE...   prints "<microseconds per read> FILE" lines
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_harness.h"
#include "grafio/grafio.h"

namespace {

using Reader = GRAFIO_HGLOBAL (*)(const char*);

Reader ReaderFor(const std::string& path) {
    char head[3] = {};
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        if (std::fread(head, 1, sizeof head, file) == 0) head[0] = 0;
        std::fclose(file);
    }
    if (std::memcmp(head, "GIF", 3) == 0) return READGIFFILE;
    if (head[0] == 'B' && head[1] == 'M') return READBITMAPFILE;
    if (head[0] == 0x0A) return READPCXFILE;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        const Reader reader = ReaderFor(path);
        if (reader == nullptr) {
            std::fprintf(stderr, "%s: not a GIF, PCX or BMP file\n", path.c_str());
            return 1;
        }
        constexpr int kReadsPerSample = 2000;
        std::vector<double> samples;
        for (int sample = 0; sample < 31; ++sample) {
            const auto start = std::chrono::steady_clock::now();
            for (int read = 0; read < kReadsPerSample; ++read) {
                const GRAFIO_HGLOBAL block = reader(path.c_str());
                if (block == 0) {
                    std::fprintf(stderr, "%s: the library cannot read it\n", path.c_str());
                    return 1;
                }
                if (grafio_block_lock(block) != nullptr) grafio_block_unlock(block);
                grafio_block_free(block);
            }
            const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
            samples.push_back(took.count() / kReadsPerSample);
        }
        std::printf("%.3f %s\n", grafio::bench::Median(samples), path.c_str());
    }
    return 0;
}
