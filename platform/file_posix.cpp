// Files over POSIX descriptors behind 16-bit handles.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/fault_injection.h"
#include "platform/handle_table.h"
#include "platform/kernel.h"

namespace grafio {
namespace {

constexpr uint32_t kMaxFiles = 32767;  // HFILE is signed 16-bit; -1 is the error

detail::SharedHandleTable<int>& Table() {
    static detail::SharedHandleTable<int> table(kMaxFiles);
    return table;
}

// The descriptor of an open handle, or -1. Reads and seeks run outside the
// lock: a handle belongs to one call, and the descriptor stays valid until
// that call closes it.
int Descriptor(HFILE file) {
    if (file <= 0) return -1;
    return Table().Visit(static_cast<uint32_t>(file), [](const int* fd) { return fd == nullptr ? -1 : *fd; });
}

}  // namespace

HFILE OpenFile(const char* path, OFSTRUCT* openInfo, uint16_t /*style*/) {
    if (openInfo != nullptr) *openInfo = OFSTRUCT{sizeof(OFSTRUCT), 1, 0};
    if (path == nullptr) {
        if (openInfo != nullptr) openInfo->nErrCode = EINVAL;
        return HFILE_ERROR;
    }
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (openInfo != nullptr) openInfo->nErrCode = static_cast<uint16_t>(errno);
        return HFILE_ERROR;
    }
    const uint32_t handle = Table().Insert(fd);
    if (handle == 0) {
        ::close(fd);
        if (openInfo != nullptr) openInfo->nErrCode = EMFILE;
        return HFILE_ERROR;
    }
    return static_cast<HFILE>(handle);
}

int32_t _lread(HFILE file, void* buffer, uint32_t count) {
    int fd = Descriptor(file);
    if (fd < 0 || detail::ShouldFail(testing::KernelOp::Read)) return HFILE_ERROR;
    if (count > static_cast<uint32_t>(INT32_MAX)) count = INT32_MAX;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    // Keep reading until the count is met or the file ends, so that a short
    // count always means end of file (pipes deliver in pieces).
    while (done < count) {
        ssize_t got = ::read(fd, out + done, count - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return HFILE_ERROR;
        }
        if (got == 0) break;
        done += static_cast<uint32_t>(got);
    }
    return static_cast<int32_t>(done);
}

int32_t _llseek(HFILE file, int32_t offset, int origin) {
    int fd = Descriptor(file);
    if (fd < 0) return -1;
    int whence;
    switch (origin) {
        case FILE_BEGIN: whence = SEEK_SET; break;
        case FILE_CURRENT: whence = SEEK_CUR; break;
        case FILE_END: whence = SEEK_END; break;
        default: return -1;
    }
    off_t position = ::lseek(fd, static_cast<off_t>(offset), whence);
    if (position < 0 || position > static_cast<off_t>(INT32_MAX)) return -1;
    return static_cast<int32_t>(position);
}

HFILE _lclose(HFILE file) {
    if (file <= 0) return HFILE_ERROR;
    const std::optional<int> fd = Table().Remove(static_cast<uint32_t>(file));
    if (!fd) return HFILE_ERROR;
    ::close(*fd);
    return 0;
}

namespace detail {

uint32_t CountOpenFiles() { return Table().Live(); }

}  // namespace detail
}  // namespace grafio
