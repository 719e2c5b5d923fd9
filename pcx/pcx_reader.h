// READPCXFILE's reader: the PCX folder's entry point.
#pragma once

#include "pcx/pcx_kernels.h"
#include "platform/kernel.h"

namespace grafio {

// An unlocked result block owned by the caller, or 0.
HGLOBAL ReadPcxFile(const char* path);

// The same with the kernels chosen by the caller, so that tests can run
// every row decoder and plane merger through the whole reader.
HGLOBAL ReadPcxFileWith(const char* path, const PcxKernels& kernels);

}  // namespace grafio
