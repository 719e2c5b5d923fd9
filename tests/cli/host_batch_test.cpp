// Batch conversion: `grafio convert --out-dir DIR FILE...` goes on past
// files it cannot read, names its outputs predictably, sums up on one line
// and shows a progress bar only on a terminal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "grafio/grafio.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::ByteWriter;
using test::Bytes;
using test::CliRun;
using test::Exists;
using test::Grafio;
using test::ShellQuote;

const std::string kSample = std::string(GRAFIO_SOURCE_DIR) + "/samples/grafio.bmp";

// The block the library makes of a file (by its signature); empty when it
// refuses the file.
Bytes LibraryBlock(const std::string& path) {
    test::ImageFormat format;
    return test::FormatBySignature(test::ReadWholeFile(path), format) ? test::ReadPath(format, path) : Bytes{};
}

// The file name without folders and extension, as the batch names outputs.
std::string Stem(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

class Batch : public test::KernelCheckedTest {};

// The corpus images the library reads, plus one damaged file in the middle:
// every other file is converted, the damaged one is reported once, and the
// summary counts it. Output names follow the rule the manual gives: the
// input's stem, with -2, -3, ... for a stem already used.
TEST_F(Batch, ConvertsEveryReadableCorpusFileAndReportsTheOneItCannotRead) {
    test::TempDir dir;
    std::vector<std::string> inputs = {kSample};
    if (test::HaveCorpus()) {
        for (const std::string& file : test::CorpusFiles([](const std::string& path) {
                 const std::string tail = path.substr(path.size() > 4 ? path.size() - 4 : 0);
                 return tail == ".bmp" || tail == ".gif" || tail == ".pcx" || tail == ".PCX";
             }))
            if (!LibraryBlock(file).empty()) inputs.push_back(file);
    }
    // A file header and then nothing: no body, no block.
    const std::string corrupt = dir.Write("corrupt.bmp", ByteWriter().text("BM").u32(14).u32(0).u32(54).bytes());
    inputs.insert(inputs.begin() + static_cast<long>(inputs.size() / 2), corrupt);

    // Every image the library reads, however large its header says it is.
    std::string args = "convert --max-pixels 0 -j 4 --out-dir " + ShellQuote(dir.File("out"));
    for (const std::string& input : inputs) args += " " + ShellQuote(input);
    const CliRun run = Grafio(args, dir);

    const size_t total = inputs.size();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "converted " + std::to_string(total - 1) + " of " + std::to_string(total) +
                           " files; 1 could not be read\n");
    // stderr: the damaged file once, and otherwise only notes about names.
    int reports = 0;
    for (const std::string& line : Lines(run.err)) {
        if (line == "grafio: cannot read '" + corrupt + "': BMP file has nothing after its file header")
            ++reports;
        else
            EXPECT_NE(line.find(" is written as "), std::string::npos) << line;
    }
    EXPECT_EQ(reports, 1) << run.err.substr(0, 3000);
    EXPECT_EQ(run.err.find('\r'), std::string::npos) << "no progress bar when stderr is not a terminal";

    std::set<std::string> given;
    size_t converted = 0;
    for (const std::string& input : inputs) {
        std::string name = Stem(input) + ".bmp";
        for (int suffix = 2; given.count(name) != 0; ++suffix)
            name = Stem(input) + "-" + std::to_string(suffix) + ".bmp";
        given.insert(name);
        const std::string output = dir.File("out/" + name);
        if (input == corrupt) {
            EXPECT_FALSE(Exists(output));
            continue;
        }
        SCOPED_TRACE(input + " -> " + name);
        ASSERT_TRUE(Exists(output));
        // A BMP output holds the input's block unchanged.
        EXPECT_TRUE(LibraryBlock(output) == LibraryBlock(input));
        ++converted;
    }
    EXPECT_EQ(converted, total - 1);
    if (test::HaveCorpus()) {
        EXPECT_GT(converted, 150u);
    }
}

