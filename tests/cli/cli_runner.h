// Runs the grafio program as a user would, capturing what it prints.
#pragma once

#include <string>

#include "tests/support/test_support.h"

namespace grafio::test {

struct CliRun {
    int status = -1;  // exit code, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Quotes `text` for the shell.
std::string ShellQuote(const std::string& text);

// Runs a shell command, capturing its stdout and exit code (stderr is left
// alone).
CliRun RunCommand(const std::string& command);

// Runs grafio with `args` (already quoted for the shell); stderr is captured
// through a file in `dir`.
CliRun Grafio(const std::string& args, const TempDir& dir);

}  // namespace grafio::test
