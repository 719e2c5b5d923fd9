// `grafio info --json`: one JSON object per line and per file, parsed here
// by Python's json module, saying exactly what `grafio info` says.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "grafio/grafio.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;
using test::CliRun;
using test::Grafio;
using test::ShellQuote;

const std::string kPython = "/usr/bin/python3";
const std::string kSample = std::string(GRAFIO_SOURCE_DIR) + "/samples/grafio.bmp";

bool HavePython() { return ::access(kPython.c_str(), X_OK) == 0; }

// Runs a Python program on `arguments` (already quoted), returning its
// stdout; stderr goes to the test's log.
CliRun Python(const test::TempDir& dir, const std::string& program, const std::string& arguments) {
    const std::string script = dir.Write("check.py", Bytes(program.begin(), program.end()));
    return test::RunCommand(kPython + " " + ShellQuote(script) + " " + arguments);
}

// Reads the JSON lines in argv[1] and the expected paths (NUL-separated) in
// argv[2]; checks one object per path, in order, with the path given back
// exactly; prints each described file the way `grafio info` does.
const char kRebuildInfo[] = R"(
import json, os, sys
lines = open(sys.argv[1], 'rb').read().decode('utf-8', 'strict').split('\n')
assert lines[-1] == '', 'output ends with a newline'
paths = open(sys.argv[2], 'rb').read().split(b'\0')[:-1]
assert len(lines) - 1 == len(paths), (len(lines) - 1, len(paths))
out = sys.stdout.buffer
for line, path in zip(lines, paths):
    info = json.loads(line)
    assert isinstance(info, dict)
    assert os.fsencode(info['path']) == path, (info['path'], path)
    if 'error' in info:
        continue
    for key in ('width', 'height', 'bit_count', 'colour_entries', 'stride', 'block_size', 'header_size',
                'compression', 'pixel_offset'):
        assert type(info[key]) is int, key
    assert type(info['top_down']) is bool and type(info['plain_rows']) is bool
    assert info['plain_rows'] == ('layout' not in info)
    assert 'colours' not in info
    out.write(path + (': %s, %d x %d, %d %s per pixel, %d %s, stride %d, block %d bytes%s\n' % (
        info['format'], info['width'], info['height'], info['bit_count'], 'bit' if info['bit_count'] == 1 else 'bits',
        info['colour_entries'], 'colour entry' if info['colour_entries'] == 1 else 'colour entries', info['stride'],
        info['block_size'], '' if info['plain_rows'] else ', ' + info['layout'])).encode())
)";

// File names that need escaping: quotes, backslashes, control characters,
// UTF-8, and bytes that are not UTF-8 at all (a lone continuation byte, a
// truncated sequence, an overlong form, an encoded surrogate).
const std::vector<std::string> kAwkwardNames = {
    "quote\"d.bmp", "back\\slash.bmp", "new\nline.bmp", "tab\there.bmp", "bell\x07.bmp", "del\x7f.bmp",
    "caf\xc3\xa9.bmp", "snow\xe2\x98\x83.bmp", "stray\x80.bmp", "cut\xe2\x98.bmp", "long\xc0\xaf.bmp",
    "sur\xed\xa0\x80.bmp", "high\xff.bmp",
};

