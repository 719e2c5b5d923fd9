// What the command-line tests in this folder share: the bundled samples and
// a look at what a run left in a folder.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace grafio::test
