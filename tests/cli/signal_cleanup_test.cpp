// grafio convert stopped from outside: by a signal that ends it, or by the
// file-size limit. Neither may leave its temporary file behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/cli_fixtures.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;
using test::EntriesOf;

struct Limit {
    int resource;
    rlim_t value;
};

// Starts grafio with `args` under the given limits, its stdout and stderr
// into `errFile`. No core file even for a signal that would dump one.
pid_t Start(const std::vector<std::string>& args, std::vector<Limit> limits, const std::string& errFile) {
    limits.push_back({RLIMIT_CORE, 0});
    std::vector<std::string> words = {GRAFIO_CLI_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err < 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        for (const Limit& limit : limits) {
            const rlimit value{limit.value, limit.value};
            if (::setrlimit(limit.resource, &value) != 0) ::_exit(126);
        }
        ::dup2(err, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(err);
    return child;
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// QUIT ends a program as INT, TERM and HUP do (and would dump its core):
// each of them removes the temporary file on the way.
TEST(SignalCleanup, EndingSignalsLeaveNoTemporaryFile) {
    test::TempDir dir;
    const std::string input = dir.Write("noise.bmp", test::NoiseBitmap(3000, 3000));
    const std::string output = dir.File("out.png");
    for (const int signal : {SIGQUIT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const pid_t child = Start({"convert", input, output}, {}, dir.File("stderr.txt"));
        ASSERT_GT(child, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool seen = false;
        int status = 0;
        while (!(seen = test::HasTemporaryOf(dir.path(), "out.png")) && std::chrono::steady_clock::now() < deadline) {
            ASSERT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the conversion ended before it could be stopped";
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ASSERT_TRUE(seen);
        ASSERT_EQ(::kill(child, signal), 0);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
        EXPECT_EQ(EntriesOf(dir.path()), std::vector<std::string>{"noise.bmp"});
    }
}

// A write past the file-size limit (ulimit -f) is a failed write like any
// other: exit status 1, the reason on stderr, no temporary file, and an
// earlier output as it was.
TEST(SignalCleanup, TheFileSizeLimitIsAFailedWrite) {
    test::TempDir dir;
    const std::string input = dir.Write("noise.bmp", test::NoiseBitmap(64, 64));  // 12 KiB of pixels
    constexpr rlim_t kLimit = 4096;
    const struct {
        std::vector<std::string> args;
        const char* output;
        std::string message;
    } cases[] = {
        {{"convert", input, dir.File("out.bmp")}, "out.bmp",
         "grafio: cannot write '" + dir.File("out.bmp") + "': File too large\n"},
        {{"convert", input, dir.File("out.png")}, "out.png",
         "grafio: cannot write '" + dir.File("out.png") + "': File too large\n"},
        {{"convert", "--out-dir", dir.File("batch"), input}, "batch/noise.bmp", ""},
    };
    const Bytes earlier = {1, 2, 3};
    dir.Write("out.png", earlier);
    ASSERT_EQ(::mkdir(dir.File("batch").c_str(), 0755), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const pid_t child = Start(c.args, {{RLIMIT_FSIZE, kLimit}}, dir.File("stderr.txt"));
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const std::string err = Text(test::ReadWholeFile(dir.File("stderr.txt")));
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 1) << err;
        if (c.message.empty()) {
            EXPECT_NE(err.find("File too large"), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, c.message);
        }
        EXPECT_EQ(EntriesOf(dir.path()), (std::vector<std::string>{"batch", "noise.bmp", "out.png"}));
        EXPECT_EQ(EntriesOf(dir.File("batch")), std::vector<std::string>{});
        EXPECT_EQ(test::ReadWholeFile(dir.File("out.png")), earlier);
    }
}

}  // namespace
}  // namespace grafio
