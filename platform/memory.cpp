// Global memory blocks as heap allocations behind 16-bit handles. Blocks
// never move, so a lock is just the block's address; the lock count is kept
// so that tests can see an unmatched lock.
#include <cstdlib>
#include <mutex>

#include "platform/fault_injection.h"
#include "platform/handle_table.h"
#include "platform/kernel.h"

namespace grafio {
namespace {

struct Block {
    uint8_t* data;  // null for a zero-byte block
    uint32_t size;
    uint32_t locks;
};

constexpr uint32_t kMaxBlocks = 65535;

std::mutex& TableMutex() {
    static std::mutex mutex;
    return mutex;
}

detail::HandleTable<Block>& Table() {
    static detail::HandleTable<Block> table(kMaxBlocks);
    return table;
}

}  // namespace

HGLOBAL GlobalAlloc(uint16_t flags, uint32_t bytes) {
    if (detail::ShouldFail(testing::KernelOp::Alloc) || detail::AboveAllocationLimit(bytes)) return 0;
    uint8_t* data = nullptr;
    if (bytes != 0) {
        void* memory = (flags & GMEM_ZEROINIT) ? std::calloc(bytes, 1) : std::malloc(bytes);
        if (memory == nullptr) return 0;
        data = static_cast<uint8_t*>(memory);
    }
    uint32_t handle;
    {
        std::lock_guard<std::mutex> hold(TableMutex());
        handle = Table().Insert(Block{data, bytes, 0});
    }
    if (handle == 0) std::free(data);
    return static_cast<HGLOBAL>(handle);
}

void* GlobalLock(HGLOBAL block) {
    if (detail::ShouldFail(testing::KernelOp::Lock)) return nullptr;
    std::lock_guard<std::mutex> hold(TableMutex());
    Block* entry = Table().Find(block);
    if (entry == nullptr || entry->data == nullptr) return nullptr;
    ++entry->locks;
    return entry->data;
}

bool GlobalUnlock(HGLOBAL block) {
    std::lock_guard<std::mutex> hold(TableMutex());
    Block* entry = Table().Find(block);
    if (entry == nullptr || entry->locks == 0) return false;
    --entry->locks;
    return entry->locks != 0;
}

HGLOBAL GlobalFree(HGLOBAL block) {
    std::optional<Block> taken;
    {
        std::lock_guard<std::mutex> hold(TableMutex());
        taken = Table().Remove(block);
    }
    if (!taken) return block;
    std::free(taken->data);
    return 0;
}

uint32_t GlobalSize(HGLOBAL block) {
    std::lock_guard<std::mutex> hold(TableMutex());
    Block* entry = Table().Find(block);
    return entry == nullptr ? 0 : entry->size;
}

namespace detail {

void CountBlocks(uint32_t& live, uint32_t& locks) {
    std::lock_guard<std::mutex> hold(TableMutex());
    live = Table().Live();
    locks = 0;
    Table().ForEachLive([&](const Block& entry) { locks += entry.locks; });
}

}  // namespace detail
}  // namespace grafio
