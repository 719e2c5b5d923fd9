// Damaged copies of every file the tests start from (hostile_inputs.h), for
// each reader: with seeded random byte changes, and (PCX and BMP here; GIF
// in tests/gif/gif_truncation_test.cpp, against the plain reader as well)
// cut short at every length, spread points for large files. Whatever the
// damage, the call returns 0 or a block that keeps every rule of
// block_invariants.h, and leaves nothing held; a copy cut short keeps what
// the whole file decodes to, or less. And every file of any kind through
// every reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "tests/support/block_invariants.h"
#include "tests/support/hostile_inputs.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;
using test::ImageFormat;

constexpr size_t kEveryCutUpTo = 8192;  // files up to this size are cut at every length
constexpr size_t kSpreadCuts = 256;     // larger files at this many spread lengths
constexpr size_t kMutantsPerSmallFile = 256;
// Files with more bytes or larger images get fewer damaged copies, so that
// each file costs about the same: a share of this many bytes read or written.
constexpr size_t kMutantByteBudget = 2u << 20;
constexpr size_t kMinimumMutants = 8;
constexpr uint32_t kAllocationCap = 16u << 20;  // far above any whole file's block
constexpr int kReportedFailures = 20;           // per test; the rest are counted
const test::CheckOptions kKeep{/*keepBlock=*/true};

// A damaged header may ask for gigabytes; failing such blocks at once keeps
// the sweep fast under the address sanitizer, whose shadow memory is written
// for every byte allocated. Huge blocks have their own test.
class HostileSweep : public test::AllocationCappedTest<kAllocationCap>,
                     public ::testing::WithParamInterface<ImageFormat> {
protected:
    // Reads one damaged copy and reports what broke. False once enough
    // failures were reported.
    bool Check(const std::string& what, const test::ReadOutcome& outcome) {
        if (outcome.problem.empty()) return true;
        if (++failures_ <= kReportedFailures) ADD_FAILURE() << what << ": " << outcome.problem;
        return failures_ < 10 * kReportedFailures;
    }
    void TearDown() override {
        if (failures_ > kReportedFailures) ADD_FAILURE() << failures_ << " failures in all";
        test::AllocationCappedTest<kAllocationCap>::TearDown();
    }

    test::MemoryFile input;
    int failures_ = 0;
};

std::vector<size_t> CutPoints(size_t size) {
    std::vector<size_t> cuts;
    if (size <= kEveryCutUpTo) {
        for (size_t cut = 0; cut < size; ++cut) cuts.push_back(cut);
    } else {
        for (size_t i = 0; i < kSpreadCuts; ++i) cuts.push_back(i * size / kSpreadCuts);
        cuts.push_back(size - 1);
    }
    return cuts;
}

// Cut short: PCX and BMP.
class HostileCuts : public HostileSweep {
protected:
    void SweepCuts(size_t smallest, size_t largest);
};

// Cuts every file of this format within [smallest, largest] bytes short at
// each length CutPoints gives.
void HostileCuts::SweepCuts(size_t smallest, size_t largest) {
    const ImageFormat format = GetParam();
    const auto inputs = test::HostileInputs(format);
    ASSERT_FALSE(inputs.empty());
    int reads = 0, blocks = 0;
    for (const test::HostileInput& file : inputs) {
        if (file.bytes.size() < smallest || file.bytes.size() > largest) continue;
        const test::ReadOutcome whole = test::CheckedRead(format, input, file.bytes.data(), file.bytes.size(), kKeep);
        if (!Check(file.name + " (whole)", whole)) return;
        for (size_t cut : CutPoints(file.bytes.size())) {
            test::ReadOutcome part = test::CheckedRead(format, input, file.bytes.data(), cut, kKeep);
            if (part.problem.empty()) part.problem = test::CheckDamagedAgainstWhole(format, part.block, whole.block);
            if (!Check(file.name + " cut to " + std::to_string(cut) + " bytes", part)) return;
            ++reads;
            blocks += part.gotBlock ? 1 : 0;
        }
    }
    RecordProperty("reads", reads);
    RecordProperty("blocks", blocks);
}

TEST_P(HostileCuts, EveryCutOfASmallFileKeepsTheRulesAndWhatTheWholeFileGives) { SweepCuts(0, kEveryCutUpTo); }

TEST_P(HostileCuts, SpreadCutsOfALargeFileKeepTheRulesAndWhatTheWholeFileGives) {
    SweepCuts(kEveryCutUpTo + 1, SIZE_MAX);
}

