#include "tests/support/memory_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace grafio::test {

MemoryFile::MemoryFile() {
    descriptor_ = ::memfd_create("grafio-input", MFD_CLOEXEC);
    if (descriptor_ < 0) {
        std::perror("memfd_create");
        return;
    }
    path_ = "/proc/self/fd/" + std::to_string(descriptor_);
}

MemoryFile::~MemoryFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

bool MemoryFile::Assign(const uint8_t* data, size_t size) {
    if (descriptor_ < 0) return false;
    if (::ftruncate(descriptor_, static_cast<off_t>(size)) != 0) {
        std::perror("ftruncate");
        return false;
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::pwrite(descriptor_, data + done, size - done, static_cast<off_t>(done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            std::perror("pwrite");
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

}  // namespace grafio::test
