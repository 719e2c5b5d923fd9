// The host's inputs that are not regular files, its standard streams, its
// pixel limit and the reasons it prints: "-" reads standard input and writes
// standard output; a FIFO, a pipe or a process substitution is read once,
// into memory, for every format; an image beyond --max-pixels is refused at
// once, saying why.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "tests/cli/cli_fixtures.h"
#include "tests/support/simple_images.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/hostile_inputs.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;
using test::CliRun;
using test::Grafio;
using test::ShellQuote;

const char* const kSamples[] = {"grafio.gif", "grafio.pcx", "grafio.bmp"};

// Runs `command` in `dir` through bash (for process substitution) with
// grafio as $G, capturing stdout; stderr goes to the captured file of
// `dir`. Ends it after 60 s, so a host that waits forever fails instead of
// hanging.
CliRun Bash(const std::string& command, const test::TempDir& dir) {
    const std::string err = dir.File("stderr.txt");
    const std::string script =
        "G=" + ShellQuote(GRAFIO_CLI_PATH) + "; cd " + ShellQuote(dir.path()) + " || exit 99; " + command;
    CliRun run = test::RunCommand("timeout 60 bash -c " + ShellQuote(script) + " 2>" + ShellQuote(err));
    const Bytes bytes = test::ReadWholeFile(err);
    run.err.assign(bytes.begin(), bytes.end());
    return run;
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// What the host makes of the sample as a regular file.
std::string ConvertedFile(const std::string& sample, const std::string& kind, const test::TempDir& dir) {
    const std::string out = dir.File("reference." + kind);
    const CliRun run = Grafio("convert " + ShellQuote(test::kSampleDir + sample) + " " + ShellQuote(out), dir);
    EXPECT_EQ(run.status, 0) << run.err;
    return Text(test::ReadWholeFile(out));
}

std::string InfoLine(const std::string& path, const test::TempDir& dir) {
    return Grafio("info " + ShellQuote(path), dir).out;
}

TEST(StandardStreams, DashReadsStandardInputOfEveryFormat) {
    test::TempDir dir;
    for (const char* sample : kSamples) {
        SCOPED_TRACE(sample);
        const std::string path = test::kSampleDir + sample;
        const std::string expected = ConvertedFile(sample, "bmp", dir);
        // No name, no extension: the signature alone tells the format.
        const CliRun run = Bash("$G convert - out.bmp < " + ShellQuote(path) + " && cat out.bmp; rm -f out.bmp", dir);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.out == expected);
        const CliRun info = Bash("cat " + ShellQuote(path) + " | $G info -", dir);
        const std::string fileLine = InfoLine(path, dir);
        EXPECT_EQ(info.out, "-" + fileLine.substr(path.size())) << info.err;
    }
}

TEST(StandardStreams, DashWritesStandardOutputGivenTheKind) {
    test::TempDir dir;
    for (const std::string kind : {"bmp", "png"}) {
        const std::string expected = ConvertedFile("grafio.pcx", kind, dir);
        const CliRun run =
            Grafio("convert --to " + kind + " " + ShellQuote(test::kSampleDir + "grafio.pcx") + " -", dir);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.out == expected) << kind;
        // Both ends at once.
        const CliRun piped = Bash(
            "cat " + ShellQuote(test::kSampleDir + "grafio.pcx") + " | $G convert --to " + kind + " - - | cat", dir);
        EXPECT_TRUE(piped.out == expected) << kind << ": " << piped.err;
    }
    const CliRun bare = Grafio("convert " + ShellQuote(test::kSampleDir + "grafio.gif") + " -", dir);
    EXPECT_EQ(bare.status, 2);
    EXPECT_EQ(bare.out, "");
    EXPECT_NE(bare.err.find("writing to standard output needs --to bmp or --to png"), std::string::npos) << bare.err;
}

// A FIFO is opened once, waits for its writer as cat does, and is read
// into memory: the PCX and BMP readers seek. Its name need not say what it
// holds.
TEST(StandardStreams, AFifoIsReadOnceForEveryFormat) {
    for (const char* sample : kSamples) {
        for (const char* name : {"image.fifo", "image"}) {
            SCOPED_TRACE(std::string(sample) + " through " + name);
            test::TempDir dir;
            const std::string fifo = dir.File(name);
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
            const std::string path = test::kSampleDir + sample;
            const std::string fileLine = InfoLine(path, dir);
            for (const std::string& command :
                 {"info " + ShellQuote(fifo), "convert " + ShellQuote(fifo) + " out.bmp"}) {
                // The writer comes after the program has opened the FIFO.
                const CliRun run = Bash("(sleep 0.1; cat " + ShellQuote(path) + " > " + ShellQuote(fifo) + ") & $G " +
                                            command + "; s=$?; wait; exit $s",
                                        dir);
                EXPECT_EQ(run.status, 0) << run.err;
                if (command.rfind("info", 0) == 0) {
                    EXPECT_EQ(run.out, fifo + fileLine.substr(path.size()));
                }
            }
            EXPECT_TRUE(Text(test::ReadWholeFile(dir.File("out.bmp"))) == ConvertedFile(sample, "bmp", dir));
        }
    }
}

