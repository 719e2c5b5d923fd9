#include "lib/readers.h"

namespace grafio {

// Not yet implemented: every file is refused.
HGLOBAL ReadGifFile(const char* /*path*/) { return 0; }

}  // namespace grafio
