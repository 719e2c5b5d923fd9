// The animation reader against independent oracles: the pygif suite's
// composited screens for every frame of its 84 cases, and giflib's raw
// indices and rectangles for every frame of every corpus GIF, composited
// here by the browsers' rules; and its first frame against READGIFFILE.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "grafio/grafio.h"
#include "tests/gif/gif_animation_support.h"
#include "tests/gif/gif_test_support.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;
using test::gif::ReadAllFrames;
using test::gif::ReadAnimation;

// The public suites' tests: skipped without them.
class GifAnimationCorpus : public test::CorpusTest<> {};

std::vector<std::string> SplitCommas(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) parts.push_back(part);
    return parts;
}

// pygif's loop-count as we report it: the stored value, 0 for forever, -1
// for none (which the suite writes as 0).
std::string PygifLoop(int32_t loopCount) {
    if (loopCount < 0) return "0";
    if (loopCount == 0) return "infinite";
    return std::to_string(loopCount);
}

// Where our reading and pygif's differ, and why. pygif makes one frame of
// several images when the later ones have no delay of their own; we give
// every image as a frame (as browsers do), so its frames must be found, in
// order, among ours, its last frame being our last.
const std::map<std::string, std::string>& PygifDifferences() {
    static const std::map<std::string, std::string> known = {
        {"invalid-code", "expects no frames: codes above the next free code are decoded as that code, without report"},
        {"invalid-colors", "expects no frames: an index beyond a 2-entry table is read modulo 2, as READGIFFILE does"},
        {"plain-text", "expects no frames: a plain-text extension is skipped like any other, so the image is read"},
        {"max-codes", "minimum code size 11: only 2 to 9 are accepted, so there is no first image and no frame"},
        {"no-data", "no image at all (a trailer after the table): no first image, so no frames"},
        {"image-zero-width", "the only image is 0 pixels wide: no first image, so no frames"},
        {"image-zero-height", "the only image is 0 pixels high: no first image, so no frames"},
        {"image-zero-size", "the only image is 0 x 0: no first image, so no frames"},
        {"gif87a-animation", "no NETSCAPE2.0 extension: loop count none, where the suite assumes forever"},
    };
    return known;
}

TEST_F(GifAnimationCorpus, PygifEveryFrameOfEveryCase) {
    const std::string dir = test::CorpusDir() + "/pygif/test-suite/";
    std::ifstream list(dir + "TESTS");
    std::string name;
    std::map<std::string, std::string> differences;
    size_t cases = 0, matchedCases = 0, expectedFrames = 0, matchedFrames = 0, ourFrames = 0;
    std::ostringstream counts;
    while (list >> name) {
        ++cases;
        const auto conf = test::gif::ReadPygifConf(dir + name + ".conf");
        const ReadAnimation ours = ReadAllFrames(dir + conf.at("config.input"));
        ourFrames += ours.frames.size();
        const std::vector<std::string> frames = SplitCommas(conf.count("config.frames") ? conf.at("config.frames") : "");
        expectedFrames += frames.size();
        std::string why;
        if (frames.empty()) {
            if (ours.opened) why = "expected no frames, we give " + std::to_string(ours.frames.size());
        } else if (!ours.opened || ours.frames.empty()) {
            why = std::string("we give no frames: ") + ours.endText;
        } else if (std::to_string(ours.width) != conf.at("config.width") ||
                   std::to_string(ours.height) != conf.at("config.height")) {
            why = "screen " + std::to_string(ours.width) + "x" + std::to_string(ours.height);
        } else {
            size_t next = 0, found = 0;
            for (const std::string& frame : frames) {
                const Bytes expected = test::ReadWholeFile(dir + conf.at(frame + ".pixels"));
                while (next < ours.frames.size() && ours.frames[next].canvas != expected) ++next;
                if (next == ours.frames.size()) break;
                if (conf.count(frame + ".delay") &&
                    std::to_string(ours.frames[next].info.delay) != conf.at(frame + ".delay")) {
                    why = frame + ": delay " + std::to_string(ours.frames[next].info.delay);
                    break;
                }
                ++found;
                ++next;
            }
            matchedFrames += found;
            if (why.empty() && found != frames.size()) why = frames[found] + " not found among our frames";
            if (why.empty() && next != ours.frames.size()) why = "the last frame is not our last";
            if (why.empty() && PygifLoop(ours.loopCount) != conf.at("config.loop-count"))
                why = "loop count " + std::to_string(ours.loopCount);
            if (why.empty() && ours.endError != GRAFIO_OK) why = std::string("ends with ") + ours.endText;
            if (frames.size() != ours.frames.size())
                counts << "  " << name << ": " << frames.size() << " pygif frames, " << ours.frames.size() << " of ours\n";
        }
        if (why.empty()) {
            ++matchedCases;
        } else {
            differences[name] = why;
        }
    }
    RecordProperty("cases", static_cast<int>(cases));
    RecordProperty("matched_cases", static_cast<int>(matchedCases));
    RecordProperty("matched_frames", static_cast<int>(matchedFrames));
    std::printf("pygif: %zu cases, %zu match; %zu of %zu expected frames found (%zu frames of ours)\n%s", cases,
                matchedCases, matchedFrames, expectedFrames, ourFrames, counts.str().c_str());
    EXPECT_EQ(cases, 84u);
    const std::string report = test::gif::UnexpectedDifferences(differences, PygifDifferences());
    EXPECT_TRUE(report.empty()) << "unexpected differences from pygif:\n" << report;
}

