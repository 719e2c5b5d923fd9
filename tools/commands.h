// The grafio program's commands. Each returns the program's exit code.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace grafio::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // some input could not be read or written
constexpr int kExitUsage = 2;   // the command line itself is wrong

// "grafio: <message>" on stderr.
void Error(const std::string& message);
void PrintUsage(std::FILE* stream);

int ConvertCommand(const std::vector<std::string>& args);
int InfoCommand(const std::vector<std::string>& args);

}  // namespace grafio::cli
