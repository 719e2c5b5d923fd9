// grafio: converts and inspects GIF, PCX and BMP images through the library.
#include <cstdio>
#include <string>
#include <vector>

#include "grafio/grafio.h"
#include "tools/commands.h"

namespace grafio::cli {

namespace {

const char kUsage[] =
    "usage: grafio convert [--to bmp|png] [--png-level N] INPUT OUTPUT\n"
    "       grafio convert [--to bmp|png] [--png-level N] [-j N] --out-dir DIR INPUT...\n"
    "       grafio info [--json] [--colours] INPUT...\n"
    "       grafio --help | --version\n"
    "\n"
    "Reads GIF, PCX and Windows BMP images (the format is taken from the file's\n"
    "first bytes, or else from its extension).\n"
    "\n"
    "  convert   write the image as a Windows BMP file, or as PNG when OUTPUT ends\n"
    "            in .png or --to png is given; the output appears only when it is\n"
    "            complete, and the input is never overwritten\n"
    "            --out-dir DIR  convert every INPUT into DIR/NAME.bmp or .png,\n"
    "                           going on past files that cannot be read\n"
    "            -j N           convert N files at once\n"
    "            --png-level N  PNG compression from 0 (fastest) to 12 (smallest);\n"
    "                           by the image's size when not given\n"
    "  info      print format, size, bit count, colour entries, row stride and\n"
    "            block size\n"
    "            --json         one JSON object per file instead\n"
    "            --colours      the colour table as well\n"
    "\n"
    "Exit status: 0 when every file was handled, 1 when any could not be, 2 for\n"
    "a wrong command line. See grafio(1).\n";

int Main(int argc, char** argv) {
    if (argc < 2) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "--help" || command == "-h" || command == "help") {
        PrintUsage(stdout);
        return kExitOk;
    }
    if (command == "--version") {
        std::printf("grafio %s\n", GRAFIO_VERSION_STRING);
        return kExitOk;
    }
    if (command == "convert") return ConvertCommand(args);
    if (command == "info") return InfoCommand(args);
    Error("unknown command '" + command + "'");
    PrintUsage(stderr);
    return kExitUsage;
}

}  // namespace

void Error(const std::string& message) { std::fprintf(stderr, "grafio: %s\n", message.c_str()); }

void PrintUsage(std::FILE* stream) { std::fputs(kUsage, stream); }

}  // namespace grafio::cli

int main(int argc, char** argv) { return grafio::cli::Main(argc, argv); }
