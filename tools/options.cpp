#include "tools/options.h"

namespace grafio::cli {
namespace {

const OptionSpec* FindLong(const std::vector<OptionSpec>& specs, const std::string& name) {
    for (const OptionSpec& spec : specs)
        if (name == spec.longName) return &spec;
    return nullptr;
}

const OptionSpec* FindShort(const std::vector<OptionSpec>& specs, char name) {
    for (const OptionSpec& spec : specs)
        if (spec.shortName != 0 && spec.shortName == name) return &spec;
    return nullptr;
}

}  // namespace

bool ParseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs, ParsedArgs& parsed,
               std::string& error) {
    parsed = ParsedArgs{};
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            parsed.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const OptionSpec* spec = nullptr;
        std::string value;
        bool haveValue = false;
        if (arg[1] == '-') {
            const size_t equals = arg.find('=');
            spec = FindLong(specs, arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2));
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
                haveValue = true;
            }
        } else {
            spec = FindShort(specs, arg[1]);
            if (arg.size() > 2) {
                value = arg.substr(2);
                haveValue = true;
            }
        }
        if (spec == nullptr || (haveValue && !spec->takesValue)) {
            error = "unknown option '" + arg + "'";
            return false;
        }
        if (spec->takesValue && !haveValue) {
            if (i + 1 == args.size()) {
                error = "option '--" + std::string(spec->longName) + "' needs a value";
                return false;
            }
            value = args[++i];
        }
        parsed.options.push_back(ParsedOption{spec->longName, value});
    }
    return true;
}

}  // namespace grafio::cli
