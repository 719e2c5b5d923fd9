// What grafio says about its command line: each command's own help, one
// line for a wrong command line, and a folder named as an input.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/cli/cli_fixtures.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::CliRun;
using test::Grafio;
using test::ShellQuote;

TEST(CommandLine, EachCommandHasItsOwnHelp) {
    test::TempDir dir;
    const struct {
        const char* args;
        const char* usage;     // how the help starts
        const char* mentions;  // an option only that command has
    } cases[] = {
        {"convert --help", "usage: grafio convert [--to bmp|png] [--all-frames] [--png-level N] [--max-pixels N] INPUT OUTPUT\n", "--out-dir DIR"},
        {"convert -h", "usage: grafio convert [--to bmp|png] [--all-frames] [--png-level N] [--max-pixels N] INPUT OUTPUT\n", "--out-dir DIR"},
        {"convert a.gif --help b.bmp", "usage: grafio convert [--to bmp|png] [--all-frames] [--png-level N] [--max-pixels N] INPUT OUTPUT\n", "-j N"},
        {"info --help", "usage: grafio info [--json] [--colours] [--max-pixels N] INPUT...\n", "--json"},
        {"info -h x.gif", "usage: grafio info [--json] [--colours] [--max-pixels N] INPUT...\n", "--colours"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun run = Grafio(c.args, dir);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out.rfind(c.usage, 0), 0u) << run.out;
        EXPECT_NE(run.out.find(c.mentions), std::string::npos) << run.out;
    }
    // The whole program's help names every command and the way to each one's.
    const CliRun all = Grafio("--help", dir);
    EXPECT_EQ(all.status, 0);
    for (const char* part : {"grafio convert [--to bmp|png] [--all-frames] [--png-level N] [--max-pixels N] INPUT OUTPUT", "grafio info [--json]", "--out-dir DIR",
                             "--colours", "grafio COMMAND --help"})
        EXPECT_NE(all.out.find(part), std::string::npos) << part;
    EXPECT_EQ(Grafio("convert --help", dir).out, Grafio("convert -h", dir).out);
    EXPECT_NE(Grafio("convert --help", dir).out, Grafio("info --help", dir).out);
}

// A wrong command line gets one line: what is wrong, and where the help is.
TEST(CommandLine, AUsageErrorIsOneLinePointingToTheHelp) {
    test::TempDir dir;
    const std::string sample = ShellQuote(test::kSampleDir + "grafio.gif");
    const struct {
        std::string args;
        std::string line;
    } cases[] = {
        {"", "grafio: no command given (see 'grafio --help')"},
        {"frobnicate", "grafio: unknown command 'frobnicate' (see 'grafio --help')"},
        {"--frobnicate", "grafio: unknown command '--frobnicate' (see 'grafio --help')"},
        {"convert --frobnicate " + sample + " out.bmp",
         "grafio: unknown option '--frobnicate' (see 'grafio convert --help')"},
        {"convert " + sample, "grafio: convert takes an input and an output file (see 'grafio convert --help')"},
        {"convert --to tiff " + sample + " out.bmp",
         "grafio: cannot convert to 'tiff' (bmp or png) (see 'grafio convert --help')"},
        {"convert -j", "grafio: option '--jobs' needs a value (see 'grafio convert --help')"},
        {"info", "grafio: info takes at least one file (see 'grafio info --help')"},
        {"info --jsn " + sample, "grafio: unknown option '--jsn' (see 'grafio info --help')"},
        {"info --help=yes", "grafio: unknown option '--help=yes' (see 'grafio info --help')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun run = Grafio(c.args, dir);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, c.line + "\n");
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(test::EntriesOf(dir.path()), std::vector<std::string>{});
}

TEST(CommandLine, AFolderGivenAsInputIsSaidToBeOne) {
    test::TempDir dir;
    // Named like an image, so that the extension does not decide the message.
    const std::string folder = dir.File("photos.gif");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string said = "grafio: cannot open '" + folder + "': Is a directory\n";
    const struct {
        std::string args;
        std::string out;
    } cases[] = {
        {"convert " + ShellQuote(folder) + " " + ShellQuote(dir.File("out.bmp")), ""},
        {"info " + ShellQuote(folder), ""},
        {"info --json " + ShellQuote(folder),
         "{\"path\": \"" + folder + "\", \"error\": \"cannot open '" + folder + "': Is a directory\"}\n"},
        {"convert --out-dir " + ShellQuote(dir.File("out")) + " " + ShellQuote(folder),
         "converted 0 of 1 file; 1 could not be read\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun run = Grafio(c.args, dir);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, said);
        EXPECT_EQ(run.out, c.out);
    }
    EXPECT_FALSE(test::EntryType(dir.File("out.bmp")));
}

}  // namespace
}  // namespace grafio
