// The fast reader against the plain one (tests/gif/gif_reference.h) over
// mangled files: seeded random mutations of generated and corpus GIFs, and
// every truncation of a few. Both must make the same block, or both refuse.
#include <gtest/gtest.h>

#include <random>

#include "grafio/grafio.h"
#include "platform/kernel_testing.h"
#include "tests/gif/gif_reference.h"
#include "tests/gif/gif_test_support.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;
using test::ByteWriter;
using test::gif::GifDescription;

// Mutated sizes can ask for large images; both readers refuse blocks above this.
constexpr uint32_t kBlockLimit = 4u << 20;

class GifFuzz : public test::AllocationCappedTest<kBlockLimit> {
protected:
    // True when both readers agree on `file`.
    bool Agree(const Bytes& file) {
        const std::string path = dir.Write("fuzz.gif", file);
        GRAFIO_HGLOBAL block = READGIFFILE(path.c_str());
        const Bytes ours = block == 0 ? Bytes{} : test::TakeBlock(block);
        return ours == test::reference::ReadGif(file, kBlockLimit);
    }

    test::TempDir dir;
};

struct Seed {
    std::string name;
    Bytes file;
};

// Generated files that reach every path of the decoder: each depth, small
// and odd widths, interlacing, local tables, a full table without a clear,
// tiny sub-blocks, and streams with codes beyond the table.
std::vector<Seed> GeneratedSeeds() {
    std::vector<Seed> seeds;
    auto add = [&](const std::string& name, GifDescription gif) { seeds.push_back({name, test::gif::MakeGif(gif)}); };
    for (uint32_t colours : {2u, 4u, 16u, 256u}) {
        for (uint32_t width : {1u, 7u, 33u}) {
            GifDescription gif;
            gif.width = width;
            gif.height = 9;
            gif.globalTable = test::gif::Palette(colours);
            gif.minimumCodeSize = test::gif::MinimumCodeSizeFor(colours);
            gif.pixels = test::gif::TestPixels(width, 9, colours, width + colours);
            gif.interlaced = width == 7;
            if (width == 33) {
                gif.localTable = test::gif::Palette(colours, 3);
                gif.globalTable.clear();
            }
            add("generated " + std::to_string(colours) + "x" + std::to_string(width), gif);
        }
    }
    GifDescription full;
    full.width = 150;
    full.height = 60;
    full.globalTable = test::gif::Palette(256);
    full.pixels = test::gif::TestPixels(150, 60, 256, 4);
    test::gif::EncodeOptions noClear;
    noClear.clearWhenFull = false;
    full.imageData = test::gif::ImageData(full.pixels, 8, noClear, 37);
    add("full table, no clear, 37-byte sub-blocks", full);

    GifDescription odd;
    odd.width = 6;
    odd.height = 4;
    odd.globalTable = test::gif::Palette(4);
    odd.imageData = ByteWriter()
                        .u8(2)
                        .raw(test::gif::SubBlocks(test::gif::PackCodes(2, {1, 6, 7, 2, 7, 4, 7, 3, 15, 8, 9, 5}), 3))
                        .bytes();
    add("codes beyond the table", odd);
    return seeds;
}

std::vector<Seed> CorpusSeeds(size_t maxSize) {
    std::vector<Seed> seeds;
    if (!test::HaveCorpus()) return seeds;
    for (const std::string& path : test::CorpusFilesStartingWith({'G', 'I', 'F'})) {
        Bytes file = test::ReadWholeFile(path);
        if (file.size() <= maxSize) seeds.push_back({test::RelativeToCorpus(path), std::move(file)});
    }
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
    std::vector<Seed> seeds = GeneratedSeeds();
    for (Seed& seed : CorpusSeeds(6000)) seeds.push_back(std::move(seed));
    ASSERT_GT(seeds.size(), 20u);
    std::mt19937 random(20240611);
    constexpr int kMutations = 3000;
    for (int i = 0; i < kMutations; ++i) {
        const Seed& seed = seeds[i % seeds.size()];
        Bytes file = seed.file;
        for (int rounds = 1 + random() % 3; rounds > 0; --rounds) file = Mutate(file, random);
        ASSERT_TRUE(Agree(file)) << "mutation " << i << " of " << seed.name;
    }
}

TEST_F(GifFuzz, EveryTruncationGivesTheSameBlockAsThePlainReader) {
    const std::vector<Seed> seeds = GeneratedSeeds();
    for (const Seed& seed : {seeds[3], seeds[10], seeds.back()}) {
        for (size_t length = 0; length <= seed.file.size(); ++length)
            ASSERT_TRUE(Agree(Bytes(seed.file.begin(), seed.file.begin() + static_cast<long>(length))))
                << seed.name << " cut to " << length;
    }
    // A bigger file, cut at 150 places and around the end of the first load.
    const std::vector<Seed> corpus = CorpusSeeds(200000);
    for (const Seed& seed : corpus) {
        if (seed.file.size() < 40000) continue;
        const size_t step = seed.file.size() / 150;
        for (size_t length = step / 2; length < seed.file.size(); length += step)
            ASSERT_TRUE(Agree(Bytes(seed.file.begin(), seed.file.begin() + static_cast<long>(length))))
                << seed.name << " cut to " << length;
        for (size_t length = 32760; length < 32780; ++length)
            ASSERT_TRUE(Agree(Bytes(seed.file.begin(), seed.file.begin() + static_cast<long>(length))))
                << seed.name << " cut to " << length;
        break;
    }
}

}  // namespace
}  // namespace grafio
