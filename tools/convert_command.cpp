// grafio convert: one file to a named output, or many into a folder.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tools/batch_progress.h"
#include "tools/commands.h"
#include "tools/convert_file.h"
#include "tools/file_names.h"
#include "tools/image_input.h"
#include "tools/options.h"
#include "tools/output_names.h"
#include "tools/png_writer.h"

namespace grafio::cli {

const CommandHelp kConvertHelp = {
    "convert",
    "grafio convert [--to bmp|png] [--all-frames] [--png-level N] [--max-pixels N] INPUT OUTPUT\n"
    "grafio convert [--to bmp|png] [--all-frames] [--png-level N] [--max-pixels N] [-j N] --out-dir DIR\n"
    "               INPUT...\n",
    "  convert   write the image as a Windows BMP file, or as PNG when OUTPUT ends\n"
    "            in .png or --to png is given; the output appears only when it is\n"
    "            complete, and the input is never overwritten. INPUT - reads\n"
    "            standard input, OUTPUT - writes standard output (with --to). A\n"
    "            GIF becomes a PNG of its first frame as a viewer shows it (the\n"
    "            logical screen, transparent where nothing covers it)\n"
    "            --all-frames   a GIF to PNG: every frame, as an animated PNG\n"
    "            --out-dir DIR  convert every INPUT into DIR/NAME.bmp or .png,\n"
    "                           going on past files that cannot be read\n"
    "            -j N           convert N files at once\n"
    "            --png-level N  PNG compression from 0 (fastest) to 12 (smallest);\n"
    "                           by the image's size when not given\n"
    "            --max-pixels N refuse images of more than N pixels (default\n"
    "                           268435456, 16384 x 16384; 0 for no limit)\n",
};

namespace {

constexpr unsigned kMaximumJobs = 256;

struct ConvertOptions {
    bool help = false;
    bool haveKind = false;  // --to given
    OutputKind kind = OutputKind::Bmp;
    std::string outDir;  // empty: the single-file form
    unsigned jobs = 1;
    uint64_t maxPixels = kDefaultMaxPixels;
    int pngLevel = kPngLevelBySize;
    bool allFrames = false;  // a GIF to PNG: every frame, as an animated PNG
    std::vector<std::string> operands;
};

bool ParseJobs(const std::string& text, unsigned& jobs) {
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    jobs = static_cast<unsigned>(std::stoul(text));
    return jobs >= 1 && jobs <= kMaximumJobs;
}

bool ParsePngLevel(const std::string& text, int& level) {
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    level = std::stoi(text);
    return level >= kPngFastestLevel && level <= kPngSmallestLevel;
}

// Empty when the options are usable; else the message for the user.
std::string ParseConvertOptions(const std::vector<std::string>& args, ConvertOptions& options) {
    static const std::vector<KnownOption> kOptions = {
        {"to", 0, true},        {"out-dir", 0, true},     {"jobs", 'j', true}, {"max-pixels", 0, true},
        {"png-level", 0, true}, {"all-frames", 0, false}, {"help", 'h', false}};
    ParsedArgs parsed;
    std::string error;
    if (!ParseArgs(args, kOptions, parsed, error)) return error;
    for (const ParsedOption& option : parsed.options) {
        if (option.name == "help") {
            options.help = true;
        } else if (option.name == "to") {
            if (option.value == "png" || option.value == "PNG") {
                options.kind = OutputKind::Png;
            } else if (option.value == "bmp" || option.value == "BMP") {
                options.kind = OutputKind::Bmp;
            } else {
                return "cannot convert to '" + option.value + "' (bmp or png)";
            }
            options.haveKind = true;
        } else if (option.name == "out-dir") {
            if (option.value.empty()) return "--out-dir needs a folder";
            options.outDir = option.value;
        } else if (option.name == "jobs") {
            if (!ParseJobs(option.value, options.jobs))
                return "-j takes a number of files from 1 to " + std::to_string(kMaximumJobs);
        } else if (option.name == "max-pixels") {
            if (!ParseMaxPixels(option.value, options.maxPixels))
                return "--max-pixels takes a number of pixels (0 for no limit)";
        } else if (option.name == "all-frames") {
            options.allFrames = true;
        } else if (option.name == "png-level") {
            if (!ParsePngLevel(option.value, options.pngLevel))
                return "--png-level takes a level from " + std::to_string(kPngFastestLevel) + " (fastest) to " +
                       std::to_string(kPngSmallestLevel) + " (smallest)";
        }
    }
    options.operands = std::move(parsed.operands);
    return {};
}

int ConvertOne(const ConvertOptions& options) {
    const std::string& input = options.operands[0];
    const std::string& output = options.operands[1];
    std::string message;
    const OutputKind kind = options.haveKind ? options.kind : KindForName(output);
    if (ConvertFile(input, output, kind, options.pngLevel, message, options.allFrames) == Outcome::Converted)
        return kExitOk;
    Error(message);
    return kExitFailed;
}

// Makes `dir` and any missing parents. False, with `error` set, when it
// cannot be had as a folder.
bool MakeFolder(const std::string& dir, std::string& error) {
    std::error_code failure;
    const std::filesystem::file_status status = std::filesystem::status(dir, failure);
    if (std::filesystem::exists(status)) {
        if (std::filesystem::is_directory(status)) return true;
        error = "not a folder";
        return false;
    }
    std::filesystem::create_directories(dir, failure);
    if (failure) {
        error = failure.message();
        return false;
    }
    return true;
}

std::string Summary(size_t total, const size_t (&counts)[4]) {
    const auto count = [&](Outcome outcome) { return counts[static_cast<int>(outcome)]; };
    std::string text = "converted " + std::to_string(count(Outcome::Converted)) + " of " + std::to_string(total) +
                       (total == 1 ? " file" : " files");
    if (count(Outcome::Unreadable) != 0)
        text += "; " + std::to_string(count(Outcome::Unreadable)) + " could not be read";
    if (count(Outcome::Unconvertible) != 0)
        text += "; " + std::to_string(count(Outcome::Unconvertible)) + " could not be converted";
    if (count(Outcome::Unwritable) != 0)
        text += "; " + std::to_string(count(Outcome::Unwritable)) + " could not be written";
    return text;
}

int ConvertBatch(const ConvertOptions& options) {
    std::string error;
    if (!MakeFolder(options.outDir, error)) {
        Error("cannot use " + Quoted(options.outDir) + " as the output folder: " + error);
        return kExitFailed;
    }
    const std::vector<std::string>& inputs = options.operands;
    const std::vector<OutputName> names = AssignOutputNames(inputs, options.outDir, ExtensionFor(options.kind));

    BatchProgress progress(inputs.size(), ::isatty(STDERR_FILENO) == 1);
    for (const OutputName& name : names)
        if (!name.renamedBecause.empty()) progress.Message(name.renamedBecause);

    std::vector<Outcome> outcomes(inputs.size(), Outcome::Unreadable);
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i = next++; i < inputs.size(); i = next++) {
            std::string message;
            outcomes[i] =
                ConvertFile(inputs[i], names[i].path, options.kind, options.pngLevel, message, options.allFrames);
            if (outcomes[i] != Outcome::Converted) progress.Message(message);
            progress.FileDone();
        }
    };
    const size_t threads = std::min<size_t>(options.jobs, inputs.size());
    std::vector<std::thread> workers;
    for (size_t t = 1; t < threads; ++t) workers.emplace_back(work);
    work();
    for (std::thread& worker : workers) worker.join();
    progress.Finish();

    size_t counts[4] = {};
    for (Outcome outcome : outcomes) ++counts[static_cast<int>(outcome)];
    std::printf("%s\n", Summary(inputs.size(), counts).c_str());
    return counts[static_cast<int>(Outcome::Converted)] == inputs.size() ? kExitOk : kExitFailed;
}

}  // namespace

int ConvertCommand(const std::vector<std::string>& args) {
    ConvertOptions options;
    const std::string problem = ParseConvertOptions(args, options);
    if (!problem.empty()) return UsageError(&kConvertHelp, problem);
    if (options.help) return PrintHelp(kConvertHelp);
    SetMaxPixels(options.maxPixels);
    if (!options.outDir.empty()) {
        if (options.operands.empty())
            return UsageError(&kConvertHelp, "convert --out-dir takes at least one input file");
        return ConvertBatch(options);
    }
    if (options.operands.size() != 2) return UsageError(&kConvertHelp, "convert takes an input and an output file");
    if (options.operands[1] == "-" && !options.haveKind)
        return UsageError(&kConvertHelp, "writing to standard output needs --to bmp or --to png");
    return ConvertOne(options);
}

}  // namespace grafio::cli
