#include "platform/failure.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace grafio {
namespace {

constexpr size_t kDetailSize = 160;

struct Failure {
    int code;
    int systemError;
    bool hasDetail;
    char detail[kDetailSize];
};

thread_local Failure failure{};
thread_local ReadLimits limits{};

}  // namespace

void ClearFailure() {
    failure.code = GRAFIO_OK;
    failure.systemError = 0;
    failure.hasDetail = false;
}

void NoteFailure(int code, const char* detail) {
    failure.code = code;
    failure.systemError = 0;
    failure.hasDetail = detail != nullptr;
    if (detail != nullptr) std::snprintf(failure.detail, kDetailSize, "%s", detail);
}

void NoteFailureFormat(int code, const char* format, ...) {
    failure.code = code;
    failure.systemError = 0;
    failure.hasDetail = true;
    va_list arguments;
    va_start(arguments, format);
    // va_start above; clang-analyzer loses it across the vsnprintf call.
    std::vsnprintf(failure.detail, kDetailSize, format, arguments);  // NOLINT(clang-analyzer-valist.Uninitialized)
    va_end(arguments);
}

void NoteFailureUnlessNoted(int code, const char* detail) {
    if (failure.code == GRAFIO_OK) NoteFailure(code, detail);
}

void NoteOpenFailure(int systemError) {
    NoteFailure(GRAFIO_ERROR_OPEN);
    failure.systemError = systemError;
    if (systemError != 0) {
        failure.hasDetail = true;
        std::snprintf(failure.detail, kDetailSize, "cannot open the file: %s", std::strerror(systemError));
    }
}

void NoteReadFailure(int systemError) {
    NoteFailure(GRAFIO_ERROR_READ);
    failure.systemError = systemError;
    if (systemError != 0) {
        failure.hasDetail = true;
        std::snprintf(failure.detail, kDetailSize, "reading the file failed: %s", std::strerror(systemError));
    }
}

void NoteAllocationFailure(uint32_t bytes) {
    NoteFailureFormat(GRAFIO_ERROR_NO_MEMORY, "cannot allocate a block of %lu bytes",
                      static_cast<unsigned long>(bytes));
}

int NotedFailure() { return failure.code; }

const char* NotedFailureText() { return failure.hasDetail ? failure.detail : FailureText(failure.code); }

int NotedSystemError() { return failure.systemError; }

const char* FailureText(int code) {
    switch (code) {
        case GRAFIO_OK: return "no error";
        case GRAFIO_ERROR_OPEN: return "cannot open the file";
        case GRAFIO_ERROR_NOT_THIS_FORMAT: return "not a file of this format";
        case GRAFIO_ERROR_UNSUPPORTED: return "a layout this reader does not read";
        case GRAFIO_ERROR_NO_IMAGE: return "no image data";
        case GRAFIO_ERROR_TRUNCATED: return "file ends too early";
        case GRAFIO_ERROR_TOO_LARGE: return "image too large";
        case GRAFIO_ERROR_LIMIT: return "image larger than the limit set";
        case GRAFIO_ERROR_NO_MEMORY: return "out of memory";
        case GRAFIO_ERROR_READ: return "read error";
        case GRAFIO_ERROR_CORRUPT: return "damaged data";
        case GRAFIO_ERROR_ARGUMENT: return "invalid argument";
        default: return "unknown error";
    }
}

void SetReadLimits(const ReadLimits& newLimits) { limits = newLimits; }

ReadLimits CurrentReadLimits() { return limits; }

bool WithinReadLimits(uint64_t pixels, uint64_t blockBytes) {
    if (limits.maxPixels != 0 && pixels > limits.maxPixels) {
        NoteFailureFormat(GRAFIO_ERROR_LIMIT, "image of %llu pixels is larger than the limit of %llu pixels",
                          static_cast<unsigned long long>(pixels), static_cast<unsigned long long>(limits.maxPixels));
        return false;
    }
    if (limits.maxBlockBytes != 0 && blockBytes > limits.maxBlockBytes) {
        NoteFailureFormat(GRAFIO_ERROR_LIMIT, "image needs a block of %llu bytes, more than the limit of %llu bytes",
                          static_cast<unsigned long long>(blockBytes),
                          static_cast<unsigned long long>(limits.maxBlockBytes));
        return false;
    }
    return true;
}

}  // namespace grafio
