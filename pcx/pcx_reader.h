// READPCXFILE's reader: the PCX folder's entry point.
#pragma once

#include "pcx/pcx_row_decoder.h"
#include "platform/kernel.h"

namespace grafio {

// An unlocked result block owned by the caller, or 0.
HGLOBAL ReadPcxFile(const char* path);

// The same with the row decoder for one-plane images chosen by the caller,
// so that tests can run every row decoder through the whole reader.
HGLOBAL ReadPcxFileWith(const char* path, PcxRowDecoder rowDecoder);

}  // namespace grafio
