#include "tools/output_names.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <utility>

#include "tools/file_names.h"

namespace grafio::cli {
namespace {

using FileId = std::pair<dev_t, ino_t>;

// The input's file name without folders or extension ("a/b.c.gif" -> "b.c";
// standard input, "-", is "stdin"). A leading dot does not start an
// extension.
std::string Stem(const std::string& path) {
    if (path == "-") return "stdin";
    const std::string stem = std::filesystem::path(path).stem().string();
    return stem.empty() ? "image" : stem;
}

std::string Join(const std::string& dir, const std::string& name) {
    return (std::filesystem::path(dir) / name).string();
}

}  // namespace

std::vector<OutputName> AssignOutputNames(const std::vector<std::string>& inputs, const std::string& dir,
                                          const std::string& extension) {
    std::set<FileId> inputFiles;
    for (const std::string& input : inputs) {
        struct stat info;
        if (::stat(input.c_str(), &info) == 0) inputFiles.insert({info.st_dev, info.st_ino});
    }
    const auto isInput = [&](const std::string& path) {
        struct stat info;
        return ::stat(path.c_str(), &info) == 0 && inputFiles.count({info.st_dev, info.st_ino}) != 0;
    };

    std::set<std::string> given;
    std::vector<OutputName> names;
    names.reserve(inputs.size());
    for (const std::string& input : inputs) {
        const std::string stem = Stem(input);
        const std::string plain = Join(dir, stem + "." + extension);
        OutputName name{plain, {}};
        for (unsigned suffix = 2; given.count(name.path) != 0 || isInput(name.path); ++suffix)
            name.path = Join(dir, stem + "-" + std::to_string(suffix) + "." + extension);
        if (name.path != plain)
            name.renamedBecause = Quoted(input) + " is written as " + Quoted(name.path) + ": " + Quoted(plain) +
                                  (isInput(plain) ? " is one of the inputs" : " is taken by another input");
        given.insert(name.path);
        names.push_back(std::move(name));
    }
    return names;
}

}  // namespace grafio::cli