// One damaged copy: a few flips, overwrites with telling values, insertions
// and deletions, half of them in the first kilobyte where the headers and
// colour tables are.
Bytes Mutate(const Bytes& original, test::SeededRandom& random, std::string& description) {
    static constexpr uint8_t kTelling[] = {0x00, 0x01, 0x02, 0x0C, 0x3B, 0x7F, 0x80, 0xC0, 0xFE, 0xFF};
    Bytes bytes = original;
    const int changes = 1 + static_cast<int>(random.Below(4));
    for (int i = 0; i < changes; ++i) {
        if (bytes.empty()) bytes.push_back(0);
        const size_t span = random.Below(2) == 0 ? std::min<size_t>(bytes.size(), 1024) : bytes.size();
        const size_t at = random.Below(static_cast<uint32_t>(span));
        switch (random.Below(4)) {
            case 0:
                bytes[at] ^= static_cast<uint8_t>(1u << random.Below(8));
                description += " flip@" + std::to_string(at);
                break;
            case 1:
                bytes[at] = kTelling[random.Below(sizeof kTelling)];
                description += " set@" + std::to_string(at);
                break;
            case 2: {
                const size_t count = 1 + random.Below(8);
                Bytes inserted(count);
                for (uint8_t& b : inserted) b = random.Byte();
                bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(at), inserted.begin(), inserted.end());
                description += " insert" + std::to_string(count) + "@" + std::to_string(at);
                break;
            }
            default: {
                const size_t count = std::min<size_t>(1 + random.Below(8), bytes.size() - at);
                bytes.erase(bytes.begin() + static_cast<ptrdiff_t>(at),
                            bytes.begin() + static_cast<ptrdiff_t>(at + count));
                description += " delete" + std::to_string(count) + "@" + std::to_string(at);
                break;
            }
        }
    }
    return bytes;
}

TEST_P(HostileSweep, SeededByteChangesKeepTheRules) {
    const ImageFormat format = GetParam();
    const auto inputs = test::HostileInputs(format);
    ASSERT_FALSE(inputs.empty());
    int reads = 0, blocks = 0;
    for (const test::HostileInput& file : inputs) {
        test::SeededRandom random(test::SeedForName(file.name));
        const test::ReadOutcome whole = test::CheckedRead(format, input, file.bytes.data(), file.bytes.size(), kKeep);
        const size_t cost = std::max<size_t>({file.bytes.size(), whole.block.size(), 1});
        const size_t mutants = std::clamp(kMutantByteBudget / cost, kMinimumMutants, kMutantsPerSmallFile);
        for (size_t i = 0; i < mutants; ++i) {
            std::string description;
            const Bytes mutant = Mutate(file.bytes, random, description);
            const test::ReadOutcome outcome = test::CheckedRead(format, input, mutant.data(), mutant.size());
            if (!Check(file.name + " changed by" + description, outcome)) return;
            ++reads;
            blocks += outcome.gotBlock ? 1 : 0;
        }
    }
    RecordProperty("reads", reads);
    RecordProperty("blocks", blocks);
}

// Every file of any kind through this reader: the other formats, PNGs,
// expected-output files and text of the corpus, the repository's own
// sources and samples, and the other formats' generated files. Those not
// of this format must all give 0 cleanly.
TEST_P(HostileSweep, EveryFileOfAnyKindKeepsTheRules) {
    const ImageFormat format = GetParam();
    size_t files = 0;
    auto read = [&](const std::string& name, const Bytes& bytes) {
        ++files;
        return Check(name, test::CheckedRead(format, input, bytes.data(), bytes.size()));
    };
    for (const std::string& path : test::EveryCorpusFile())
        if (!read(test::RelativeToCorpus(path), test::ReadWholeFile(path))) return;
    for (const std::string& name : test::RepositoryFiles())
        if (!read(name, test::ReadWholeFile(test::SourcePath(name)))) return;
    for (ImageFormat other : test::kImageFormats)
        for (const test::NamedFile& file : test::GeneratedFixtures(other))
            if (!read("generated/" + file.name, file.bytes)) return;
    EXPECT_GT(files, 100u);
}

INSTANTIATE_TEST_SUITE_P(AllReaders, HostileSweep, ::testing::ValuesIn(test::kImageFormats), test::FormatTestName);
INSTANTIATE_TEST_SUITE_P(PcxAndBmp, HostileCuts, ::testing::Values(ImageFormat::Pcx, ImageFormat::Bmp),
                         test::FormatTestName);

}  // namespace
}  // namespace grafio
