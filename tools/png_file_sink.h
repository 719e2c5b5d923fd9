// A PNG writer writing into an output file, and the reason given when it
// stops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/output_file.h"
#include "tools/png_writer.h"

namespace grafio::cli {

// The writer's bytes go to the output file, which keeps the first failed
// write's reason.
class OutputSink : public PngSink {
public:
    explicit OutputSink(OutputFile& out) : out_(out) {}
    bool Write(const uint8_t* bytes, size_t count) override { return out_.Write(bytes, count); }

private:
    OutputFile& out_;
};

// Sets `error` to why writing stopped: the file's reason when a write
// failed (it says more than the writer's), else the writer's. Returns
// false, for the caller to return.
inline bool PngWriteFailed(const PngWriter& writer, const OutputFile& out, std::string& error) {
    error = out.WriteError();
    if (error.empty()) error = writer.Error();
    return false;
}

}  // namespace grafio::cli
