// Every GIF cut short: each file the tests make (random code streams in
// 11-byte sub-blocks among them, so that cuts fall inside sub-blocks, on
// their count bytes and inside codes that straddle two), the sample and,
// when present, every corpus GIF; small files at every length, larger ones
// at spread lengths and at each length around the end of the byte source's
// first 32 KiB load. Every cut must give the plain reader's block
// (tests/gif/gif_reference.h) or 0 from both (for corpus files, some of
// the cuts), keep the block rules
// (block_invariants.h) and what the whole file gives, and leave nothing
// held.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/gif/gif_reference.h"
#include "tests/support/block_invariants.h"
#include "tests/support/hostile_inputs.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;

constexpr size_t kEveryCutUpTo = 8192;  // files up to this size are cut at every length
constexpr size_t kSpreadCuts = 256;     // larger files at this many spread lengths
constexpr size_t kFirstLoad = 32768;    // the byte source's buffer
constexpr size_t kAroundTheLoad = 10;   // lengths either side of its end
// A cut header may ask for gigabytes; both readers refuse blocks above this.
constexpr uint32_t kBlockLimit = 16u << 20;
constexpr int kReportedFailures = 20;
constexpr size_t kCorpusStride = 8;
constexpr size_t kCorpusTail = 32;

class GifTruncation : public test::AllocationCappedTest<kBlockLimit> {};

struct Cut {
    size_t length;
    bool againstThePlainReader;
};

// Where to cut a file of `size` bytes. The plain reader fills a zeroed
// block of the image's size for every cut, so for corpus files it checks
// one cut in kCorpusStride, the last kCorpusTail and those around the load;
// for the files the tests make, every cut.
std::vector<Cut> CutLengths(size_t size, bool fromCorpus) {
    std::vector<size_t> lengths;
    if (size <= kEveryCutUpTo) {
        for (size_t cut = 0; cut < size; ++cut) lengths.push_back(cut);
    } else {
        for (size_t i = 0; i < kSpreadCuts; ++i) lengths.push_back(i * size / kSpreadCuts);
        lengths.push_back(size - 1);
    }
    std::vector<Cut> cuts;
    for (size_t i = 0; i < lengths.size(); ++i)
        cuts.push_back({lengths[i], !fromCorpus || i % kCorpusStride == 0 || i + kCorpusTail >= lengths.size()});
    if (size > kEveryCutUpTo)
        for (size_t cut = kFirstLoad - kAroundTheLoad; cut < kFirstLoad + kAroundTheLoad && cut < size; ++cut)
            cuts.push_back({cut, true});
    return cuts;
}

TEST_F(GifTruncation, EveryCutGivesThePlainReadersBlockAndKeepsTheRules) {
    const test::CheckOptions keep{/*keepBlock=*/true};
    test::MemoryFile input;
    int failures = 0, reads = 0, blocks = 0;
    bool largerThanALoad = false, stop = false;
    auto check = [&](const std::string& what, const std::string& problem) {
        if (problem.empty()) return true;
        if (++failures <= kReportedFailures) ADD_FAILURE() << what << ": " << problem;
        return failures < 10 * kReportedFailures;
    };
    for (const test::HostileInput& file : test::HostileInputs(test::ImageFormat::Gif)) {
        const size_t size = file.bytes.size();
        const bool fromCorpus = file.name.rfind("generated/", 0) != 0 && file.name.rfind("samples/", 0) != 0;
        largerThanALoad = largerThanALoad || size > kFirstLoad + kAroundTheLoad;
        const test::ReadOutcome whole =
            test::CheckedRead(test::ImageFormat::Gif, input, file.bytes.data(), file.bytes.size(), keep);
        std::string problem = whole.problem;
        if (problem.empty() && whole.block != test::reference::ReadGif(file.bytes, kBlockLimit))
            problem = "the plain reader makes another block";
        if (!check(file.name + " (whole)", problem)) break;
        for (const Cut& at : CutLengths(size, fromCorpus)) {
            const size_t cut = at.length;
            const Bytes part(file.bytes.begin(), file.bytes.begin() + static_cast<long>(cut));
            const test::ReadOutcome outcome = test::CheckedRead(test::ImageFormat::Gif, input, part.data(), cut, keep);
            problem = outcome.problem;
            if (problem.empty()) problem = test::CheckDamagedAgainstWhole(test::ImageFormat::Gif, outcome.block, whole.block);
            if (problem.empty() && at.againstThePlainReader && outcome.block != test::reference::ReadGif(part, kBlockLimit))
                problem = "the plain reader makes another block";
            if ((stop = !check(file.name + " cut to " + std::to_string(cut) + " bytes", problem))) break;
            ++reads;
            blocks += outcome.gotBlock ? 1 : 0;
        }
        if (stop) break;
    }
    EXPECT_TRUE(largerThanALoad) << "no GIF larger than the first load";
    if (failures > kReportedFailures) ADD_FAILURE() << failures << " failures in all";
    RecordProperty("reads", reads);
    RecordProperty("blocks", blocks);
}

}  // namespace
}  // namespace grafio
