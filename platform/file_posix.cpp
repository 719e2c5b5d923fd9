// Files over POSIX descriptors behind 16-bit handles. The position of a
// seekable file is kept here and reads go through pread, so a seek costs no
// system call (a reader typically measures the file, then seeks back).
// Pipes and other unseekable files, found by their first read or seek, use
// plain reads and refuse every seek, as lseek would. Memory files
// (platform/memory_file.h) share the table and are read by copying.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/failure.h"
#include "platform/handle_table.h"
#include "platform/kernel.h"
#include "platform/kernel_testing_hooks.h"
#include "platform/memory_file.h"

namespace grafio {
namespace {

constexpr uint32_t kMaxFiles = 32767;  // HFILE is signed 16-bit; -1 is the error

enum class Seeking : uint8_t { Unknown, Yes, No };

struct File {
    int fd;            // -1 for a memory file
    int64_t position;  // used while seeking is Yes
    Seeking seeking;
    bool inMemory;
    MemoryCursor memory;  // the bytes and position of a memory file
};

constexpr File kNoFile{-1, 0, Seeking::Unknown, false, {}};

detail::SharedHandleTable<File>& Table() {
    static detail::SharedHandleTable<File> table(kMaxFiles);
    return table;
}

// A copy of an open handle's state, or kNoFile. Reads and seeks run outside
// the lock: a handle belongs to one call, and the descriptor (or the bytes)
// stay valid until that call closes it.
File Lookup(HFILE file) {
    if (file <= 0) return kNoFile;
    return Table().Visit(static_cast<uint32_t>(file),
                         [](const File* entry) { return entry == nullptr ? kNoFile : *entry; });
}

bool IsOpen(const File& state) { return state.fd >= 0 || state.inMemory; }

void Store(HFILE file, const File& state) {
    Table().Visit(static_cast<uint32_t>(file), [&](File* entry) {
        if (entry != nullptr) *entry = state;
    });
}

// A handle for `state`, or HFILE_ERROR (with the reason noted) when every
// handle is taken.
HFILE Insert(const File& state, OFSTRUCT* openInfo) {
    const uint32_t handle = Table().Insert(state);
    if (handle != 0) return static_cast<HFILE>(handle);
    if (openInfo != nullptr) openInfo->nErrCode = EMFILE;
    NoteFailure(GRAFIO_ERROR_NO_MEMORY, "no file handle is free");
    return HFILE_ERROR;
}

}  // namespace

HFILE OpenFile(const char* path, OFSTRUCT* openInfo, uint16_t /*style*/) {
    if (openInfo != nullptr) *openInfo = OFSTRUCT{sizeof(OFSTRUCT), 1, 0};
    if (path == nullptr) {
        if (openInfo != nullptr) openInfo->nErrCode = EINVAL;
        NoteOpenFailure(EINVAL);
        return HFILE_ERROR;
    }
    if (const MemoryBytes* bytes = FindMemoryFile(path))
        return Insert(File{-1, 0, Seeking::No, true, MemoryCursor{*bytes, 0}}, openInfo);
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        if (openInfo != nullptr) openInfo->nErrCode = static_cast<uint16_t>(error);
        NoteOpenFailure(error);
        return HFILE_ERROR;
    }
    const HFILE handle = Insert(File{fd, 0, Seeking::Unknown, false, {}}, openInfo);
    if (handle == HFILE_ERROR) ::close(fd);
    return handle;
}

namespace {

// Reads until `count` bytes are in, or only until the first read that
// delivers any (`whole` false); stops early at the end of the file.
int32_t ReadWhole(HFILE file, void* buffer, uint32_t count, bool whole) {
    File state = Lookup(file);
    if (!IsOpen(state)) return HFILE_ERROR;
    if (detail::ShouldFail(testing::KernelOp::Read)) {
        NoteReadFailure(EIO);
        return HFILE_ERROR;
    }
    if (state.inMemory) {
        const int32_t got = MemoryRead(state.memory, buffer, count);
        Store(file, state);
        return got;
    }
    if (count > static_cast<uint32_t>(INT32_MAX)) count = INT32_MAX;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    // Keep reading until the count is met or the file ends, so that a short
    // count from _lread always means end of file (pipes deliver in pieces).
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
            const int error = errno;
            state.position += done;  // what arrived is consumed, as with read
            Store(file, state);
            NoteReadFailure(error);
            return HFILE_ERROR;
        }
        if (got == 0) break;
        done += static_cast<uint32_t>(got);
        if (!whole) break;
    }
    state.position += done;
    Store(file, state);
    return static_cast<int32_t>(done);
}

}  // namespace

int32_t _lread(HFILE file, void* buffer, uint32_t count) { return ReadWhole(file, buffer, count, true); }

int32_t FileReadSome(HFILE file, void* buffer, uint32_t count) { return ReadWhole(file, buffer, count, false); }

int32_t _llseek(HFILE file, int32_t offset, int origin) {
    File state = Lookup(file);
    if (!IsOpen(state) || origin < FILE_BEGIN || origin > FILE_END) return -1;
    if (state.inMemory) {
        const int32_t position = MemorySeek(state.memory, offset, origin);
        if (position >= 0) Store(file, state);
        return position;
    }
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
    if (!state->inMemory) ::close(state->fd);
    return 0;
}

namespace detail {

uint32_t CountOpenFiles() { return Table().Live(); }

}  // namespace detail
}  // namespace grafio
