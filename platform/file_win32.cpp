// Files over kernel32 file handles behind 16-bit handles. kernel32's own
// OpenFile is not used: it refuses paths of 128 characters or more. Memory
// files (platform/memory_file.h) share the table and are read by copying.
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "platform/failure.h"
#include "platform/handle_table.h"
#include "platform/kernel.h"
#include "platform/kernel_testing_hooks.h"
#include "platform/memory_file.h"
#include "platform/windows_headers.h"

namespace grafio {
namespace {

constexpr uint32_t kMaxFiles = 32767;  // HFILE is signed 16-bit; -1 is the error
constexpr uint16_t kShareModeMask = 0x0070;
constexpr char kLongPathPrefix[] = "\\\\?\\";
constexpr wchar_t kWideLongPathPrefix[] = L"\\\\?\\";
constexpr wchar_t kWideUncLongPathPrefix[] = L"\\\\?\\UNC\\";

struct File {
    HANDLE handle;  // INVALID_HANDLE_VALUE for a memory file
    bool inMemory;
    MemoryCursor memory;  // the bytes and position of a memory file
};

const File kNoFile{INVALID_HANDLE_VALUE, false, {}};

detail::SharedHandleTable<File>& Table() {
    static detail::SharedHandleTable<File> table(kMaxFiles);
    return table;
}

// A copy of an open handle's state, or kNoFile. Reads and seeks run outside
// the lock: a handle belongs to one call, and the kernel32 handle (or the
// bytes) stay valid until that call closes it.
File Lookup(HFILE file) {
    if (file <= 0) return kNoFile;
    return Table().Visit(static_cast<uint32_t>(file),
                         [](const File* entry) { return entry == nullptr ? kNoFile : *entry; });
}

bool IsOpen(const File& state) { return state.handle != INVALID_HANDLE_VALUE || state.inMemory; }

void Store(HFILE file, const File& state) {
    Table().Visit(static_cast<uint32_t>(file), [&](File* entry) {
        if (entry != nullptr) *entry = state;
    });
}

// kernel32's error codes as the errno values the failure reasons carry.
int ErrnoFor(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EACCES;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_PARAMETER: return EINVAL;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        default: return EIO;
    }
}

// A handle for `state`, or HFILE_ERROR (with the reason noted) when every
// handle is taken.
HFILE Insert(const File& state, OFSTRUCT* openInfo) {
    const uint32_t handle = Table().Insert(state);
    if (handle != 0) return static_cast<HFILE>(handle);
    if (openInfo != nullptr) openInfo->nErrCode = ERROR_TOO_MANY_OPEN_FILES;
    NoteFailure(GRAFIO_ERROR_NO_MEMORY, "no file handle is free");
    return HFILE_ERROR;
}

// A path of MAX_PATH characters or more, as CreateFileA would read it (the
// ANSI code page), made absolute and given the \\?\ prefix that lifts the
// limit. Empty when it cannot be converted.
std::wstring LongPath(const char* path) {
    const int length = ::MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, path, -1, &wide[0], length);
    wide.resize(static_cast<size_t>(length) - 1);
    if (std::strncmp(path, kLongPathPrefix, sizeof kLongPathPrefix - 1) == 0) return wide;

    const DWORD fullLength = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (fullLength == 0) return {};
    std::wstring full(fullLength, L'\0');
    const DWORD written = ::GetFullPathNameW(wide.c_str(), fullLength, &full[0], nullptr);
    if (written == 0 || written >= fullLength) return {};
    full.resize(written);
    if (full.compare(0, 4, kWideLongPathPrefix) == 0 || full.compare(0, 4, L"\\\\.\\") == 0) return full;
    if (full.compare(0, 2, L"\\\\") == 0) return kWideUncLongPathPrefix + full.substr(2);  // \\server\share
    return kWideLongPathPrefix + full;
}

}  // namespace