TEST_F(Batch, SameNamesGetSuffixesAndNothingIsOverwritten) {
    test::TempDir dir;
    const Bytes sample = test::ReadWholeFile(kSample);
    ASSERT_EQ(::mkdir(dir.File("a").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.File("b").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.File("out").c_str(), 0700), 0);
    // Two different images called x, and one called x-2 that must not take
    // the second x's place or lose its own.
    Bytes other = sample;
    other[14 + 40] ^= 0xFF;  // another first colour
    const std::string first = dir.Write("a/x.bmp", sample);
    const std::string second = dir.Write("b/x.bmp", other);
    const std::string third = dir.Write("a/x-2.bmp", sample);
    // An input inside the output folder keeps its place as well.
    const std::string inside = dir.Write("out/y.bmp", other);

    const CliRun run = Grafio("convert --to bmp --out-dir " + ShellQuote(dir.File("out")) + " " + ShellQuote(first) +
                                  " " + ShellQuote(second) + " " + ShellQuote(third) + " " + ShellQuote(inside),
                              dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "converted 4 of 4 files\n");
    EXPECT_EQ(test::ReadWholeFile(dir.File("out/x.bmp")), sample);
    EXPECT_EQ(test::ReadWholeFile(dir.File("out/x-2.bmp")), other);
    EXPECT_EQ(test::ReadWholeFile(dir.File("out/x-2-2.bmp")), sample);
    EXPECT_EQ(test::ReadWholeFile(dir.File("out/y-2.bmp")), other);
    EXPECT_EQ(test::ReadWholeFile(inside), other);
    EXPECT_NE(run.err.find("'" + second + "' is written as '" + dir.File("out") + "/x-2.bmp'"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("is one of the inputs"), std::string::npos) << run.err;
}

TEST_F(Batch, WrongCommandLinesAreUsageErrors) {
    test::TempDir dir;
    const std::string out = ShellQuote(dir.File("out"));
    const std::string sample = ShellQuote(kSample);
    const struct {
        std::string args;
        const char* message;
    } cases[] = {
        {"convert --out-dir " + out, "convert --out-dir takes at least one input file"},
        {"convert " + sample + " --out-dir", "option '--out-dir' needs a value"},
        {"convert -j 0 --out-dir " + out + " " + sample, "-j takes a number of files from 1 to 256"},
        {"convert -j many --out-dir " + out + " " + sample, "-j takes a number of files from 1 to 256"},
        {"convert -j 999 --out-dir " + out + " " + sample, "-j takes a number of files from 1 to 256"},
        {"convert --to tiff --out-dir " + out + " " + sample, "cannot convert to 'tiff' (bmp or png)"},
        {"convert --frobnicate --out-dir " + out + " " + sample, "unknown option '--frobnicate'"},
        {"convert --to png " + sample + " a.png b.png", "convert takes an input and an output file"},
        {"info --jsn " + sample, "unknown option '--jsn'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun run = Grafio(c.args, dir);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.find("grafio: " + std::string(c.message) + " (see 'grafio "), 0u) << run.err;
        EXPECT_FALSE(Exists(dir.File("out"))) << "nothing done";
    }
}

TEST_F(Batch, OptionsMayComeAnywhereAndDashDashEndsThem) {
    test::TempDir dir;
    const std::string dashed = dir.Write("-x.bmp", test::ReadWholeFile(kSample));
    // -x.bmp after "--" is a file name; run from `dir` so that it is found.
    const std::string command = "cd " + ShellQuote(dir.path()) + " && " + ShellQuote(GRAFIO_CLI_PATH) + " convert " +
                                ShellQuote(kSample) + " --out-dir=out -j2 --to=png -- -x.bmp > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(Exists(dir.File("out/grafio.png")));
    EXPECT_TRUE(Exists(dir.File("out/-x.png")));
    EXPECT_TRUE(Exists(dashed));
}

TEST_F(Batch, AnOutputFolderThatCannotBeMadeFailsTheBatch) {
    test::TempDir dir;
    const std::string file = dir.Write("file", Bytes{1});
    const CliRun run = Grafio("convert --out-dir " + ShellQuote(file) + " " + ShellQuote(kSample), dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "grafio: cannot use '" + file + "' as the output folder: not a folder\n");
    // Missing parents are made.
    const CliRun nested = Grafio("convert --out-dir " + ShellQuote(dir.File("a/b/c")) + " " + ShellQuote(kSample), dir);
    EXPECT_EQ(nested.status, 0) << nested.err;
    EXPECT_TRUE(Exists(dir.File("a/b/c/grafio.bmp")));
}

// Reads what the program writes to the terminal until `want` shows or the
// time runs out.
bool ReadUntil(int terminal, std::string& seen, const std::string& want, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (seen.find(want) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd ready{terminal, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(terminal, buffer, sizeof buffer);
        if (got <= 0) return seen.find(want) != std::string::npos;  // the program has gone
        seen.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

// On a terminal a slow batch shows a bar, keeps messages above it and
// erases it before the summary. The second input is a named pipe that holds
// the batch up until the test has seen the bar.
TEST_F(Batch, ShowsAProgressBarOnATerminal) {
    test::TempDir dir;
    const std::string pipe = dir.File("slow.img");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Open both ends here, so that the program's opens never wait and its
    // first read waits for data.
    const int feed = ::open(pipe.c_str(), O_RDWR);
    ASSERT_GE(feed, 0);
    const std::string out = dir.File("out");

    int terminal = -1;
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl(GRAFIO_CLI_PATH, "grafio", "convert", "--out-dir", out.c_str(), kSample.c_str(), pipe.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string seen;
    const bool barShown = ReadUntil(terminal, seen, "converting 1/2 [", std::chrono::seconds(30));
    // Three bytes of no known format: the second file fails and the batch ends.
    EXPECT_EQ(::write(feed, "xyz", 3), 3);
    ReadUntil(terminal, seen, "could not be read", std::chrono::seconds(30));
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the program did not end";
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            break;
        }
        ReadUntil(terminal, seen, "\n\n\n\n", std::chrono::seconds(1));  // drain while waiting
    }
    ::close(feed);
    ::close(terminal);

    EXPECT_TRUE(barShown) << seen;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const size_t bar = seen.find("converting 1/2 [");
    const size_t message = seen.find("grafio: cannot tell the format of '" + pipe + "'");
    const size_t summary = seen.find("converted 1 of 2 files; 1 could not be read");
    ASSERT_NE(bar, std::string::npos) << seen;
    ASSERT_NE(message, std::string::npos) << seen;
    ASSERT_NE(summary, std::string::npos) << seen;
    EXPECT_LT(bar, message);
    EXPECT_LT(message, summary);
    // The message starts on a cleared line and the summary too.
    EXPECT_EQ(seen.substr(message - 4, 4), "\r\033[K") << seen;
    EXPECT_EQ(seen.substr(summary - 4, 4), "\r\033[K") << seen;
    EXPECT_TRUE(Exists(dir.File("out/grafio.bmp")));
}

}  // namespace
}  // namespace grafio
