#include "tests/cli/cli_runner.h"

#include <sys/wait.h>

#include <cstdio>

#ifndef GRAFIO_CLI_PATH
#error "GRAFIO_CLI_PATH names the grafio program under test"
#endif

namespace grafio::test {

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

CliRun RunCommand(const std::string& command) {
    CliRun run;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, got);
        const int status = ::pclose(pipe);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return run;
}

CliRun Grafio(const std::string& args, const TempDir& dir) {
    const std::string errFile = dir.File("stderr.txt");
    CliRun run = RunCommand(ShellQuote(GRAFIO_CLI_PATH) + " " + args + " 2>" + ShellQuote(errFile));
    const Bytes err = ReadWholeFile(errFile);
    run.err.assign(err.begin(), err.end());
    return run;
}

}  // namespace grafio::test
