#include "tests/support/test_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "tests/support/memory_file.h"

#ifndef GRAFIO_CORPUS_DIR
#define GRAFIO_CORPUS_DIR "../shared/corpus"
#endif
#ifndef GRAFIO_SOURCE_DIR
#define GRAFIO_SOURCE_DIR "."
#endif

namespace grafio::test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/grafio-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) ADD_FAILURE() << "cannot make a temporary folder";
    path_ = buffer.data();
}

namespace {
void RemoveTree(const std::string& path) {
    if (DIR* dir = ::opendir(path.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            std::string child = path + "/" + name;
            struct stat info;
            if (::lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
                RemoveTree(child);
            else
                ::unlink(child.c_str());
        }
        ::closedir(dir);
    }
    ::rmdir(path.c_str());
}
}  // namespace

TempDir::~TempDir() { RemoveTree(path_); }

std::string TempDir::Write(const std::string& name, const Bytes& contents) const {
    const std::string file = File(name);
    if (!WriteWholeFile(file, contents)) ADD_FAILURE() << "cannot write " << file;
    return file;
}

std::string SourceDir() { return GRAFIO_SOURCE_DIR; }
std::string SourcePath(const std::string& relative) { return SourceDir() + "/" + relative; }

bool Exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

std::string LowerExtension(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    std::string extension = dot == std::string::npos ? "" : path.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

std::string CorpusDir() {
    const char* fromEnvironment = std::getenv("GRAFIO_CORPUS_DIR");
    return fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : GRAFIO_CORPUS_DIR;
}

bool HaveCorpus() {
    struct stat info;
    return ::stat(CorpusDir().c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

namespace {
void Walk(const std::string& dir, const std::function<bool(const std::string&)>& keep, std::vector<std::string>& out) {
    DIR* handle = ::opendir(dir.c_str());
    if (handle == nullptr) return;
    while (dirent* entry = ::readdir(handle)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string child = dir + "/" + name;
        struct stat info;
        if (::stat(child.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode))
            Walk(child, keep, out);
        else if (S_ISREG(info.st_mode) && keep(child))
            out.push_back(child);
    }
    ::closedir(handle);
}
}  // namespace

std::vector<std::string> CorpusFiles(const std::function<bool(const std::string&)>& keep) {
    std::vector<std::string> files;
    Walk(CorpusDir(), keep, files);
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> CorpusFilesStartingWith(const Bytes& signature, size_t minimumSize) {
    return CorpusFiles([&](const std::string& path) {
        Bytes head(signature.size());
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) return false;
        size_t got = std::fread(head.data(), 1, head.size(), file);
        std::fseek(file, 0, SEEK_END);
        long length = std::ftell(file);
        std::fclose(file);
        return got == head.size() && head == signature && length >= static_cast<long>(minimumSize);
    });
}

std::string RelativeToCorpus(const std::string& path) {
    const std::string base = CorpusDir() + "/";
    return path.compare(0, base.size(), base) == 0 ? path.substr(base.size()) : path;
}

Bytes TakeBlock(GRAFIO_HGLOBAL block) {
    Bytes copy;
    if (block == 0) {
        ADD_FAILURE() << "no block";
        return copy;
    }
    const size_t size = grafio_block_size(block);
    const auto* bytes = static_cast<const uint8_t*>(grafio_block_lock(block));
    if (bytes == nullptr) {
        ADD_FAILURE() << "block does not lock";
    } else {
        copy.assign(bytes, bytes + size);
        grafio_block_unlock(block);
    }
    const testing::KernelCounts counts = testing::CurrentKernelCounts();
    EXPECT_EQ(counts.outstandingLocks, 0u) << "a returned block was still locked";
    grafio_block_free(block);
    return copy;
}

Bytes TakeBlockOrEmpty(GRAFIO_HGLOBAL block) { return block == 0 ? Bytes{} : TakeBlock(block); }

bool TakeDib(GRAFIO_HGLOBAL block, DibView& view) {
    if (block == 0) {
        ADD_FAILURE() << "no block";
        return false;
    }
    const std::string problem = ViewReaderBlock(TakeBlock(block), view);
    if (!problem.empty()) ADD_FAILURE() << problem;
    return problem.empty();
}

Bytes ReadBytes(const PathReader& reader, const Bytes& file) {
    MemoryFile input;
    if (!input.Assign(file.data(), file.size())) {
        ADD_FAILURE() << "cannot present the bytes as a file";
        return {};
    }
    return TakeBlockOrEmpty(reader(input.Path()));
}

Bytes ReadBytes(ImageFormat format, const Bytes& file) {
    return ReadBytes([format](const char* path) { return ReadImage(format, path); }, file);
}

Bytes ReadPath(ImageFormat format, const std::string& path) { return TakeBlockOrEmpty(ReadImage(format, path.c_str())); }

bool FormatBySignature(const Bytes& head, ImageFormat& format) {
    if (head.size() >= 3 && head[0] == 'G' && head[1] == 'I' && head[2] == 'F') {
        format = ImageFormat::Gif;
    } else if (head.size() >= 2 && head[0] == 'B' && head[1] == 'M') {
        format = ImageFormat::Bmp;
    } else if (!head.empty() && head[0] == 0x0A) {
        format = ImageFormat::Pcx;
    } else {
        return false;
    }
    return true;
}

void ExpectNothingHeld(const std::string& context) {
    const testing::KernelCounts counts = testing::CurrentKernelCounts();
    EXPECT_EQ(counts.liveBlocks, 0u) << "blocks left allocated " << context;
    EXPECT_EQ(counts.outstandingLocks, 0u) << "locks left outstanding " << context;
    EXPECT_EQ(counts.openFiles, 0u) << "files left open " << context;
}

void KernelCheckedTest::SetUp() {
    testing::ResetFaults();
    grafio_set_limits(0, 0);
    ExpectNothingHeld("before the test");
}

void KernelCheckedTest::TearDown() {
    testing::ResetFaults();
    grafio_set_limits(0, 0);
    ExpectNothingHeld("after the test");
}

void SkipWithoutCorpus() {
    if (!HaveCorpus())
        GTEST_SKIP() << "no public test suites at " << CorpusDir() << " (GRAFIO_CORPUS_DIR names their folder)";
}

}  // namespace grafio::test
