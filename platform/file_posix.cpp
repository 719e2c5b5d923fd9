// Files over POSIX descriptors behind 16-bit handles. The position of a
// seekable file is kept here and reads go through pread, so a seek costs no
// system call (a reader typically measures the file, then seeks back).
// Pipes and other unseekable files, found by their first read or seek, use
// plain reads and refuse every seek, as lseek would.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/handle_table.h"
#include "platform/kernel.h"
#include "platform/kernel_testing_hooks.h"

namespace grafio {
namespace {

constexpr uint32_t kMaxFiles = 32767;  // HFILE is signed 16-bit; -1 is the error

enum class Seeking : uint8_t { Unknown, Yes, No };

struct File {
    int fd;
    int64_t position;  // used while seeking is Yes
    Seeking seeking;
};

detail::SharedHandleTable<File>& Table() {
    static detail::SharedHandleTable<File> table(kMaxFiles);
    return table;
}

// A copy of an open handle's state, or fd -1. Reads and seeks run outside
// the lock: a handle belongs to one call, and the descriptor stays valid
// until that call closes it.
File Lookup(HFILE file) {
    if (file <= 0) return File{-1, 0, Seeking::Unknown};
    return Table().Visit(static_cast<uint32_t>(file), [](const File* entry) {
        return entry == nullptr ? File{-1, 0, Seeking::Unknown} : *entry;
    });
}

void Store(HFILE file, const File& state) {
    Table().Visit(static_cast<uint32_t>(file), [&](File* entry) {
        if (entry != nullptr) *entry = state;
    });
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
    const uint32_t handle = Table().Insert(File{fd, 0, Seeking::Unknown});
    if (handle == 0) {
        ::close(fd);
        if (openInfo != nullptr) openInfo->nErrCode = EMFILE;
        return HFILE_ERROR;
    }
    return static_cast<HFILE>(handle);
}

int32_t _lread(HFILE file, void* buffer, uint32_t count) {
    File state = Lookup(file);
    if (state.fd < 0 || detail::ShouldFail(testing::KernelOp::Read)) return HFILE_ERROR;
    if (count > static_cast<uint32_t>(INT32_MAX)) count = INT32_MAX;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    // Keep reading until the count is met or the file ends, so that a short
    // count always means end of file (pipes deliver in pieces).
    while (done < count) {
        ssize_t got;
        if (state.seeking == Seeking::No) {
            got = ::read(state.fd, out + done, count - done);
        } else {
            got = ::pread(state.fd, out + done, count - done, static_cast<off_t>(state.position + done));
            if (got < 0 && errno == ESPIPE && state.seeking == Seeking::Unknown) {
                state.seeking = Seeking::No;
                continue;
            }
            if (got >= 0) state.seeking = Seeking::Yes;
        }
        if (got < 0) {
            if (errno == EINTR) continue;
            state.position += done;  // what arrived is consumed, as with read
            Store(file, state);
            return HFILE_ERROR;
        }
        if (got == 0) break;
        done += static_cast<uint32_t>(got);
    }
    state.position += done;
    Store(file, state);
    return static_cast<int32_t>(done);
}

int32_t _llseek(HFILE file, int32_t offset, int origin) {
    File state = Lookup(file);
    if (state.fd < 0 || origin < FILE_BEGIN || origin > FILE_END) return -1;
    if (state.seeking == Seeking::Unknown) {
        state.seeking = ::lseek(state.fd, 0, SEEK_CUR) < 0 ? Seeking::No : Seeking::Yes;
        Store(file, state);
    }
    if (state.seeking == Seeking::No) return -1;
    int64_t position;
    if (origin == FILE_END) {
        const off_t end = ::lseek(state.fd, 0, SEEK_END);  // the length now, as the file may grow
        if (end < 0) return -1;
        position = static_cast<int64_t>(end) + offset;
    } else {
        position = (origin == FILE_BEGIN ? 0 : state.position) + offset;
    }
    // A failed seek leaves the position where it was.
    if (position < 0 || position > INT32_MAX) return -1;
    state.position = position;
    Store(file, state);
    return static_cast<int32_t>(position);
}

HFILE _lclose(HFILE file) {
    if (file <= 0) return HFILE_ERROR;
    const std::optional<File> state = Table().Remove(static_cast<uint32_t>(file));
    if (!state) return HFILE_ERROR;
    ::close(state->fd);
    return 0;
}

namespace detail {

uint32_t CountOpenFiles() { return Table().Live(); }

}  // namespace detail
}  // namespace grafio
