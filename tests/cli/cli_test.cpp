// The command-line host, run as a user would run it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/cli/cli_runner.h"
#include "tests/support/bmp_files.h"
#include "tests/support/hostile_inputs.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;
using test::CliRun;
using test::Exists;
using test::Grafio;
using test::ShellQuote;

// Names in `dir` other than the captured stderr: temporary files must not stay.
std::vector<std::string> Leftovers(const test::TempDir& dir, const std::vector<std::string>& expected) {
    std::vector<std::string> extra;
    const std::string listing = dir.File("listing.txt");
    std::string command = "ls -A " + ShellQuote(dir.path()) + " > " + ShellQuote(listing);
    if (std::system(command.c_str()) != 0) return {"<ls failed>"};
    const Bytes bytes = test::ReadWholeFile(listing);
    std::string name;
    for (char c : std::string(bytes.begin(), bytes.end())) {
        if (c != '\n') {
            name += c;
            continue;
        }
        bool known = name == "stderr.txt" || name == "listing.txt";
        for (const std::string& e : expected) known = known || name == e;
        if (!known) extra.push_back(name);
        name.clear();
    }
    return extra;
}

const std::string kSamples = std::string(GRAFIO_SOURCE_DIR) + "/samples/";

TEST(Cli, ConvertRoundTripsABitmapByteForByte) {
    test::TempDir dir;
    std::vector<std::string> inputs = {kSamples + "grafio.bmp"};
    if (test::HaveCorpus()) {
        // Real encoders' files whose file header is consistent.
        for (const char* name :
             {"bmpsuite-2.8-images/bmpsuite-2.8/g/pal8.bmp", "bmpsuite-2.8-images/bmpsuite-2.8/g/rgb24.bmp",
              "bmpsuite-2.8-images/bmpsuite-2.8/g/pal1.bmp", "bmpsuite-2.8-images/bmpsuite-2.8/g/pal8os2.bmp",
              "bmpsuite-2.8-images/bmpsuite-2.8/g/pal8rle.bmp", "bmpsuite-2.8-images/bmpsuite-2.8/g/rgb16-565.bmp",
              "bmpsuite-2.8-images/bmpsuite-2.8/q/pal8offs.bmp", "wuffs/hat.bmp"})
            inputs.push_back(test::CorpusDir() + "/" + name);
    }
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        const std::string output = dir.File("out.bmp");
        CliRun run = Grafio("convert " + ShellQuote(input) + " " + ShellQuote(output), dir);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(test::ReadWholeFile(output) == test::ReadWholeFile(input));
        EXPECT_EQ(Leftovers(dir, {"out.bmp"}), std::vector<std::string>{});
    }
}

TEST(Cli, ConvertFailuresExitNonZeroAndLeaveNoOutput) {
    test::TempDir dir;
    const std::string junk = dir.Write("junk.gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0});
    const std::string text = dir.Write("notes.txt", Bytes{'h', 'i'});
    const std::string output = dir.File("out.bmp");
    struct Case {
        std::string args;
        std::string message;
    } cases[] = {
        {"convert " + ShellQuote(dir.File("absent.gif")) + " " + ShellQuote(output), "cannot open"},
        {"convert " + ShellQuote(junk) + " " + ShellQuote(output), "cannot read '" + junk + "': "},
        {"convert " + ShellQuote(text) + " " + ShellQuote(output), "cannot tell the format"},
        {"convert " + ShellQuote(kSamples + "grafio.bmp") + " " + ShellQuote(dir.File("no/such/dir/out.bmp")),
         "cannot write"},
        {"convert " + ShellQuote(kSamples + "grafio.bmp"), "takes an input and an output"},
    };
    for (const Case& c : cases) {
        CliRun run = Grafio(c.args, dir);
        EXPECT_NE(run.status, 0) << c.args;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("grafio: "), 0u) << "one clear line: " << run.err;
        EXPECT_FALSE(Exists(output)) << c.args;
        EXPECT_EQ(Leftovers(dir, {"junk.gif", "notes.txt"}), std::vector<std::string>{});
    }
}

TEST(Cli, ConvertNeverClobbersItsInputOrAnOutputOnFailure) {
    test::TempDir dir;
    const Bytes original = test::ReadWholeFile(kSamples + "grafio.bmp");
    const std::string input = dir.Write("in.bmp", original);
    CliRun same = Grafio("convert " + ShellQuote(input) + " " + ShellQuote(input), dir);
    EXPECT_NE(same.status, 0);
    EXPECT_NE(same.err.find("refusing to overwrite"), std::string::npos) << same.err;
    EXPECT_TRUE(test::ReadWholeFile(input) == original);

    // Through another name for the same file.
    const std::string link = dir.File("link.bmp");
    ASSERT_EQ(::symlink(input.c_str(), link.c_str()), 0);
    EXPECT_NE(Grafio("convert " + ShellQuote(input) + " " + ShellQuote(link), dir).status, 0);
    EXPECT_TRUE(test::ReadWholeFile(input) == original);

    // A failed conversion leaves an existing output as it was.
    const std::string existing = dir.Write("existing.bmp", Bytes{1, 2, 3});
    const std::string bad = dir.Write("bad.bmp", Bytes{'B', 'M', 0});
    EXPECT_NE(Grafio("convert " + ShellQuote(bad) + " " + ShellQuote(existing), dir).status, 0);
    EXPECT_EQ(test::ReadWholeFile(existing), (Bytes{1, 2, 3}));
}

