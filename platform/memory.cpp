// Global memory blocks as heap allocations behind 16-bit handles. Blocks
// never move, so a lock is just the block's address; the lock count is kept
// so that tests can see an unmatched lock.
#include <cstdlib>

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

detail::SharedHandleTable<Block>& Table() {
    static detail::SharedHandleTable<Block> table(kMaxBlocks);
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
    const uint32_t handle = Table().Insert(Block{data, bytes, 0});
    if (handle == 0) std::free(data);
    return static_cast<HGLOBAL>(handle);
}

void* GlobalLock(HGLOBAL block) {
    if (detail::ShouldFail(testing::KernelOp::Lock)) return nullptr;
    return Table().Visit(block, [](Block* entry) -> void* {
        if (entry == nullptr || entry->data == nullptr) return nullptr;
        ++entry->locks;
        return entry->data;
    });
}

bool GlobalUnlock(HGLOBAL block) {
    return Table().Visit(block, [](Block* entry) {
        if (entry == nullptr || entry->locks == 0) return false;
        --entry->locks;
        return entry->locks != 0;
    });
}

HGLOBAL GlobalFree(HGLOBAL block) {
    const std::optional<Block> taken = Table().Remove(block);
    if (!taken) return block;
    std::free(taken->data);
    return 0;
}

uint32_t GlobalSize(HGLOBAL block) {
    return Table().Visit(block, [](const Block* entry) { return entry == nullptr ? 0u : entry->size; });
}

namespace detail {

void CountBlocks(uint32_t& live, uint32_t& locks) {
    uint32_t count = 0, held = 0;
    Table().ForEachLive([&](const Block& entry) {
        ++count;
        held += entry.locks;
    });
    live = count;
    locks = held;
}

}  // namespace detail
}  // namespace grafio
