// Command-line options in the usual GNU form: "--name value", "--name=value",
// "-j 4", "-j4", options anywhere among the operands, and "--" to end them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace grafio::cli {

struct KnownOption {
    const char* longName;  // without the dashes
    char shortName;        // 0 when there is none
    bool takesValue;
};

struct ParsedOption {
    std::string name;  // the long name
    std::string value;
};

struct ParsedArgs {
    std::vector<ParsedOption> options;  // in the order given
    std::vector<std::string> operands;
};

// False, with `error` set ("unknown option '-x'"), on anything not in `known`
// or an option without its value.
bool ParseArgs(const std::vector<std::string>& args, const std::vector<KnownOption>& known, ParsedArgs& parsed,
               std::string& error);

// --max-pixels N: a decimal count, 0 for no limit. False for anything else.
bool ParseMaxPixels(const std::string& text, uint64_t& pixels);

}  // namespace grafio::cli
