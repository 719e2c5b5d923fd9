// libFuzzer entry for the GIF reader.
#include "fuzz/fuzz_harness.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    grafio::fuzz::SetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return grafio::fuzz::ReadOneInput(grafio::test::ImageFormat::Gif, data, size);
}