// Corpus files where our frames and giflib's part, with the reason.
const std::map<std::string, std::string>& GiflibDifferences() {
    static const std::map<std::string, std::string> known = {};
    return known;
}

// Every frame of every corpus GIF that giflib reads whole: the same
// rectangles, fields and composited canvases.
TEST_F(GifAnimationCorpus, EveryFrameOfEveryCorpusGifMatchesGiflib) {
    grafio_set_limits(0, 64u << 20);
    std::map<std::string, std::string> differences;
    size_t files = 0, frames = 0;
    for (const std::string& path : test::CorpusFilesStartingWith({'G', 'I', 'F'})) {
        const test::gif::GiflibAnimation theirs = test::gif::CompositeWithGiflib(path);
        if (!theirs.slurped || theirs.frames.empty()) continue;
        const std::string name = test::RelativeToCorpus(path);
        const ReadAnimation ours = ReadAllFrames(path);
        ++files;
        std::string why;
        if (!ours.opened) {
            why = std::string("we give no frames: ") + ours.endText;
        } else if (ours.width != theirs.width || ours.height != theirs.height) {
            why = "screen differs";
        } else if (ours.frames.size() != theirs.frames.size()) {
            why = std::to_string(ours.frames.size()) + " frames, giflib " + std::to_string(theirs.frames.size());
        }
        for (size_t f = 0; why.empty() && f < ours.frames.size(); ++f) {
            const GRAFIO_GIF_FRAME& info = ours.frames[f].info;
            const test::gif::GiflibFrame& expected = theirs.frames[f];
            if (info.left != expected.left || info.top != expected.top || info.width != expected.width ||
                info.height != expected.height)
                why = "frame " + std::to_string(f) + ": rectangle differs";
            else if (info.delay != expected.delay || info.disposal != expected.disposal ||
                     info.transparent_index != expected.transparentIndex)
                why = "frame " + std::to_string(f) + ": control fields differ";
            else if (ours.frames[f].canvas != expected.canvas)
                why = "frame " + std::to_string(f) + ": canvas differs";
            ++frames;
        }
        if (!why.empty()) differences[name] = why;
    }
    grafio_set_limits(0, 0);
    std::printf("giflib: %zu corpus GIFs, %zu frames compared\n", files, frames);
    EXPECT_GT(files, 40u);
    const std::string report = test::gif::UnexpectedDifferences(differences, GiflibDifferences());
    EXPECT_TRUE(report.empty()) << "unexpected differences from giflib:\n" << report;
}

}  // namespace
}  // namespace grafio
