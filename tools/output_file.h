// Writing an output file safely: into a temporary file beside the target,
// renamed over it only when complete, so a failure never leaves a partial
// or clobbered file. An interrupt, TERM or HUP while it is being written
// removes the temporary file before the program dies of the signal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace grafio::cli {

// True when both paths name the same existing file.
bool SameFile(const std::string& a, const std::string& b);

class OutputFile {
public:
    explicit OutputFile(std::string target);
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // False, with `error` set, when the temporary file cannot be made.
    bool Open(std::string& error);
    bool Write(const void* bytes, size_t count);
    // Flushes, closes and renames into place.
    bool Commit(std::string& error);
    // For writers that need a stdio stream (libpng).
    std::FILE* Stream() const { return stream_; }

private:
    std::string target_;
    std::string temporary_;
    std::FILE* stream_ = nullptr;
    bool failed_ = false;
    int slot_ = -1;  // where the signal handler finds the temporary file
};

}  // namespace grafio::cli