// A 24-bit bitmap of noise: slow to compress, so a PNG conversion of it
// runs long enough to be interrupted.
Bytes NoiseBitmap(uint32_t width, uint32_t height) {
    Bytes rows(size_t{test::bmp::BmpStride(width, 24)} * height);
    uint32_t seed = 12345;
    for (uint8_t& byte : rows) {
        seed = seed * 1664525 + 1013904223;
        byte = static_cast<uint8_t>(seed >> 24);
    }
    return test::bmp::InfoBmp(static_cast<int32_t>(width), static_cast<int32_t>(height), 24, {}, rows);
}

bool HasTemporaryOf(const std::string& dirPath, const std::string& target) {
    DIR* dir = ::opendir(dirPath.c_str());
    if (dir == nullptr) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(dir))
        found = found || std::string(entry->d_name).rfind(target + ".tmp-", 0) == 0;
    ::closedir(dir);
    return found;
}

TEST(Cli, AnInterruptedConversionLeavesNoTemporaryFile) {
    test::TempDir dir;
    const std::string input = dir.Write("noise.bmp", NoiseBitmap(3000, 3000));
    const std::string output = dir.File("out.png");
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        std::string program = GRAFIO_CLI_PATH, command = "convert";
        std::vector<char*> argv = {program.data(), command.data(), const_cast<char*>(input.c_str()),
                                   const_cast<char*>(output.c_str()), nullptr};
        pid_t child;
        ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        // Wait until the temporary file exists, then interrupt.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool seen = false;
        int status = 0;
        while (!(seen = HasTemporaryOf(dir.path(), "out.png")) && std::chrono::steady_clock::now() < deadline) {
            ASSERT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the conversion ended before it could be interrupted";
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ASSERT_TRUE(seen);
        ASSERT_EQ(::kill(child, signal), 0);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
        EXPECT_FALSE(HasTemporaryOf(dir.path(), "out.png"));
        EXPECT_FALSE(Exists(output));
    }
}

TEST(Cli, InfoDescribesABitmap) {
    test::TempDir dir;
    CliRun run = Grafio("info " + ShellQuote(kSamples + "grafio.bmp"), dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("BMP, 160 x 96, 8 bits per pixel, 256 colour entries, stride 160, block 16424 bytes"),
              std::string::npos)
        << run.out;
}

TEST(Cli, InfoReportsBlocksItCannotDescribeWithoutReadingPastThem) {
    test::TempDir dir;
    // A BITMAPINFOHEADER that claims a large colour table the body does not hold.
    test::ByteWriter file;
    file.text("BM").u32(0).u32(0).u32(54).u32(40).u32(4).u32(4).u16(1).u16(8).u32(0).u32(0).u32(0).u32(0).u32(200).u32(
        0);
    const std::string path = dir.Write("short.bmp", file.bytes());
    CliRun run = Grafio("info " + ShellQuote(path), dir);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("colour table runs past the end of the block"), std::string::npos) << run.err;
    // An unknown header size.
    test::ByteWriter odd;
    odd.text("BM").u32(0).u32(0).u32(0).u32(77).fill(80, 0);
    const std::string oddPath = dir.Write("odd.bmp", odd.bytes());
    run = Grafio("info " + ShellQuote(oddPath), dir);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("unknown bitmap header size 77"), std::string::npos) << run.err;
}

// Every image file the tests start from (hostile_inputs.h: the generated
// files, the samples and, when present, the corpus), each under a name of
// its format.
TEST(Cli, InfoSurvivesEveryImageFile) {
    test::TempDir dir;
    std::string args = "info";
    size_t count = 0;
    for (test::ImageFormat format : test::kImageFormats)
        for (const test::HostileInput& file : test::HostileInputs(format))
            args += " " + ShellQuote(dir.Write(std::to_string(count++) + "." + test::FormatName(format), file.bytes));
    CliRun run = Grafio(args, dir);
    EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status << run.err.substr(0, 2000);
    EXPECT_GT(run.out.size(), 0u);
}

TEST(Cli, HelpAndVersion) {
    test::TempDir dir;
    CliRun help = Grafio("--help", dir);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: grafio convert"), std::string::npos);
    CliRun version = Grafio("--version", dir);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "grafio " GRAFIO_VERSION_STRING "\n");
    CliRun none = Grafio("", dir);
    EXPECT_EQ(none.status, 2);
    CliRun unknown = Grafio("frobnicate", dir);
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("unknown command 'frobnicate'"), std::string::npos);
}

}  // namespace
}  // namespace grafio
