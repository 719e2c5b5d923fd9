// Wuffs' BMP decoder as a benchmark rival (its single-file release, built
// only into the benchmark when ../shared/rivals/wuffs is there).
#pragma once

#include <string>

namespace grafio::bench {

// Decodes the file at `path` to RGBA (not premultiplied); false when it
// cannot.
bool WuffsDecodeBmp(const std::string& path);

}  // namespace grafio::bench
