// What the command-line tests in this folder share: the bundled samples, a
// slow input, and a look at what a run left in a folder.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace grafio::test {

inline const std::string kSampleDir = std::string(GRAFIO_SOURCE_DIR) + "/samples/";

// The names in `dir`, sorted, without the captured stderr of the runner.
inline std::vector<std::string> EntriesOf(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code failure;
    for (const auto& entry : std::filesystem::directory_iterator(dir, failure)) {
        const std::string name = entry.path().filename().string();
        if (name != "stderr.txt") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The kind of the entry itself (S_IFREG, S_IFLNK, S_IFCHR, ...), 0 when
// there is none.
inline mode_t EntryType(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

// A 24-bit bitmap of noise: slow to compress, so a PNG conversion of it
// runs long enough to be interrupted, and large as a PNG.
inline Bytes NoiseBitmap(uint32_t width, uint32_t height) {
    const uint32_t stride = (width * 3 + 3) / 4 * 4;
    ByteWriter out;
    out.raw({'B', 'M'}).u32(54 + stride * height).u32(0).u32(54);
    out.u32(40).u32(width).u32(height).u16(1).u16(24).u32(0).u32(stride * height).u32(0).u32(0).u32(0).u32(0);
    Bytes bytes = out.bytes();
    SeededRandom random(12345);
    for (uint32_t i = 0; i < stride * height; ++i) bytes.push_back(random.Byte());
    return bytes;
}

// Whether `dir` holds a temporary file of the output `name`.
inline bool HasTemporaryOf(const std::string& dir, const std::string& name) {
    for (const std::string& entry : EntriesOf(dir))
        if (entry.rfind(name + ".tmp-", 0) == 0) return true;
    return false;
}

}  // namespace grafio::test
