#include "fuzz/fuzz_harness.h"

#include <cstdio>
#include <cstdlib>

#include "platform/kernel_testing.h"

namespace grafio::fuzz {

namespace {
test::MemoryFile& Input() {
    static test::MemoryFile* file = new test::MemoryFile;  // lives as long as the process
    return *file;
}
}  // namespace

void SetUp() {
    testing::SetAllocationLimit(kAllocationCap);
    if (!Input().IsOpen()) std::abort();
}

int ReadOneInput(test::ImageFormat format, const uint8_t* data, size_t size) {
    const test::ReadOutcome outcome = test::CheckedRead(format, Input(), data, size);
    if (!outcome.problem.empty()) {
        std::fprintf(stderr, "\n*** %s reader, %zu-byte input: %s\n\n", test::FormatName(format), size,
                     outcome.problem.c_str());
        std::abort();
    }
    return 0;
}

}  // namespace grafio::fuzz
