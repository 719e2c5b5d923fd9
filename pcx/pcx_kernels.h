// The PCX reader's inner loops, chosen once per call: the row decoder
// (pcx/pcx_row_decoder.h) and the plane merger (pcx/pcx_planes.h). Every
// choice gives the same result; tests run each through the whole reader.
#pragma once

#include "pcx/pcx_planes.h"
#include "pcx/pcx_row_decoder.h"

namespace grafio {

struct PcxKernels {
    PcxRowDecoder rowDecoder;    // packets into scan-line bytes
    PcxPlaneMerger mergePlanes;  // planar scan lines into 4-bit rows
};

// The plain loops, and the fastest this processor runs.
PcxKernels PcxPlainKernels();
PcxKernels PcxFastestKernels();

}  // namespace grafio
