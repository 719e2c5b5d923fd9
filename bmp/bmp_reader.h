// READBITMAPFILE's reader: the BMP folder's entry point.
#pragma once

#include "platform/kernel.h"

namespace grafio {

// The bytes of the BMP file at `path` after its 14-byte file header, as an
// unlocked block owned by the caller, or 0.
HGLOBAL ReadBitmapFile(const char* path);

}  // namespace grafio
