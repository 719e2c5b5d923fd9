// The grafio program's commands. Each parses its own arguments and returns
// the program's exit code.
#pragma once

#include <string>
#include <vector>

namespace grafio::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // some input could not be read or written
constexpr int kExitUsage = 2;   // the command line itself is wrong

// What --help says about a command; the program's own help is made of those
// of all its commands.
struct CommandHelp {
    const char* name;      // "convert"
    const char* synopsis;  // its usage lines, each "grafio convert ...\n"
    const char* details;   // what it does and its options, indented
};

struct Command {
    const CommandHelp& help;
    int (*run)(const std::vector<std::string>& args);
};

extern const CommandHelp kConvertHelp;
int ConvertCommand(const std::vector<std::string>& args);
extern const CommandHelp kInfoHelp;
int InfoCommand(const std::vector<std::string>& args);

// "grafio: <message>" on stderr.
void Error(const std::string& message);

// A wrong command line: "grafio: <message> (see 'grafio convert --help')"
// on stderr (the program's help when `command` is null). Returns kExitUsage.
int UsageError(const CommandHelp* command, const std::string& message);

// `command`'s help on stdout. Returns kExitOk.
int PrintHelp(const CommandHelp& command);

}  // namespace grafio::cli
