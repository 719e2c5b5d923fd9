// grafio convert into outputs that are not plain files: a symbolic link
// keeps pointing where it did and its target gets the image; a FIFO or a
// character device is written into and stays what it was; anything else is
// left alone.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/cli/cli_fixtures.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;
using test::CliRun;
using test::EntriesOf;
using test::EntryType;
using test::Grafio;
using test::ShellQuote;

const std::string kInput = test::kSampleDir + "grafio.gif";

// What `grafio convert` writes for the sample as a regular file.
Bytes ReferenceOutput(const std::string& extension) {
    test::TempDir dir;
    const std::string out = dir.File("reference." + extension);
    const CliRun run = Grafio("convert " + ShellQuote(kInput) + " " + ShellQuote(out), dir);
    EXPECT_EQ(run.status, 0) << run.err;
    return test::ReadWholeFile(out);
}

CliRun Convert(const std::string& output, const test::TempDir& dir) {
    return Grafio("convert " + ShellQuote(kInput) + " " + ShellQuote(output), dir);
}

std::string LinkText(const std::string& link) {
    char text[4096];
    const ssize_t length = ::readlink(link.c_str(), text, sizeof text);
    return length < 0 ? std::string() : std::string(text, static_cast<size_t>(length));
}

// Restores a folder's permissions at the end of a test, so that it can be
// removed.
struct Writable {
    std::string path;
    ~Writable() { ::chmod(path.c_str(), 0755); }
};

TEST(OutputTarget, ALinkStaysAndTheFileItPointsToGetsTheImage) {
    const Bytes bmp = ReferenceOutput("bmp");
    const Bytes png = ReferenceOutput("png");
    test::TempDir dir;
    const std::string links = dir.File("links"), store = dir.File("store");
    ASSERT_EQ(::mkdir(links.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(store.c_str(), 0755), 0);
    dir.Write("store/old.bmp", Bytes{1, 2, 3});
    const struct {
        const char* link;
        std::string pointsTo;
        const char* written;  // in store/
        const Bytes& expected;
    } cases[] = {
        {"relative.bmp", "../store/old.bmp", "old.bmp", bmp},
        {"absolute.bmp", store + "/old.bmp", "old.bmp", bmp},
        {"dangling.bmp", "../store/new.bmp", "new.bmp", bmp},
        {"chain.bmp", "relative.bmp", "old.bmp", bmp},
        // The output kind comes from the name given, not from the target's.
        {"picture.png", "../store/picture.bmp", "picture.bmp", png},
    };
    for (const auto& c : cases)
        ASSERT_EQ(::symlink(c.pointsTo.c_str(), (links + "/" + c.link).c_str()), 0) << c.link;
    const std::vector<std::string> linkNames = EntriesOf(links);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const std::string link = links + "/" + c.link;
        const CliRun run = Convert(link, dir);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(EntryType(link), S_IFLNK);
        EXPECT_EQ(LinkText(link), c.pointsTo);
        EXPECT_EQ(test::ReadWholeFile(store + "/" + c.written), c.expected);
        EXPECT_EQ(EntriesOf(links), linkNames) << "nothing made or left beside the links";
    }
    EXPECT_EQ(EntriesOf(store), (std::vector<std::string>{"new.bmp", "old.bmp", "picture.bmp"}))
        << "no temporary file left beside the targets";
}

TEST(OutputTarget, ALinkThatLeadsNowhereUsableIsAFailureAndStays) {
    test::TempDir dir;
    const std::string folder = dir.File("folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const struct {
        const char* link;
        const char* pointsTo;
        const char* message;
    } cases[] = {
        {"loop-a.bmp", "loop-b.bmp", "Too many levels of symbolic links"},
        {"loop-b.bmp", "loop-a.bmp", "Too many levels of symbolic links"},
        {"to-folder.bmp", "folder", "Is a directory"},
    };
    for (const auto& c : cases) ASSERT_EQ(::symlink(c.pointsTo, dir.File(c.link).c_str()), 0);
    const std::vector<std::string> before = EntriesOf(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const CliRun run = Convert(dir.File(c.link), dir);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "grafio: cannot write '" + dir.File(c.link) + "': " + c.message + "\n");
        EXPECT_EQ(LinkText(dir.File(c.link)), c.pointsTo);
        EXPECT_EQ(EntriesOf(dir.path()), before);
        EXPECT_EQ(EntriesOf(folder), std::vector<std::string>{});
    }
}