HFILE OpenFile(const char* path, OFSTRUCT* openInfo, uint16_t style) {
    if (openInfo != nullptr) *openInfo = OFSTRUCT{sizeof(OFSTRUCT), 1, 0};
    if (path == nullptr) {
        if (openInfo != nullptr) openInfo->nErrCode = ERROR_INVALID_PARAMETER;
        NoteOpenFailure(EINVAL);
        return HFILE_ERROR;
    }
    if (const MemoryBytes* bytes = FindMemoryFile(path))
        return Insert(File{INVALID_HANDLE_VALUE, true, MemoryCursor{*bytes, 0}}, openInfo);
    // Compatibility mode lets others read and write the file meanwhile;
    // deny-write lets them only read it.
    const DWORD share =
        (style & kShareModeMask) == OF_SHARE_DENY_WRITE ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE handle;
    if (std::strlen(path) < MAX_PATH) {
        handle = ::CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    } else {
        const std::wstring longPath = LongPath(path);
        handle = longPath.empty() ? INVALID_HANDLE_VALUE
                                  : ::CreateFileW(longPath.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (openInfo != nullptr) openInfo->nErrCode = static_cast<uint16_t>(error);
        NoteOpenFailure(ErrnoFor(error));
        return HFILE_ERROR;
    }
    const HFILE file = Insert(File{handle, false, {}}, openInfo);
    if (file == HFILE_ERROR) ::CloseHandle(handle);
    return file;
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
    const HANDLE handle = state.handle;
    if (count > static_cast<uint32_t>(INT32_MAX)) count = INT32_MAX;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    // Keep reading until the count is met or the file ends, so that a short
    // count from _lread always means end of file (pipes deliver in pieces).
    while (done < count) {
        DWORD got = 0;
        if (!::ReadFile(handle, out + done, count - done, &got, nullptr)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_BROKEN_PIPE) break;  // the writer is gone: end of file
            NoteReadFailure(ErrnoFor(error));
            return HFILE_ERROR;
        }
        if (got == 0) break;
        done += got;
        if (!whole) break;
    }
    return static_cast<int32_t>(done);
}

}  // namespace

int32_t _lread(HFILE file, void* buffer, uint32_t count) { return ReadWhole(file, buffer, count, true); }

int32_t FileReadSome(HFILE file, void* buffer, uint32_t count) { return ReadWhole(file, buffer, count, false); }

int32_t _llseek(HFILE file, int32_t offset, int origin) {
    File state = Lookup(file);
    if (!IsOpen(state)) return -1;
    if (state.inMemory) {
        const int32_t position = MemorySeek(state.memory, offset, origin);
        if (position >= 0) Store(file, state);
        return position;
    }
    const HANDLE handle = state.handle;
    DWORD method;
    switch (origin) {
        case FILE_BEGIN: method = win32::kFileBegin; break;
        case FILE_CURRENT: method = win32::kFileCurrent; break;
        case FILE_END: method = win32::kFileEnd; break;
        default: return -1;
    }
    // A failed seek leaves the position where it was, as on POSIX: kernel32
    // moves to a position beyond 31 bits, so go back there.
    LARGE_INTEGER none;
    none.QuadPart = 0;
    LARGE_INTEGER before;
    if (!::SetFilePointerEx(handle, none, &before, win32::kFileCurrent)) return -1;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    if (!::SetFilePointerEx(handle, distance, &position, method)) return -1;
    if (position.QuadPart < 0 || position.QuadPart > INT32_MAX) {
        ::SetFilePointerEx(handle, before, nullptr, win32::kFileBegin);
        return -1;
    }
    return static_cast<int32_t>(position.QuadPart);
}

HFILE _lclose(HFILE file) {
    if (file <= 0) return HFILE_ERROR;
    const std::optional<File> state = Table().Remove(static_cast<uint32_t>(file));
    if (!state) return HFILE_ERROR;
    if (!state->inMemory) ::CloseHandle(state->handle);
    return 0;
}

namespace detail {

uint32_t CountOpenFiles() { return Table().Live(); }

}  // namespace detail
}  // namespace grafio
