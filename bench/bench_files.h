// Benchmark inputs made at set-up time in a private folder.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace grafio::bench {

// `bytes` bytes of `value`, least significant first, as BMP headers store
// their fields.
inline void AppendLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

class ScratchDir {
public:
    ScratchDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/grafio-bench-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) != nullptr) path_ = name.data();
    }
    ~ScratchDir() {
        if (!path_.empty()) {
            std::string command = "rm -rf '" + path_ + "'";
            if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", path_.c_str());
        }
    }
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && ok;
}

// Deterministic photo-like values: smooth gradients plus a little noise.
inline uint8_t Texture(uint32_t x, uint32_t y, uint32_t channel, uint32_t seed) {
    uint32_t noise = (x * 73856093u) ^ (y * 19349663u) ^ (channel * 83492791u) ^ seed;
    noise ^= noise >> 13;
    noise *= 0x5bd1e995u;
    noise ^= noise >> 15;
    return static_cast<uint8_t>((x * (channel + 1) + y * (3 - channel)) / 8 + (noise & 15));
}

// The files of ../shared/bench-corpus/make-corpus.sh whose names start with
// `prefix` and end with `extension`, sorted: in the folder named by the
// program's first argument, else by $GRAFIO_BENCH_CORPUS. Empty, with a
// note, when neither names one; the benchmark then times only the files it
// makes itself.
inline std::vector<std::string> BenchCorpusFiles(int argc, char** argv, const std::string& prefix,
                                                 const std::string& extension) {
    const char* env = std::getenv("GRAFIO_BENCH_CORPUS");
    const std::string folder = argc > 1 ? argv[1] : env != nullptr ? env : "";
    std::vector<std::string> files;
    if (folder.empty()) {
        std::printf(
            "(no bench corpus: give the folder ../shared/bench-corpus/make-corpus.sh made as the argument "
            "or in GRAFIO_BENCH_CORPUS; only the files made here are timed)\n");
        return files;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        std::printf("(no bench corpus: cannot open %s; only the files made here are timed)\n", folder.c_str());
        return files;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > prefix.size() + extension.size() && name.compare(0, prefix.size(), prefix) == 0 &&
            name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
            files.push_back(folder + "/" + name);
    }
    ::closedir(dir);
    std::sort(files.begin(), files.end());
    if (files.empty()) std::printf("(no %s*%s files in %s)\n", prefix.c_str(), extension.c_str(), folder.c_str());
    return files;
}

inline std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

}  // namespace grafio::bench
