// READPCXFILE with the row kernel for one-plane images chosen by the
// caller, so that tests can run every kernel through the whole reader.
#pragma once

#include "pcx/pcx_decoder.h"
#include "platform/kernel.h"

namespace grafio {

HGLOBAL ReadPcxFileWith(const char* path, PcxRowKernel kernel);

}  // namespace grafio
