// Output names for a batch: DIR/<input name without its extension>.<ext>.
#pragma once

#include <string>
#include <vector>

namespace grafio::cli {

struct OutputName {
    std::string path;  // DIR/name.ext
    // Set when the plain name was taken: what the message to the user says.
    std::string renamedBecause;
};

// One name per input, in input order. A name already given to an earlier
// input, or one that is an input file itself, gets "-2", "-3", ... before
// its extension, so no output replaces another output or any input.
std::vector<OutputName> AssignOutputNames(const std::vector<std::string>& inputs, const std::string& dir,
                                          const std::string& extension);

}  // namespace grafio::cli
