// What every animation read must satisfy, however hostile the file: the
// canvas is exactly screen width × height RGBA pixels of 1..65535 each and
// at most 2^28 pixels, every pixel opaque or wholly clear, each frame's
// fields in range, the first frame agreeing with READGIFFILE's block
// wherever it is opaque, both readers refusing the same files for the
// same reasons (apart from memory and size limits, which differ between a
// block and a canvas), and nothing held after the close. Free of any test
// framework, for the fuzz target and the hostile-input tests alike.
#pragma once

#include <cstddef>
#include <string>

namespace grafio::test {

// Reads every frame of the GIF at `path` (at most `maxFrames`) and checks
// every rule; an empty string when all hold. `frames` gets the count.
std::string CheckAnimation(const char* path, size_t maxFrames = 100000, size_t* frames = nullptr);

}  // namespace grafio::test
