// File names as the program shows and reads them.
#pragma once

#include <string>

namespace grafio::cli {

// `path` in single quotes, as messages show it.
std::string Quoted(const std::string& path);

// `text` with A-Z made a-z.
std::string LowerCase(std::string text);

// What follows the last dot of the file name, in lower case ("a/B.GIF" ->
// "gif", ".png" -> "png"); empty when the name has no dot.
std::string LowerExtension(const std::string& path);

}  // namespace grafio::cli
