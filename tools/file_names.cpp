#include "tools/file_names.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace grafio::cli {

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

std::string LowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string LowerExtension(const std::string& path) {
    // Not path::extension(): that gives a name starting with a dot (".png")
    // none, and such a name has always been taken by what follows its dot.
    const std::string name = std::filesystem::path(path).filename().string();
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : LowerCase(name.substr(dot + 1));
}

}  // namespace grafio::cli
