#include "tests/support/hostile_inputs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace grafio::test {
namespace {

// Files of the repository below `relative`, with their repository paths.
void WalkRepository(const std::string& root, const std::string& relative, std::vector<std::string>& out) {
    const std::string dir = root + "/" + relative;
    DIR* handle = ::opendir(dir.c_str());
    if (handle == nullptr) return;
    while (dirent* entry = ::readdir(handle)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string child = relative + "/" + name;
        struct stat info;
        if (::stat((root + "/" + child).c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode))
            WalkRepository(root, child, out);
        else if (S_ISREG(info.st_mode))
            out.push_back(child);
    }
    ::closedir(handle);
}

bool IsSourceText(const std::string& name) {
    for (const char* suffix : {".cpp", ".h", ".c", ".txt", ".cmake", ".md", ".py", ".sh"}) {
        const std::string s = suffix;
        if (name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) return true;
    }
    return false;
}

}  // namespace

std::vector<HostileInput> HostileInputs(ImageFormat format) {
    std::vector<HostileInput> inputs;
    auto keep = [&](const std::string& name, Bytes bytes) {
        if (LooksLike(format, bytes.data(), bytes.size())) inputs.push_back({name, std::move(bytes)});
    };
    for (const std::string& path : EveryCorpusFile()) keep(RelativeToCorpus(path), ReadWholeFile(path));
    for (const std::string& name : RepositoryFiles())
        if (!IsSourceText(name)) keep(name, ReadWholeFile(SourcePath(name)));
    for (NamedFile& generated : GeneratedFixtures(format))
        inputs.push_back({"generated/" + generated.name, std::move(generated.bytes)});
    std::sort(inputs.begin(), inputs.end(),
              [](const HostileInput& a, const HostileInput& b) { return a.name < b.name; });
    return inputs;
}

std::vector<std::string> RepositoryFiles() {
    std::vector<std::string> files;
    for (const char* dir : {"samples", "tests"}) WalkRepository(SourceDir(), dir, files);
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> EveryCorpusFile() {
    return CorpusFiles([](const std::string&) { return true; });
}

std::string FormatTestName(const ::testing::TestParamInfo<ImageFormat>& info) {
    std::string name = FormatName(info.param);
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

}  // namespace grafio::test
