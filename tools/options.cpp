#include "tools/options.h"

namespace grafio::cli {
namespace {

const KnownOption* FindLong(const std::vector<KnownOption>& known, const std::string& name) {
    for (const KnownOption& match : known)
        if (name == match.longName) return &match;
    return nullptr;
}

const KnownOption* FindShort(const std::vector<KnownOption>& known, char name) {
    for (const KnownOption& match : known)
        if (match.shortName != 0 && match.shortName == name) return &match;
    return nullptr;
}

}  // namespace

bool ParseArgs(const std::vector<std::string>& args, const std::vector<KnownOption>& known, ParsedArgs& parsed,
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
        const KnownOption* match = nullptr;
        std::string value;
        bool haveValue = false;
        if (arg[1] == '-') {
            const size_t equals = arg.find('=');
            match = FindLong(known, arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2));
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
                haveValue = true;
            }
        } else {
            match = FindShort(known, arg[1]);
            if (arg.size() > 2) {
                value = arg.substr(2);
                haveValue = true;
            }
        }
        if (match == nullptr || (haveValue && !match->takesValue)) {
            error = "unknown option '" + arg + "'";
            return false;
        }
        if (match->takesValue && !haveValue) {
            if (i + 1 == args.size()) {
                error = "option '--" + std::string(match->longName) + "' needs a value";
                return false;
            }
            value = args[++i];
        }
        parsed.options.push_back(ParsedOption{match->longName, value});
    }
    return true;
}

bool ParseMaxPixels(const std::string& text, uint64_t& pixels) {
    constexpr size_t kMostDigits = 19;  // below 2^64 whatever they are
    if (text.empty() || text.size() > kMostDigits || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    pixels = std::stoull(text);
    return true;
}

}  // namespace grafio::cli
