// grafio: converts and inspects GIF, PCX and BMP images through the library.
#include <cstdio>
#include <string>
#include <vector>

#include "grafio/grafio.h"
#include "tools/commands.h"

namespace grafio::cli {

namespace {

const Command kCommands[] = {
    {kConvertHelp, ConvertCommand},
    {kInfoHelp, InfoCommand},
};

const char kIntroduction[] =
    "Reads GIF, PCX and Windows BMP images (the format is taken from the file's\n"
    "first bytes, or else from its extension).\n";

const char kExitStatus[] =
    "Exit status: 0 when every file was handled, 1 when any could not be, 2 for\n"
    "a wrong command line. See grafio(1).\n";

// Each line of `synopsis` after "usage: " or under it.
void PrintSynopsis(const char* synopsis, bool& first) {
    for (const char* line = synopsis; *line != '\0';) {
        const char* end = line;
        while (*end != '\0' && *end != '\n') ++end;
        std::printf("%s%.*s\n", first ? "usage: " : "       ", static_cast<int>(end - line), line);
        first = false;
        line = *end == '\n' ? end + 1 : end;
    }
}

int PrintProgramHelp() {
    bool first = true;
    for (const Command& command : kCommands) PrintSynopsis(command.help.synopsis, first);
    PrintSynopsis("grafio COMMAND --help\ngrafio --help | --version\n", first);
    std::printf("\n%s\n", kIntroduction);
    for (const Command& command : kCommands) std::fputs(command.help.details, stdout);
    std::printf("\n%s", kExitStatus);
    return kExitOk;
}

int Main(int argc, char** argv) {
    if (argc < 2) return UsageError(nullptr, "no command given");
    const std::string name = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (name == "--help" || name == "-h" || name == "help") return PrintProgramHelp();
    if (name == "--version") {
        std::printf("grafio %s\n", GRAFIO_VERSION_STRING);
        return kExitOk;
    }
    for (const Command& command : kCommands)
        if (name == command.help.name) return command.run(args);
    return UsageError(nullptr, "unknown command '" + name + "'");
}

}  // namespace

void Error(const std::string& message) { std::fprintf(stderr, "grafio: %s\n", message.c_str()); }

int UsageError(const CommandHelp* command, const std::string& message) {
    const std::string help = command != nullptr ? std::string("grafio ") + command->name + " --help" : "grafio --help";
    Error(message + " (see '" + help + "')");
    return kExitUsage;
}

int PrintHelp(const CommandHelp& command) {
    bool first = true;
    PrintSynopsis(command.synopsis, first);
    std::printf("\n%s\n%s", command.details, kExitStatus);
    return kExitOk;
}

}  // namespace grafio::cli

int main(int argc, char** argv) { return grafio::cli::Main(argc, argv); }
