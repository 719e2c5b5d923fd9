// Writing an output file safely. A new name or a regular file is written
// as a temporary file beside it, renamed over it only when complete, so a
// failure never leaves a partial or clobbered file; an interrupt, QUIT, TERM
// or HUP while it is being written removes the temporary file before the
// program dies of the signal, and a write past the file-size limit is a
// failed write. A symbolic link is followed: the file it
// leads to is replaced in the same way, and the link stays as it was. A character device
// or a FIFO (/dev/null, a pipe to another program) is written into
// directly, and so is standard output, named "-". Any other kind of entry is
// refused.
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

    // False, with `error` set, when the output cannot be opened or is of a
    // kind that is not written.
    bool Open(std::string& error);
    // False from the first failed write on.
    bool Write(const void* bytes, size_t count);
    // Why the first failed write failed; empty while none has.
    std::string WriteError() const;
    // Flushes, closes and, for a temporary file, renames it into place.
    bool Commit(std::string& error);

private:
    bool OpenTemporary(const std::string& replaced, std::string& error);
    bool OpenDirect(const std::string& path, std::string& error);

    std::string target_;     // as the user named it
    std::string replaced_;   // the regular file or new name a temporary file replaces
    std::string temporary_;  // empty when writing directly, or once renamed
    std::FILE* stream_ = nullptr;
    int writeError_ = 0;  // errno of the first failed write
    int slot_ = -1;       // where the signal handler finds the temporary file
};

}  // namespace grafio::cli
