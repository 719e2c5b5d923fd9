// The fast reader against the plain one (tests/gif/gif_reference.h) over
// mangled files: seeded random mutations of the GIFs the tests make, the
// sample and, when present, the corpus. Both must make the same block, or
// both refuse. (Every truncation is in gif_truncation_test.cpp.)
#include <gtest/gtest.h>

#include <random>

#include "grafio/grafio.h"
#include "tests/gif/gif_reference.h"
#include "tests/support/hostile_inputs.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;

// Mutated sizes can ask for large images; both readers refuse blocks above this.
constexpr uint32_t kBlockLimit = 4u << 20;

class GifFuzz : public test::AllocationCappedTest<kBlockLimit> {
protected:
    // True when both readers agree on `file`.
    bool Agree(const Bytes& file) {
        return test::ReadBytes(test::ImageFormat::Gif, file) == test::reference::ReadGif(file, kBlockLimit);
    }
};

// Small files, so that mutations often reach the image data: the generated
// files (each depth, small and odd widths, interlacing, local tables, a full
// table without a clear, tiny sub-blocks, codes beyond the table), the
// sample and the corpus files.
std::vector<test::HostileInput> Seeds(size_t maxSize) {
    std::vector<test::HostileInput> seeds;
    for (test::HostileInput& file : test::HostileInputs(test::ImageFormat::Gif))
        if (file.bytes.size() <= maxSize) seeds.push_back(std::move(file));
    return seeds;
}

// One random change: bit flips, a byte set to an edge value, a run of
// random bytes, an inserted or removed byte, or a cut.
Bytes Mutate(Bytes file, std::mt19937& random) {
    if (file.empty()) return file;
    const size_t at = random() % file.size();
    switch (random() % 7) {
        case 0:
            for (int flips = 1 + random() % 4; flips > 0; --flips) file[random() % file.size()] ^= 1u << (random() % 8);
            break;
        case 1: {
            static const uint8_t edges[] = {0, 1, 2, 0x7F, 0x80, 0xFE, 0xFF};
            file[at] = edges[random() % sizeof edges];
            break;
        }
        case 2:
            for (size_t i = at, end = std::min(file.size(), at + 1 + random() % 16); i < end; ++i)
                file[i] = static_cast<uint8_t>(random());
            break;
        case 3: file.insert(file.begin() + static_cast<long>(at), static_cast<uint8_t>(random())); break;
        case 4: file.erase(file.begin() + static_cast<long>(at)); break;
        case 5: file.resize(at); break;
        default:
            // The image data is where most of a file is; hit it harder.
            for (int changes = 1 + random() % 8; changes > 0; --changes)
                file[file.size() / 2 + random() % (file.size() - file.size() / 2)] = static_cast<uint8_t>(random());
            break;
    }
    return file;
}

TEST_F(GifFuzz, MutatedFilesGiveTheSameBlockAsThePlainReader) {
    const std::vector<test::HostileInput> seeds = Seeds(6000);
    ASSERT_GT(seeds.size(), 20u);
    std::mt19937 random(20240611);
    constexpr int kMutations = 3000;
    for (int i = 0; i < kMutations; ++i) {
        const test::HostileInput& seed = seeds[i % seeds.size()];
        Bytes file = seed.bytes;
        for (int rounds = 1 + random() % 3; rounds > 0; --rounds) file = Mutate(file, random);
        ASSERT_TRUE(Agree(file)) << "mutation " << i << " of " << seed.name;
    }
}

}  // namespace
}  // namespace grafio
