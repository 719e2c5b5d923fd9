// Every set of PCX kernels (row decoder and plane merger) this processor
// runs, named, so that tests can run each of them through the whole reader.
#pragma once

#include <cstdio>
#include <vector>

#include "pcx/pcx_kernels.h"
#include "pcx/pcx_simd.h"

namespace grafio::test::pcx {

struct NamedKernels {
    const char* name;
    PcxKernels kernels;
};

// The plain set first.
inline std::vector<NamedKernels> KernelSetsHere() {
    std::vector<NamedKernels> sets = {{"plain", PcxPlainKernels()}};
    if (PcxSsse3Supported()) sets.push_back({"ssse3", {PcxDecodeRowSsse3, PcxMergePlanesSsse3}});
    if (PcxAvx512Supported()) sets.push_back({"avx512", {PcxDecodeRowAvx512, PcxMergePlanesSsse3}});
    return sets;
}

}  // namespace grafio::test::pcx