TEST(StandardStreams, ProcessSubstitutionAndPipesWork) {
    test::TempDir dir;
    for (const char* sample : kSamples) {
        SCOPED_TRACE(sample);
        const std::string path = test::kSampleDir + sample;
        const std::string fileLine = InfoLine(path, dir);
        const CliRun run = Bash("$G info <(cat " + ShellQuote(path) + ")", dir);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(fileLine.substr(path.size())), std::string::npos) << run.out;
        const CliRun converted = Bash("$G convert --to bmp <(cat " + ShellQuote(path) + ") -", dir);
        EXPECT_TRUE(converted.out == ConvertedFile(sample, "bmp", dir)) << converted.err;
    }
}

TEST(StandardStreams, AnInputOfNoKnownFormatSaysSo) {
    test::TempDir dir;
    const CliRun run = Bash("printf 'hello' | $G info -", dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "grafio: cannot tell the format of standard input (not GIF, PCX or BMP)\n");
    // A device is judged by its first bytes, not read to its end.
    const CliRun device = Grafio("info /dev/zero", dir);
    EXPECT_EQ(device.status, 1);
    EXPECT_EQ(device.err, "grafio: cannot tell the format of '/dev/zero' (not GIF, PCX or BMP)\n");
}

TEST(PixelLimit, TinyFilesAnnouncingHugeImagesAreRefusedAtOnce) {
    test::TempDir dir;
    // 65535 x 65535 (a 4 GiB block) from 490 bytes; 8192 x 65535 (268 MB) from 141.
    const std::string huge = dir.Write("huge.gif", test::EncodeTinyHugeGif(65535, 65535, 32));
    const std::string tall = dir.Write("tall.gif", test::EncodeTinyHugeGif(8192, 65535, 4));
    for (const auto& [path, pixels] :
         {std::pair{huge, std::string("4294836225")}, std::pair{tall, std::string("536862720")}}) {
        SCOPED_TRACE(path);
        for (const std::string& output : {std::string("out.bmp"), std::string("out.png")}) {
            const CliRun run = Grafio("convert " + ShellQuote(path) + " " + ShellQuote(dir.File(output)), dir);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, "grafio: cannot read '" + path + "': image of " + pixels +
                                   " pixels is larger than the limit of 268435456 pixels (--max-pixels sets the "
                                   "limit, 0 lifts it)\n");
            EXPECT_FALSE(test::ReadWholeFile(dir.File(output)).size() > 0);
        }
        const CliRun info = Bash("$G info - < " + ShellQuote(path), dir);
        EXPECT_EQ(info.status, 1);
        EXPECT_NE(info.err.find("cannot read standard input: image of " + pixels + " pixels"), std::string::npos);
    }
}

TEST(PixelLimit, TheOptionSetsTheBoundaryForEveryFormat) {
    test::TempDir dir;
    // The samples are 160 x 96.
    for (const char* sample : kSamples) {
        SCOPED_TRACE(sample);
        const std::string path = ShellQuote(test::kSampleDir + sample);
        EXPECT_EQ(Grafio("info --max-pixels 15360 " + path, dir).status, 0);
        EXPECT_EQ(Grafio("info --max-pixels 15361 " + path, dir).status, 0);
        EXPECT_EQ(Grafio("info --max-pixels 0 " + path, dir).status, 0);
        const CliRun below = Grafio("convert --max-pixels 15359 " + path + " " + ShellQuote(dir.File("x.bmp")), dir);
        EXPECT_EQ(below.status, 1);
        EXPECT_NE(below.err.find("image of 15360 pixels is larger than the limit of 15359 pixels"), std::string::npos)
            << below.err;
        const CliRun batch = Grafio(
            "convert --max-pixels=15359 -j 2 --out-dir " + ShellQuote(dir.File("out")) + " " + path + " " + path, dir);
        EXPECT_EQ(batch.status, 1) << "every worker thread has the limit";
        EXPECT_EQ(batch.out, "converted 0 of 2 files; 2 could not be read\n");
    }
    for (const char* wrong : {"-1", "lots", "", "99999999999999999999"}) {
        const CliRun run = Grafio("info --max-pixels " + ShellQuote(wrong) + " x.gif", dir);
        EXPECT_EQ(run.status, 2) << wrong;
        EXPECT_NE(run.err.find("--max-pixels takes a number of pixels"), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace grafio