// A FIFO gets the bytes a regular file would, and stays a FIFO. It lies in
// a folder nobody may write to (as /dev is to a user), which a temporary
// file beside it would need.
TEST(OutputTarget, AFifoIsWrittenIntoAndStays) {
    for (const char* extension : {"bmp", "png"}) {
        SCOPED_TRACE(extension);
        const Bytes expected = ReferenceOutput(extension);
        test::TempDir dir;
        const std::string locked = dir.File("locked");
        ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
        const std::string fifo = locked + "/pipe." + extension;
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
        Writable restore{locked};
        // A reader that gives up after a while, so that a program that never
        // opens the FIFO fails the test instead of hanging it.
        const std::string got = dir.File("got");
        const std::string command = "timeout 20 cat " + ShellQuote(fifo) + " > " + ShellQuote(got) + " & " +
                                    ShellQuote(GRAFIO_CLI_PATH) + " convert " + ShellQuote(kInput) + " " +
                                    ShellQuote(fifo) + " 2>" + ShellQuote(dir.File("stderr.txt")) +
                                    "; status=$?; [ -p " + ShellQuote(fifo) + " ] || kill $!; wait; exit $status";
        const CliRun run = test::RunCommand(command);
        const Bytes err = test::ReadWholeFile(dir.File("stderr.txt"));
        EXPECT_EQ(run.status, 0) << std::string(err.begin(), err.end());
        EXPECT_EQ(EntryType(fifo), S_IFIFO);
        EXPECT_EQ(test::ReadWholeFile(got), expected);
        EXPECT_EQ(EntriesOf(locked), std::vector<std::string>{std::string("pipe.") + extension});
    }
}

// A link to the program's own standard output, as /dev/stdout is, leads
// through /proc to a name such as "pipe:[1234]" that is no path: the pipe
// behind it is written into.
TEST(OutputTarget, ALinkToStandardOutputWritesIntoItsPipe) {
    const Bytes expected = ReferenceOutput("png");
    test::TempDir dir;
    const std::string link = dir.File("stdout.png"), got = dir.File("got");
    ASSERT_EQ(::symlink("/proc/self/fd/1", link.c_str()), 0);
    const CliRun run = test::RunCommand(ShellQuote(GRAFIO_CLI_PATH) + " convert " + ShellQuote(kInput) + " " +
                                        ShellQuote(link) + " 2>" + ShellQuote(dir.File("stderr.txt")) + " | cat > " +
                                        ShellQuote(got));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(test::ReadWholeFile(dir.File("stderr.txt")), Bytes{});
    EXPECT_EQ(test::ReadWholeFile(got), expected);
    EXPECT_EQ(LinkText(link), "/proc/self/fd/1");
    EXPECT_EQ(EntriesOf(dir.path()), (std::vector<std::string>{"got", "stdout.png"}));
}

// Device nodes of the kernel's memory driver made in a temporary folder:
// major 1, minor 3 is a null device, minor 7 one that is always full.
class DeviceOutput : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "making device nodes needs root";
        null_ = dir_.File("null");
        full_ = dir_.File("full");
        if (::mknod(null_.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
            ::mknod(full_.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
            GTEST_SKIP() << "cannot make device nodes here: " << std::strerror(errno);
        ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
    }
    void TearDown() override { ::chmod(dir_.path().c_str(), 0755); }

    static bool SameDevice(const std::string& path, unsigned minor) {
        struct stat info;
        return ::lstat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == makedev(1, minor);
    }

    test::TempDir dir_;
    std::string null_, full_;
};

TEST_F(DeviceOutput, ANullDeviceTakesTheImageAndStays) {
    for (const char* to : {"bmp", "png"}) {
        SCOPED_TRACE(to);
        const CliRun run = Grafio("convert --to " + std::string(to) + " " + ShellQuote(kInput) + " " +
                                      ShellQuote(null_),
                                  dir_);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(SameDevice(null_, 3));
        EXPECT_EQ(EntriesOf(dir_.path()), (std::vector<std::string>{"full", "null"}));
    }
}

TEST_F(DeviceOutput, AFullDeviceIsAFailedWrite) {
    for (const char* to : {"bmp", "png"}) {
        SCOPED_TRACE(to);
        const CliRun run = Grafio("convert --to " + std::string(to) + " " + ShellQuote(kInput) + " " +
                                      ShellQuote(full_),
                                  dir_);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "grafio: cannot write '" + full_ + "': No space left on device\n");
        EXPECT_TRUE(SameDevice(full_, 7));
        EXPECT_EQ(EntriesOf(dir_.path()), (std::vector<std::string>{"full", "null"}));
    }
}

// A socket (or any other kind of entry) is neither replaced nor written.
TEST(OutputTarget, ASocketIsLeftAlone) {
    test::TempDir dir;
    const std::string path = dir.File("socket.bmp");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const CliRun run = Convert(path, dir);
    ::close(listener);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "grafio: cannot write '" + path + "': not a regular file, character device or FIFO\n");
    EXPECT_EQ(EntryType(path), S_IFSOCK);
    EXPECT_EQ(EntriesOf(dir.path()), std::vector<std::string>{"socket.bmp"});
}

}  // namespace
}  // namespace grafio
