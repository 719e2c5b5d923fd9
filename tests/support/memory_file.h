// Bytes presented as a file without touching the disk: an anonymous
// in-memory file whose /proc path the readers open like any other. Each open
// of the path gets its own descriptor and offset, and seeking works, so the
// readers take exactly the code path they take for a file on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace grafio::test {

class MemoryFile {
public:
    MemoryFile();
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Replaces the whole contents. False (and a message on stderr) when the
    // file could not be made or written.
    bool Assign(const uint8_t* data, size_t size);

    bool IsOpen() const { return descriptor_ >= 0; }
    const char* Path() const { return path_.c_str(); }

private:
    int descriptor_ = -1;
    std::string path_;
};

}  // namespace grafio::test
