// Shared by the platform implementations: asks whether the call now being
// made of an operation is the one chosen to fail, and applies the cap.
#pragma once

#include <cstdint>

#include "platform/kernel_testing.h"

namespace grafio::detail {

// True when this call of `op` must fail.
bool ShouldFail(testing::KernelOp op);

// True when an allocation of `bytes` is above the cap.
bool AboveAllocationLimit(uint32_t bytes);

// Counts a GlobalAlloc call of `bytes` for CurrentAllocationRecord.
void RecordAllocation(uint32_t bytes);

// What every GlobalAlloc does first: counts the call, then says whether
// the tests refuse it (the failure chosen for it, or the cap), noting the
// reason when they do.
bool RefuseAllocation(uint32_t bytes);

// What the block and file tables hold now, for CurrentKernelCounts.
void CountBlocks(uint32_t& live, uint32_t& locks);
uint32_t CountOpenFiles();

}  // namespace grafio::detail
