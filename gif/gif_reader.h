// READGIFFILE's reader: the GIF folder's entry point.
#pragma once

#include "platform/kernel.h"

namespace grafio {

// The first image of the GIF file at `path` as an unlocked result block
// owned by the caller, or 0.
HGLOBAL ReadGifFile(const char* path);

}  // namespace grafio
