// Files over kernel32 file handles behind 16-bit handles. kernel32's own
// OpenFile is not used: it refuses paths of 128 characters or more.
#include <climits>
#include <cstring>
#include <string>

#include "platform/handle_table.h"
#include "platform/kernel.h"
#include "platform/kernel_testing_hooks.h"
#include "platform/windows_headers.h"

namespace grafio {
namespace {

constexpr uint32_t kMaxFiles = 32767;  // HFILE is signed 16-bit; -1 is the error
constexpr uint16_t kShareModeMask = 0x0070;
constexpr char kLongPathPrefix[] = "\\\\?\\";
constexpr wchar_t kWideLongPathPrefix[] = L"\\\\?\\";
constexpr wchar_t kWideUncLongPathPrefix[] = L"\\\\?\\UNC\\";

detail::SharedHandleTable<HANDLE>& Table() {
    static detail::SharedHandleTable<HANDLE> table(kMaxFiles);
    return table;
}

// The kernel32 handle behind an open handle, or INVALID_HANDLE_VALUE. Reads
// and seeks run outside the lock: a handle belongs to one call, and the
// kernel32 handle stays valid until that call closes it.
HANDLE KernelHandle(HFILE file) {
    if (file <= 0) return INVALID_HANDLE_VALUE;
    return Table().Visit(static_cast<uint32_t>(file),
                         [](const HANDLE* handle) { return handle == nullptr ? INVALID_HANDLE_VALUE : *handle; });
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
        return HFILE_ERROR;
    }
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
        if (openInfo != nullptr) openInfo->nErrCode = static_cast<uint16_t>(::GetLastError());
        return HFILE_ERROR;
    }
    const uint32_t file = Table().Insert(handle);
    if (file == 0) {
        ::CloseHandle(handle);
        if (openInfo != nullptr) openInfo->nErrCode = ERROR_TOO_MANY_OPEN_FILES;
        return HFILE_ERROR;
    }
    return static_cast<HFILE>(file);
}

int32_t _lread(HFILE file, void* buffer, uint32_t count) {
    HANDLE handle = KernelHandle(file);
    if (handle == INVALID_HANDLE_VALUE || detail::ShouldFail(testing::KernelOp::Read)) return HFILE_ERROR;
    if (count > static_cast<uint32_t>(INT32_MAX)) count = INT32_MAX;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    // Keep reading until the count is met or the file ends, so that a short
    // count always means end of file (pipes deliver in pieces).
    while (done < count) {
        DWORD got = 0;
        if (!::ReadFile(handle, out + done, count - done, &got, nullptr)) {
            if (::GetLastError() == ERROR_BROKEN_PIPE) break;  // the writer is gone: end of file
            return HFILE_ERROR;
        }
        if (got == 0) break;
        done += got;
    }
    return static_cast<int32_t>(done);
}

int32_t _llseek(HFILE file, int32_t offset, int origin) {
    HANDLE handle = KernelHandle(file);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    DWORD method;
    switch (origin) {
        case FILE_BEGIN: method = win32::kFileBegin; break;
        case FILE_CURRENT: method = win32::kFileCurrent; break;
        case FILE_END: method = win32::kFileEnd; break;
        default: return -1;
    }
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    if (!::SetFilePointerEx(handle, distance, &position, method)) return -1;
    if (position.QuadPart < 0 || position.QuadPart > INT32_MAX) return -1;
    return static_cast<int32_t>(position.QuadPart);
}

HFILE _lclose(HFILE file) {
    if (file <= 0) return HFILE_ERROR;
    const std::optional<HANDLE> handle = Table().Remove(static_cast<uint32_t>(file));
    if (!handle) return HFILE_ERROR;
    ::CloseHandle(*handle);
    return 0;
}

namespace detail {

uint32_t CountOpenFiles() { return Table().Live(); }

}  // namespace detail
}  // namespace grafio
