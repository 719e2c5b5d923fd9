// libFuzzer entry for the GIF animation reader: every frame of the input,
// with the rules of tests/gif/gif_animation_invariants.h.
#include <cstdio>
#include <cstdlib>

#include "platform/kernel_testing.h"
#include "tests/gif/gif_animation_invariants.h"
#include "tests/support/memory_file.h"

namespace {

grafio::test::MemoryFile& Input() {
    static auto* file = new grafio::test::MemoryFile;  // lives as long as the process
    return *file;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    // As for the other targets: a huge block fails as a real allocation does.
    grafio::testing::SetAllocationLimit(256u << 20);
    if (!Input().IsOpen()) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!Input().Assign(data, size)) std::abort();
    const std::string problem = grafio::test::CheckAnimation(Input().Path());
    if (!problem.empty()) {
        std::fprintf(stderr, "\n*** GIF animation reader, %zu-byte input: %s\n\n", size, problem.c_str());
        std::abort();
    }
    return 0;
}
