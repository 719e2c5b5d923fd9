// The body shared by the three fuzz targets: present the input as a file,
// read it with one reader, read it again from memory (grafio_read_memory),
// one input in four a third time with a kernel call failing, and abort with
// a message when any rule of tests/support/block_invariants.h is broken or
// the memory read gives another block or reason than the file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tests/support/block_invariants.h"

namespace grafio::fuzz {

// Allocations above this fail as a real failed allocation does: a 40-byte
// file may legitimately ask for a 4 GiB zero-filled block, and libFuzzer's
// memory limit is kept for real faults.
constexpr uint32_t kAllocationCap = 256u << 20;

void SetUp();
int ReadOneInput(test::ImageFormat format, const uint8_t* data, size_t size);

}  // namespace grafio::fuzz
