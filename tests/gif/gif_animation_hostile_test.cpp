// The hostile GIF inputs of the sweeps (corpus, samples, fixtures and
// generated files) through the animation reader: whole, cut short at every
// length (spread points for large files), and with seeded byte changes.
// Every read keeps the rules of gif_animation_invariants.h.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/gif/gif_animation_invariants.h"
#include "tests/support/hostile_inputs.h"
#include "tests/support/memory_file.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;

// Each file gets about the same share of bytes read: small files are cut at
// every length, larger ones at fewer spread points and changed fewer times.
constexpr size_t kByteBudget = test::kSanitizedBuild ? (256u << 10) : (1u << 20);
constexpr size_t kFewest = 8;
constexpr size_t kMutants = 64;
constexpr uint32_t kAllocationCap = 16u << 20;
constexpr int kReportedFailures = 20;

class GifAnimationHostile : public test::AllocationCappedTest<kAllocationCap> {
protected:
    bool Check(const std::string& what, const uint8_t* data, size_t size) {
        if (!input.Assign(data, size)) return false;
        const std::string problem = test::CheckAnimation(input.Path());
        ++reads;
        if (problem.empty()) return true;
        if (++failures <= kReportedFailures) ADD_FAILURE() << what << ": " << problem;
        return failures < 10 * kReportedFailures;
    }
    test::MemoryFile input;
    int failures = 0, reads = 0;
};

TEST_F(GifAnimationHostile, EveryInputWholeCutAndChangedKeepsTheRules) {
    const auto inputs = test::HostileInputs(test::ImageFormat::Gif);
    ASSERT_FALSE(inputs.empty());
    for (const test::HostileInput& file : inputs) {
        const Bytes& bytes = file.bytes;
        if (!Check(file.name, bytes.data(), bytes.size())) return;
        const size_t share = std::max<size_t>(kFewest, kByteBudget / std::max<size_t>(bytes.size(), 1));
        const size_t cuts = std::min(bytes.size(), share);
        for (size_t i = 0; i < cuts; ++i) {
            const size_t cut = i * bytes.size() / cuts;
            if (!Check(file.name + " cut to " + std::to_string(cut), bytes.data(), cut)) return;
        }
        test::SeededRandom random(test::SeedForName(file.name), 16);
        const size_t mutants = std::min(kMutants, share);
        for (size_t m = 0; m < mutants && !bytes.empty(); ++m) {
            Bytes mutant = bytes;
            std::string description;
            for (uint32_t change = 0; change <= random.Below(4); ++change) {
                const size_t span = random.Below(2) == 0 ? std::min<size_t>(mutant.size(), 1024) : mutant.size();
                const size_t at = random.Below(static_cast<uint32_t>(span));
                mutant[at] = random.Below(2) == 0 ? static_cast<uint8_t>(mutant[at] ^ (1u << random.Below(8))) : random.Byte();
                description += " @" + std::to_string(at);
            }
            if (!Check(file.name + " changed at" + description, mutant.data(), mutant.size())) return;
        }
    }
    RecordProperty("reads", reads);
}

}  // namespace
}  // namespace grafio