TEST(HostInfoJson, ParsesAndSaysWhatInfoSays) {
    if (!HavePython()) GTEST_SKIP() << "no " << kPython;
    test::TempDir dir;
    std::vector<std::string> paths = {kSample, std::string(GRAFIO_SOURCE_DIR) + "/samples/grafio.gif",
                                      std::string(GRAFIO_SOURCE_DIR) + "/samples/grafio.pcx", dir.File("absent.bmp")};
    for (const std::string& name : kAwkwardNames) {
        const std::string link = dir.File(name);
        ASSERT_EQ(::symlink(kSample.c_str(), link.c_str()), 0) << name;
        paths.push_back(link);
    }
    if (test::HaveCorpus()) {
        for (const std::string& file : test::CorpusFiles([](const std::string& path) {
                 const std::string tail = path.substr(path.size() > 4 ? path.size() - 4 : 0);
                 return tail == ".bmp" || tail == ".gif" || tail == ".pcx" || tail == ".PCX" || tail == ".dib";
             }))
            paths.push_back(file);
    }
    std::string args;
    Bytes pathList;
    for (const std::string& path : paths) {
        args += " " + ShellQuote(path);
        pathList.insert(pathList.end(), path.begin(), path.end());
        pathList.push_back(0);
    }
    const CliRun text = Grafio("info" + args, dir);
    const CliRun json = Grafio("info --json" + args, dir);
    EXPECT_EQ(json.status, text.status);
    EXPECT_EQ(json.status, 1) << "absent.bmp cannot be read";
    EXPECT_EQ(json.err, text.err) << "the same messages on stderr";

    const std::string jsonFile = dir.Write("info.jsonl", Bytes(json.out.begin(), json.out.end()));
    const std::string pathFile = dir.Write("paths", pathList);
    const CliRun rebuilt = Python(dir, kRebuildInfo, ShellQuote(jsonFile) + " " + ShellQuote(pathFile));
    ASSERT_EQ(rebuilt.status, 0) << json.out.substr(0, 3000);
    EXPECT_EQ(rebuilt.out, text.out);
}

TEST(HostInfoJson, ErrorsAreObjectsToo) {
    if (!HavePython()) GTEST_SKIP() << "no " << kPython;
    test::TempDir dir;
    const std::string junk = dir.Write("junk.gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 0});
    const CliRun json = Grafio("info --json " + ShellQuote(dir.File("absent.bmp")) + " " + ShellQuote(junk), dir);
    EXPECT_EQ(json.status, 1);
    const std::string jsonFile = dir.Write("info.jsonl", Bytes(json.out.begin(), json.out.end()));
    const CliRun fields = Python(dir, R"(
import json, sys
for line in open(sys.argv[1]):
    info = json.loads(line)
    print(sorted(info), info['error'])
)",
                                 ShellQuote(jsonFile));
    ASSERT_EQ(fields.status, 0) << json.out;
    // The second reason is the GIF reader's own; only its start is fixed here.
    EXPECT_EQ(fields.out.rfind("['error', 'path'] cannot open '" + dir.File("absent.bmp") +
                                   "': No such file or directory\n"
                                   "['error', 'path'] cannot read '" + junk + "': ",
                               0),
              0u)
        << fields.out;
}

TEST(HostInfoJson, ColoursAreTheBlocksTable) {
    if (!HavePython()) GTEST_SKIP() << "no " << kPython;
    test::TempDir dir;
    // The table, from the block the library gives.
    const Bytes block = test::TakeBlock(READBITMAPFILE(kSample.c_str()));
    ASSERT_GE(block.size(), 40u + 256 * 4);
    std::string expected;
    for (size_t i = 0; i < 256; ++i) {
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%02x%02x%02x", block[40 + 4 * i + 2], block[40 + 4 * i + 1],
                      block[40 + 4 * i]);
        expected += std::string(colour) + "\n";
    }

    const CliRun json = Grafio("info --json --colours " + ShellQuote(kSample), dir);
    ASSERT_EQ(json.status, 0) << json.err;
    const std::string jsonFile = dir.Write("info.jsonl", Bytes(json.out.begin(), json.out.end()));
    const CliRun colours = Python(dir, R"(
import json, sys
info = json.loads(open(sys.argv[1]).read())
assert len(info['colours']) == info['colour_entries']
print('\n'.join(info['colours']))
)",
                                  ShellQuote(jsonFile));
    ASSERT_EQ(colours.status, 0) << json.out;
    EXPECT_EQ(colours.out, expected);

    // The same table in text, one entry a line under the file's line.
    const CliRun text = Grafio("info --colors " + ShellQuote(kSample), dir);
    ASSERT_EQ(text.status, 0);
    std::string listed;
    size_t start = text.out.find('\n') + 1;
    for (size_t end; (end = text.out.find('\n', start)) != std::string::npos; start = end + 1)
        listed += text.out.substr(end - 7, 7) + "\n";
    EXPECT_EQ(listed, expected);
    EXPECT_NE(text.out.find("\n    0 #"), std::string::npos) << text.out.substr(0, 200);
}

}  // namespace
}  // namespace grafio
