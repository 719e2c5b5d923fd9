#include "platform/memory_file.h"

#include <cstring>

#include "platform/kernel.h"

namespace grafio {
namespace {

// The innermost name living on this thread; each links to the one before.
thread_local const MemoryFileName* innermostName = nullptr;

}  // namespace

MemoryFileName::MemoryFileName(const void* data, size_t size) noexcept
    : bytes_{static_cast<const uint8_t*>(data), size}, outer_(innermostName) {
    innermostName = this;
}

MemoryFileName::~MemoryFileName() {
    // Names end in the reverse order of their making (they live on the stack).
    innermostName = outer_;
}

const MemoryBytes* FindMemoryFile(const char* path) {
    for (const MemoryFileName* name = innermostName; name != nullptr; name = name->outer_)
        if (path == name->name_) return &name->bytes_;
    return nullptr;
}

int32_t MemoryRead(MemoryCursor& cursor, void* buffer, uint32_t count) {
    if (count > static_cast<uint32_t>(INT32_MAX)) count = INT32_MAX;
    const uint64_t left = cursor.position < cursor.bytes.size ? cursor.bytes.size - cursor.position : 0;
    const uint32_t take = left < count ? static_cast<uint32_t>(left) : count;
    if (take != 0) std::memcpy(buffer, cursor.bytes.data + cursor.position, take);
    cursor.position += take;
    return static_cast<int32_t>(take);
}

int32_t MemorySeek(MemoryCursor& cursor, int32_t offset, int origin) {
    int64_t base;
    switch (origin) {
        case FILE_BEGIN: base = 0; break;
        case FILE_CURRENT: base = static_cast<int64_t>(cursor.position); break;
        case FILE_END: base = static_cast<int64_t>(cursor.bytes.size); break;
        default: return -1;
    }
    // Sizes and positions stay far below 2^63, so the sum cannot wrap.
    const int64_t position = base + offset;
    if (position < 0 || position > INT32_MAX) return -1;
    cursor.position = static_cast<uint64_t>(position);
    return static_cast<int32_t>(position);
}

}  // namespace grafio
