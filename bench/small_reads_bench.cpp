// What a C host pays to read a small file, by the two routes the Python
// module takes: the reader given the path (READ*FILE), and the file read
// into memory whole and given to grafio_read_memory (what the module does
// with files of up to 64 KiB); each with the block locked, unlocked and
// freed. bench/python_bench.py subtracts the memory route from the time of
// grafio.open(f).to_numpy() to give the Python binding's own cost per call.
//
//   small_reads_bench FILE...
// prints, per file, the fastest of 31 samples of 2000 reads each:
//   <us by path> <us through memory> FILE
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "grafio/grafio.h"

namespace {

using Reader = GRAFIO_HGLOBAL (*)(const char*);

int FormatOf(const std::string& path) {
    uint8_t head[16] = {};
    size_t got = 0;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        got = std::fread(head, 1, sizeof head, file);
        std::fclose(file);
    }
    return grafio_detect_format(head, got);
}

Reader ReaderFor(int format) {
    switch (format) {
        case GRAFIO_FORMAT_GIF: return READGIFFILE;
        case GRAFIO_FORMAT_PCX: return READPCXFILE;
        case GRAFIO_FORMAT_BMP: return READBITMAPFILE;
        default: return nullptr;
    }
}

bool Release(GRAFIO_HGLOBAL block) {
    if (block == 0) return false;
    if (grafio_block_lock(block) != nullptr) grafio_block_unlock(block);
    grafio_block_free(block);
    return true;
}

// The file read whole through one descriptor, as the module reads it.
GRAFIO_HGLOBAL ReadThroughMemory(const std::string& path, int format, std::vector<uint8_t>& buffer) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    size_t size = 0;
    for (;;) {
        if (size == buffer.size()) buffer.resize(buffer.size() * 2 + 4096);
        const ssize_t got = ::read(fd, buffer.data() + size, buffer.size() - size);
        if (got <= 0) break;
        size += static_cast<size_t>(got);
    }
    ::close(fd);
    return grafio_read_memory(format, buffer.data(), size);
}

// Microseconds per call: the fastest of 31 samples, the least disturbed by
// whatever else the machine runs.
double Fastest(const std::function<bool()>& read) {
    constexpr int kReadsPerSample = 2000;
    double fastest = 1e30;
    for (int sample = 0; sample < 31; ++sample) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kReadsPerSample; ++i)
            if (!read()) return -1;
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        fastest = std::min(fastest, took.count() / kReadsPerSample);
    }
    return fastest;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        const int format = FormatOf(path);
        const Reader reader = ReaderFor(format);
        if (reader == nullptr) {
            std::fprintf(stderr, "%s: not a GIF, PCX or BMP file\n", path.c_str());
            return 1;
        }
        std::vector<uint8_t> buffer;
        const double byPath = Fastest([&] { return Release(reader(path.c_str())); });
        const double throughMemory = Fastest([&] { return Release(ReadThroughMemory(path, format, buffer)); });
        if (byPath < 0 || throughMemory < 0) {
            std::fprintf(stderr, "%s: the library cannot read it\n", path.c_str());
            return 1;
        }
        std::printf("%.3f %.3f %s\n", byPath, throughMemory, path.c_str());
    }
    return 0;
}
