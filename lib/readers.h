// The readers behind exports 2 to 4. Each returns an unlocked result block
// owned by the caller, or 0.
#pragma once

#include "platform/kernel.h"

namespace grafio {

HGLOBAL ReadGifFile(const char* path);
HGLOBAL ReadPcxFile(const char* path);
HGLOBAL ReadBitmapFile(const char* path);

}  // namespace grafio
